#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "analysis/distributed/job_manager.h"
#include "analysis/distributed/launch_worker.h"
#include "analysis/distributed/raster_part_worker.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/stocktools/raster/chain_writer.h"
#include "platform/stocktools/raster/function_chain.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A worker service whose jobs go through the statuses that a test scripts, one per status query.
class ScriptedJobs final : public kelm::Object<IGPServerProxyHelper> {
 public:
  static constexpr ClassInfo kClass{"ScriptedJobs", "{5B0C2E14-7A51-4E0B-9C3A-2F6D1B8E4A70}"_guid};
  ScriptedJobs() : Object(nullptr, kClass) {}

  std::map<std::string, std::vector<JobStatus>> statuses;
  std::vector<std::string> submitted_inputs;
  std::vector<std::string> cancelled;
  int failing_submission = -1;

  HRESULT Connect(std::string_view) override { return S_OK; }
  HRESULT SubmitJob(std::string_view task, IArray& values, std::string& job_id) override {
    EXPECT_EQ(task, "LaunchWorker");
    if (static_cast<int>(submitted_inputs.size()) == failing_submission) return Fail(E_FAIL, "The server is full.");
    const ComPtr<IGPValue> value = QueryAs<IGPValue>(values.Element(0));
    submitted_inputs.push_back(std::get<std::string>(value->Data()));
    job_id = "job" + std::to_string(submitted_inputs.size());
    return S_OK;
  }
  HRESULT GetJobStatus(std::string_view job_id, JobStatus& status) override {
    std::vector<JobStatus>& script = statuses[std::string(job_id)];
    if (script.empty()) return Fail(E_FAIL, "No such job.");
    status = script.front();
    if (script.size() > 1) script.erase(script.begin());
    return S_OK;
  }
  HRESULT GetJobMessages(std::string_view job_id, ComPtr<IGPMessages>& messages) override {
    messages = NewGPMessages();
    messages->AddMessage(std::string(job_id));
    return S_OK;
  }
  HRESULT GetJobResults(std::string_view job_id, const std::vector<std::string>&, ComPtr<IArray>& results) override {
    results = NewArray();
    const ComPtr<IGPValue> value = NewGPValue(GPDataType::kString);
    EXPECT_OK(value->SetData("result of " + std::string(job_id)));
    results->Add(value.Get());
    return S_OK;
  }
  HRESULT CancelJob(std::string_view job_id) override {
    cancelled.emplace_back(job_id);
    return S_OK;
  }
  HRESULT GetJobResults2(std::string_view job_id, const std::vector<std::string>& names,
                         ComPtr<IArray>& results) override {
    return GetJobResults(job_id, names, results);
  }
};

struct Connected {
  ComPtr<GPDistributedGPJobManager> manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  ComPtr<ScriptedJobs> jobs = MakeComObject<ScriptedJobs>();

  Connected() {
    manager->UseService(jobs, 3, "/srv/jobs");
    EXPECT_OK(manager->SetWaitTimes(0, 0, 0));
  }
};

using enum JobStatus;

TEST(DistributedJobManager, RefusesJobCallsBeforeConnecting) {
  const auto manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  std::vector<std::string> ids;
  EXPECT_EQ(manager->SubmitJobs(*NewArray(), ids), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "The job manager is not connected to a server.");
  EXPECT_EQ(manager->WaitForJobs(nullptr, {"job1"}), E_UNEXPECTED);
  EXPECT_EQ(manager->CancelJobs({"job1"}), E_UNEXPECTED);
  ComPtr<IEnumJobResult> results;
  EXPECT_EQ(manager->GetJobResultEnumerator({"job1"}, results), E_UNEXPECTED);
  // Outside a server there is nothing to connect to, which is no failure.
  EXPECT_EQ(manager->Connect(), S_FALSE);
  int count = -1;
  ASSERT_OK(manager->get_MachineCount(count));
  EXPECT_EQ(count, 0);
}

TEST(DistributedJobManager, SubmitsOneJobForEachWorkerValueAndCancelsThemWhenOneIsRefused) {
  Connected c;
  const ComPtr<IArray> arguments = NewArray();
  for (int part = 0; part < 3; ++part) {
    arguments->Add(WorkerValue{kRasterPartWorker, {{"part", part}}}.ToGPValue().Get());
  }
  std::vector<std::string> ids;
  ASSERT_OK(c.manager->SubmitJobs(*arguments, ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"job1", "job2", "job3"}));
  WorkerValue carried;
  ASSERT_OK(WorkerValue::FromJson(c.jobs->submitted_inputs.at(2), carried));
  EXPECT_EQ(carried.worker_class, kRasterPartWorker);
  EXPECT_EQ(carried.document["part"].AsInt(), 2);

  Connected refused;
  refused.jobs->failing_submission = 2;
  std::vector<std::string> none;
  EXPECT_EQ(refused.manager->SubmitJobs(*arguments, none), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "The server is full.");
  EXPECT_EQ(refused.jobs->cancelled, (std::vector<std::string>{"job1", "job2"}));
  EXPECT_TRUE(none.empty());
}

TEST(DistributedJobManager, WaitEndsWithTheJobsAndFailsForAJobThatCanNoLongerFinish) {
  struct Case {
    std::vector<JobStatus> second;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {{kExecuting, kCancelling, kSucceeded}, S_OK}, {{kExecuting, kFailed}, E_FAIL}, {{kTimedOut}, E_FAIL},
      {{kCancelling, kCancelled}, E_FAIL},           {{kDeleting, kDeleted}, E_FAIL},
  };
  for (const Case& test : cases) {
    Connected c;
    c.jobs->statuses = {{"job1", {kSubmitted, kSucceeded}}, {"job2", test.second}};
    EXPECT_EQ(c.manager->WaitForJobs(nullptr, {"job1", "job2"}), test.expected);
  }
}

TEST(DistributedJobManager, CancelledWaitCancelsThePendingJobs) {
  Connected c;
  c.jobs->statuses = {{"job1", {kSucceeded}}, {"job2", {kExecuting}}};
  const auto cancel = MakeComObject<CancelTracker>();
  cancel->Cancel();
  EXPECT_EQ(c.manager->WaitForJobs(cancel.Get(), {"job1", "job2"}), E_ABORT);
  EXPECT_EQ(c.jobs->cancelled, (std::vector<std::string>{"job1", "job2"}));
}

TEST(DistributedJobManager, EnumeratorHandsOutResultsInTheOrderTheJobsFinished) {
  Connected c;
  c.jobs->statuses = {
      {"job1", {kExecuting, kExecuting, kSucceeded}}, {"job2", {kSucceeded}}, {"job3", {kExecuting, kSucceeded}}};
  ComPtr<IEnumJobResult> results;
  ASSERT_OK(c.manager->GetJobResultEnumerator({"job1", "job2", "job3"}, results));
  std::vector<std::string> order;
  ComPtr<IGPValue> result;
  ComPtr<IGPMessages> messages;
  bool has_errors = true;
  while (results->Next(nullptr, result, messages, has_errors) == S_OK) {
    order.push_back(std::get<std::string>(result->Data()));
    EXPECT_FALSE(has_errors);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"result of job2", "result of job3", "result of job1"}));
  EXPECT_EQ(results->Next(nullptr, result, messages, has_errors), S_FALSE);

  Connected failing;
  failing.jobs->statuses = {{"job1", {kCancelled}}};
  ASSERT_OK(failing.manager->GetJobResultEnumerator({"job1"}, results));
  EXPECT_EQ(results->Next(nullptr, result, messages, has_errors), E_FAIL);
  // A cancel tracker stops it, where the job would otherwise be polled for ever.
  failing.jobs->statuses = {{"job1", {kExecuting}}};
  ASSERT_OK(failing.manager->GetJobResultEnumerator({"job1"}, results));
  const auto cancel = MakeComObject<CancelTracker>();
  cancel->Cancel();
  EXPECT_EQ(results->Next(cancel.Get(), result, messages, has_errors), E_ABORT);
}

TEST(DistributedJobManager, SplitsTheExtentIntoBandsOfWholeBlocks) {
  struct Case {
    PartDescriptor part;
    double bottom, top;
  };
  // 10,000 units high, cells of 10, blocks of 256 rows: four blocks, one a part, the rest to the last.
  const std::vector<Case> cases = {
      {{3, 0}, 7440, 10000},  {{3, 1}, 4880, 7440}, {{3, 2}, 0, 4880},
      {{5, 0}, 10000, 10000},  // More parts than blocks: empty bands above a last one that covers all.
      {{5, 4}, 0, 10000},     {{1, 0}, 0, 10000},
  };
  const auto manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  for (const Case& test : cases) {
    AnalysisEnvironment environment{.rows_per_block = 256, .cell_size = 10, .extent = {5, 0, 105, 10000}};
    ASSERT_OK(manager->SplitExtent(test.part, environment));
    EXPECT_EQ(environment.extent.ymin, test.bottom) << test.part.count << " " << test.part.index;
    EXPECT_EQ(environment.extent.ymax, test.top) << test.part.count << " " << test.part.index;
    EXPECT_EQ(environment.extent.xmin, 5);
    EXPECT_EQ(environment.extent.xmax, 105);
  }
}

TEST(DistributedJobManager, MakesUniquePathsOnlyInsideTheSharedFolder) {
  Connected c;
  std::string local, shared, second;
  ASSERT_OK(c.manager->CreateJobPaths("/srv/jobs/j1", "part", ".tif", local, shared));
  EXPECT_EQ(local, shared);
  EXPECT_TRUE(local.starts_with("/srv/jobs/j1/part{")) << local;
  EXPECT_TRUE(local.ends_with(std::to_string(getpid()) + ".tif")) << local;
  ASSERT_OK(c.manager->CreateJobPaths("", "part", ".tif", second, shared));
  // Outside a job, in a folder of the process.
  EXPECT_TRUE(second.starts_with(fmt::format("/srv/jobs/parts/process-{}/part{{", getpid()))) << second;
  EXPECT_NE(local.substr(local.size() - 50), second.substr(second.size() - 50));

  EXPECT_EQ(c.manager->CreateJobPaths("/tmp/elsewhere", "part", ".tif", local, shared), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("not in the shared jobs folder"));
  std::string unc;
  EXPECT_EQ(GetUNCName("/srv/jobs/../etc/passwd", "/srv/jobs", unc), E_INVALIDARG);
  EXPECT_EQ(GetUNCName("/srv/jobsX/a", "/srv/jobs", unc), E_INVALIDARG);
  ASSERT_OK(GetUNCName("/srv/jobs/a/b.tif", "/srv/jobs/", unc));
  EXPECT_EQ(unc, "/srv/jobs/a/b.tif");
}

TEST(LaunchWorker, RunsOnlyTheAllowedWorkerClasses) {
  struct Case {
    GUID worker_class;
    HRESULT expected;
  };
  const std::vector<Case> cases = {
      {GPKELMLaunchWorker::kClass.clsid, E_FAIL},                     // A class that exists, but is no worker.
      {"{E721EBB3-FB45-4610-9BE8-6C896A17910C}"_guid, E_INVALIDARG},  // Allowed, but not built.
  };
  for (const Case& test : cases) {
    ToolRun run(MakeComObject<GPKELMLaunchWorker>(nullptr));
    ASSERT_OK(run.Set("input_distributed_worker_arguments", WorkerValue{test.worker_class, {}}.DataToJson()));
    EXPECT_EQ(run.Execute(), test.expected);
    EXPECT_TRUE(IsEmpty(run.Outputs().at(0)));
  }
  ToolRun bad(MakeComObject<GPKELMLaunchWorker>(nullptr));
  ASSERT_OK(bad.Set("input_distributed_worker_arguments", "not json"));
  EXPECT_EQ(bad.Execute(), E_INVALIDARG);
}

// The bottom part of a chain over a 256 by 256 raster: the last 86 rows, from row 170.
TEST(LaunchWorker, RunsARasterPartIntoItsFileAndGivesItBack) {
  const FileSystemPath raster = WriteSampleRaster(TestFolder());
  RasterPartOrder order = SampleBandPart(raster, 2, 3, TestFolder() / "part2.tif", 170, 86);
  Cells whole;
  ASSERT_OK(ReadCells(raster, whole));

  ToolRun run(MakeComObject<GPKELMLaunchWorker>(nullptr));
  ASSERT_OK(run.Set("input_distributed_worker_arguments", order.ToWorkerValue().DataToJson()));
  ASSERT_OK(run.Execute());
  WorkerValue result;
  ASSERT_OK(WorkerValue::FromJson(ToText(run.Outputs().at(0)), result));
  EXPECT_EQ(result.worker_class, kRasterPartWorker);
  EXPECT_EQ(result.document["target"].Text(), order.target);
  Cells part;
  ASSERT_OK(ReadCells(FileSystemPath(order.target), part));
  const int first = 170, count = 86;
  ASSERT_EQ(part.grid.height, count);
  EXPECT_EQ(part.grid.width, 256);
  // Band 2 of the south-west quarter is blue's green: 0; of the south-east, yellow's: 255.
  EXPECT_EQ(part.bands[0].at((count - 1) * 256), whole.bands[1].at((first + count - 1) * 256));
  EXPECT_EQ(part.bands[0].at(count * 256 - 1), whole.bands[1].at((first + count) * 256 - 1));

  // A part that is not one of its parts, or whose rows are not all in the grid.
  const std::vector<std::pair<int, int>> cases = {{3, 170}, {2, 171}};
  for (const auto& [index, first_row] : cases) {
    order.part = index;
    order.first_row = first_row;
    ToolRun outside(MakeComObject<GPKELMLaunchWorker>(nullptr));
    ASSERT_OK(outside.Set("input_distributed_worker_arguments", order.ToWorkerValue().DataToJson()));
    EXPECT_EQ(outside.Execute(), E_INVALIDARG);
    EXPECT_THAT(outside.Messages().All().back().text,
                testing::ContainsRegex("part . of 3 (does not exist|names no rows)"));
  }
  // A file that only the worker's own folder would place: it wrote "part.tif" wherever the worker ran.
  order.first_row = 170;
  for (const std::string& target : {std::string("part.tif"), (TestFolder() / "a/../../x").Text()}) {
    order.target = target;
    ToolRun elsewhere(MakeComObject<GPKELMLaunchWorker>(nullptr));
    ASSERT_OK(elsewhere.Set("input_distributed_worker_arguments", order.ToWorkerValue().DataToJson()));
    EXPECT_EQ(elsewhere.Execute(), E_INVALIDARG) << target;
    EXPECT_THAT(elsewhere.Messages().All().back().text, testing::HasSubstr("needs a full path")) << target;
  }
  EXPECT_FALSE(FileSystemPath("part.tif").Exists());
}

// Says go on the first `calls` times it is asked, and stop after: a cancel that comes while the work is under way.
class CancelAfter final : public ComObject<ITrackCancel> {
 public:
  explicit CancelAfter(int calls) : calls_(calls) {}
  bool Continue() override { return calls_-- > 0; }
  void Cancel() override { calls_ = 0; }

 private:
  int calls_;
};

// The task deletes the parts' files as soon as it has cancelled them, so a part cancelled while it computes must not
// write its file after that.
TEST(LaunchWorker, ARasterPartCancelledWhileItIsComputedWritesNoFile) {
  const FileSystemPath raster = WriteSampleRaster(TestFolder());
  const FileSystemPath target = TestFolder() / "cancelled.tif";
  const RasterPartOrder order = SampleBandPart(raster, 0, 2, target, 0, 128);
  const ComPtr<RasterPartWorker> worker = MakeComObject<RasterPartWorker>(nullptr);
  const ComPtr<ITrackCancel> cancel = MakeComObject<CancelAfter>(1);
  WorkerValue result;
  EXPECT_EQ(
      worker->Run(TestFolder(), order.ToWorkerValue(), cancel.Get(), *NewGPEnvironment(), *NewGPMessages(), result),
      E_ABORT);
  EXPECT_FALSE(target.Exists());
}

// Both parameters are required, the result too, which the worker fills; neither is for a dialog.
TEST(LaunchWorker, DeclaresTwoRequiredParametersNotForADialog) {
  ToolRun run(MakeComObject<GPKELMLaunchWorker>(nullptr));
  const std::vector<IGPParameter*> parameters = run.Parameters();
  ASSERT_EQ(parameters.size(), 2U);
  const struct {
    const char* name;
    GPDirection direction;
  } kExpected[] = {{"input_distributed_worker_arguments", GPDirection::kInput},
                   {"output_distributed_worker_result", GPDirection::kOutput}};
  for (size_t i = 0; i < parameters.size(); ++i) {
    const GPParameterInfo& info = parameters[i]->Info();
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.name, kExpected[i].name);
    EXPECT_EQ(info.display_name, "Not invoked from UI");
    EXPECT_EQ(info.direction, kExpected[i].direction);
    EXPECT_EQ(info.kind, GPParameterKind::kRequired);
  }
}

TEST(LaunchWorker, ValidationAnswersItsNameWhateverTheValues) {
  const ComPtr<IGPFunction> tool = MakeComObject<GPKELMLaunchWorker>(nullptr);
  ComPtr<IGPMessages> messages;
  ASSERT_OK(tool->Validate(*NewArray(), *NewGPEnvironment(), messages));
  ASSERT_EQ(messages->Count(), 1);
  EXPECT_EQ(messages->All().at(0).text, "LaunchWorker");
  EXPECT_EQ(messages->All().at(0).type, GPMessageType::kInformative);
}

// Of the two jobs, one runs on each machine: the joined machine refuses the class as the server's own does.
TEST(DistributedJobManager, RunsWorkerJobsOnARunningServerForItsAdministratorsOnly) {
  const TestServer server({{"machines", 2}});
  server.Enter();
  const auto manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  ASSERT_OK(manager->Connect());
  int machines = 0;
  ASSERT_OK(manager->get_MachineCount(machines));
  EXPECT_EQ(machines, 2);
  ASSERT_OK(manager->SetWaitTimes(1, 1, 0));
  std::string local, shared;
  ASSERT_OK(manager->CreateJobPaths("", "part", ".tif", local, shared));
  EXPECT_EQ(local, shared);

  // A class that the library has, but that no job may run: the job fails and nothing is created.
  const ComPtr<IArray> arguments = NewArray();
  for (int job = 0; job < 2; ++job) {
    arguments->Add(WorkerValue{GPKELMLaunchWorker::kClass.clsid, {}}.ToGPValue().Get());
  }
  std::vector<std::string> ids;
  ASSERT_OK(manager->SubmitJobs(*arguments, ids));
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_EQ(manager->WaitForJobs(nullptr, ids), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("is not one that a LaunchWorker job may run"));
  for (const std::string& id : ids) {
    const JobOutcome outcome = server.WaitForJob(id);
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, testing::HasSubstr("is not one that a LaunchWorker job may run"));
    EXPECT_TRUE(outcome.results.empty() || IsEmpty(outcome.results.at(0)));
  }
  EXPECT_THAT(server.Log(), testing::HasSubstr("runs on the machine " + MachineName() + "-2."));
  EXPECT_THAT(server.Log(), testing::Not(testing::HasSubstr("Launching worker")));

  const RestConnection ann = server.WithToken(server.CreateUser("ann"));
  JsonObject reply;
  EXPECT_TRUE(FAILED(ann.Post(server.RestUrl() + "/services/System/DistributedWorker/GPServer/LaunchWorker/submitJob",
                              {{"input_distributed_worker_arguments", "{}"}}, reply)));
}

// A slope over a raster of `side` by `side` cells of the server's input folder, by GenerateRaster.
std::string SlopeTasks(const TestServer& server, const std::string& output_name, int side = 64) {
  const FileSystemPath raster = WriteSampleRaster(server.Root() / "directories/tolvarinput", side);
  const std::string chain =
      R"({"name": "Slope", "variables": [{"name": "DEM", "isDataset": true, "value": ")" + raster.Text() + R"("}]})";
  const JsonArray tasks{JsonObject{{"name", "GenerateRaster"},
                                   {"parameters", JsonObject{{"outputName", output_name}, {"rasterFunction", chain}}}}};
  return tasks.ToString();
}

// In `parts` parts, as the server runs it.
ToolOutcome RunSlope(const TestServer& server, const std::string& output_name, int parts, int side = 64) {
  return server.RunInside("ExecuteRasterAnalysisTasks", {"in_tasks=" + SlopeTasks(server, output_name, side), "--env",
                                                         fmt::format("parallelParts={}", parts)});
}

// As a job of the server, whose request gives the setting `setting`.
JobOutcome SubmitSlope(const TestServer& server, const std::string& output_name, const std::string& setting,
                       const std::string& value) {
  const JsonObject reply =
      server.Post(server.RestUrl() + "/services/System/RasterAnalysis/GPServer/ExecuteRasterAnalysisTasks/submitJob",
                  {{"in_tasks", SlopeTasks(server, output_name)}, {"env:" + setting, value}});
  return server.WaitForJob(reply["jobId"].Text());
}

// The output named so in the server's raster store; no cells when there is none.
Cells StoredOutput(const TestServer& server, const std::string& name) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Root().Text())) {
    if (entry.path().filename() == name && !Contains(entry.path().string(), "/jobs/")) {
      Cells cells;
      EXPECT_OK(ReadCells(FileSystemPath(entry.path().string()), cells));
      return cells;
    }
  }
  return Cells();
}

void ExpectSameCells(const Cells& joined, const Cells& whole) {
  ASSERT_EQ(joined.grid, whole.grid);
  ASSERT_EQ(joined.BandCount(), 1);
  for (size_t i = 0; i < whole.bands[0].size(); ++i) {
    ASSERT_TRUE(joined.bands[0][i] == whole.bands[0][i] ||
                (IsNoData(joined.bands[0][i]) && IsNoData(whole.bands[0][i])))
        << i;
  }
}

// The machines named by the "Launching worker" lines of a log.
std::set<std::string> LaunchingMachines(const std::string& log) {
  std::set<std::string> machines;
  const std::regex line(R"(Launching worker \{[-0-9A-F]+\} on machine (\S+))");
  for (auto found = std::sregex_iterator(log.begin(), log.end(), line); found != std::sregex_iterator(); ++found) {
    machines.insert((*found)[1]);
  }
  return machines;
}

// GenerateRaster on a server spreads its rows over worker jobs, and joins them into the output of a run in one part.
TEST(DistributedJobManager, GenerateRasterInPartsOnAServerGivesTheOutputOfOnePart) {
  const TestServer server;
  const ToolOutcome one = RunSlope(server, "slope1", 1);
  const ToolOutcome three = RunSlope(server, "slope3", 3);
  ASSERT_TRUE(one.Succeeded()) << one.Messages();
  ASSERT_TRUE(three.Succeeded()) << three.Messages();
  EXPECT_THAT(three.Messages(), testing::HasSubstr("in 3 parts"));
  ExpectSameCells(StoredOutput(server, "slope3.tif"), StoredOutput(server, "slope1.tif"));
  // More parts than the raster's 64 rows: the bands above the last are empty, and the last holds every row.
  const ToolOutcome many = RunSlope(server, "slope100", 100);
  ASSERT_TRUE(many.Succeeded()) << many.Messages();
  EXPECT_THAT(many.Messages(), testing::HasSubstr("Computing the output in 1 part on"));
  ExpectSameCells(StoredOutput(server, "slope100.tif"), StoredOutput(server, "slope1.tif"));
  // Parts of whole rows of the output's tiles give their compressed tiles, which are copied into it as they are.
  const ToolOutcome tiled_one = RunSlope(server, "tiled1", 1, 512);
  const ToolOutcome tiled_two = RunSlope(server, "tiled2", 2, 512);
  ASSERT_TRUE(tiled_one.Succeeded()) << tiled_one.Messages();
  ASSERT_TRUE(tiled_two.Succeeded()) << tiled_two.Messages();
  ExpectSameCells(StoredOutput(server, "tiled2.tif"), StoredOutput(server, "tiled1.tif"));
  // No part is left behind in the shared jobs folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Root().Text())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("part{")) << entry.path();
  }

  // The input as a service that needs its token, among the arguments or in the chain: the task reads it once, and
  // its parts read that copy.
  const std::string token = server
                                .Post(server.AdminUrl() + "/generateToken",
                                      {{"username", "admin"}, {"password", server.AdministratorPassword()}})["token"]
                                .Text();
  const std::string image = server.CreateImageService("Dem", TestServer::Hosted(),
                                                      WriteSampleRaster(server.Root() / "directories/tolvarinput", 64));
  const JsonObject given{{"name", "Slope"}, {"variables", JsonArray{JsonObject{{"name", "DEM"}}}}};
  const JsonObject in_chain{
      {"name", "Slope"},
      {"variables", JsonArray{JsonObject{{"name", "DEM"}, {"isDataset", true}, {"value", image + "?token=" + token}}}}};
  const struct {
    std::string name;
    JsonObject parameters;
  } cases[] = {
      {"slopeurl",
       {{"rasterFunction", given.ToString()},
        {"functionArguments", JsonObject{{"DEM", JsonObject{{"url", image}, {"serviceToken", token}}}}}}},
      {"slopechain", {{"rasterFunction", in_chain.ToString()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JsonObject parameters = c.parameters;
    parameters.Set("outputName", c.name);
    const JsonArray tasks{JsonObject{{"name", "GenerateRaster"}, {"parameters", parameters}}};
    const ToolOutcome parted =
        server.RunInside("ExecuteRasterAnalysisTasks", {"in_tasks=" + tasks.ToString(), "--env", "parallelParts=3"});
    ASSERT_TRUE(parted.Succeeded()) << parted.Messages();
    EXPECT_THAT(parted.Messages(), testing::HasSubstr("in 3 parts"));
    ExpectSameCells(StoredOutput(server, c.name + ".tif"), StoredOutput(server, "slope1.tif"));
    EXPECT_THAT(parted.Messages() + server.Log(), testing::Not(testing::HasSubstr(token)));
  }
}

// The files of parts, whole or half-written, anywhere in the server's folder.
std::vector<std::string> PartFiles(const TestServer& server) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.Root().Text())) {
    if (entry.path().filename().string().starts_with("part{")) found.push_back(entry.path().string());
  }
  return found;
}

bool WritesAPart(const TestServer& server) {
  return std::ranges::any_of(PartFiles(server), [](const std::string& file) { return file.ends_with(".part.tif"); });
}

// Killed while their parts write, a part, the task with its parts, or the server with them leave no part behind: the
// parts write into a folder of their task's job, which goes once that job has ended, however it ended.
TEST(DistributedJobManager, KilledPartsTasksAndServersLeaveNoPartBehind) {
  // Large enough that its parts write for a while.
  constexpr int kSide = 4096;
  TestServer server;
  {
    SCOPED_TRACE("a part");
    ToolOutcome outcome;
    std::thread run([&] { outcome = RunSlope(server, "killedpart", 2, kSide); });
    EXPECT_TRUE(Eventually([&] { return WritesAPart(server); }));
    // The task runs in its client, so only the parts are the server's workers.
    server.KillWorkers(false);
    run.join();
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_THAT(PartFiles(server), testing::IsEmpty());
  }
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server" : "the task");
    const JsonObject reply =
        server.Post(server.RestUrl() + "/services/System/RasterAnalysis/GPServer/ExecuteRasterAnalysisTasks/submitJob",
                    {{"in_tasks", SlopeTasks(server, "killedtask", kSide)}, {"env:parallelParts", "2"}});
    EXPECT_TRUE(Eventually([&] { return WritesAPart(server); }));
    server.KillWorkers(server_too);
    EXPECT_EQ(server.WaitForJob(reply["jobId"].Text()).status, JobStatus::kFailed);
    EXPECT_TRUE(Eventually([&] { return PartFiles(server).empty(); })) << testing::PrintToString(PartFiles(server));
  }
}

std::string MachineState(const TestServer& server, const std::string& machine) {
  return server.Get(server.AdminUrl() + "/machines/" + machine)["realTimeState"].Text();
}

int CountedMachines(const TestServer& server) {
  server.Enter();
  const auto manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  EXPECT_OK(manager->Connect());
  int count = -1;
  EXPECT_OK(manager->get_MachineCount(count));
  return count;
}

// Each further machine is a process of its own, with workers of its own, that the server started.
// The parts go through a shared jobs folder of the settings, outside the server's root.
TEST(Machines, SpreadTheWorkerJobsOverThemAndTakeNoneWhenStopped) {
  const FileSystemPath shared_jobs = TestFolder() / "shared jobs";
  const TestServer server({{"machines", 3}, {"sharedJobsFolder", shared_jobs.Text()}});
  const std::string first = MachineName();
  const ToolOutcome one = RunSlope(server, "slope1", 1);
  const JobOutcome three = SubmitSlope(server, "slope3", "parallelParts", "3");
  ASSERT_TRUE(one.Succeeded()) << one.Messages();
  ASSERT_EQ(three.status, JobStatus::kSucceeded) << three.messages;
  EXPECT_THAT(three.messages, testing::HasSubstr("in 3 parts"));
  ExpectSameCells(StoredOutput(server, "slope3.tif"), StoredOutput(server, "slope1.tif"));
  EXPECT_EQ(LaunchingMachines(server.Log()), (std::set<std::string>{first, first + "-2", first + "-3"}));
  // A request gives no setting that says where outputs go.
  const JobOutcome elsewhere = SubmitSlope(server, "slope3c", "workspace", server.Root().Text());
  EXPECT_EQ(elsewhere.status, JobStatus::kFailed);
  EXPECT_THAT(elsewhere.messages, testing::HasSubstr("A job cannot be given the setting 'workspace'."));
  EXPECT_TRUE((server.Root() / "machines" / (first + "-2")).IsDirectory());
  EXPECT_EQ(CountedMachines(server), 3);
  const auto manager = MakeComObject<GPDistributedGPJobManager>(nullptr);
  ASSERT_OK(manager->Connect());
  std::string local, shared;
  ASSERT_OK(manager->CreateJobPaths("", "part", ".tif", local, shared));
  EXPECT_TRUE(local.starts_with(shared_jobs.Text() + "/parts/")) << local;
  EXPECT_EQ(manager->CreateJobPaths((server.Root() / "directories").Text(), "part", ".tif", local, shared),
            E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("not in the shared jobs folder"));

  // A stopped machine is not counted, and gets none of the parts.
  server.Post(server.AdminUrl() + "/machines/" + first + "-3/stop");
  EXPECT_EQ(MachineState(server, first + "-3"), "STOPPED");
  EXPECT_EQ(MachineState(server, first + "-2"), "STARTED");
  EXPECT_EQ(CountedMachines(server), 2);
  const size_t seen = server.Log().size();
  const ToolOutcome stopped = RunSlope(server, "slope3b", 3);
  ASSERT_TRUE(stopped.Succeeded()) << stopped.Messages();
  EXPECT_EQ(LaunchingMachines(server.Log().substr(seen)), (std::set<std::string>{first, first + "-2"}));
  ExpectSameCells(StoredOutput(server, "slope3b.tif"), StoredOutput(server, "slope1.tif"));

  server.Post(server.AdminUrl() + "/machines/" + first + "-3/start");
  EXPECT_EQ(MachineState(server, first + "-3"), "STARTED");
  EXPECT_EQ(CountedMachines(server), 3);
  JsonObject reply;
  EXPECT_EQ(server.Rest().Get(server.AdminUrl() + "/machines/elsewhere", reply), E_FILENOTFOUND);
}

void AwaitMachineState(const TestServer& server, const std::string& machine, std::string_view state) {
  Eventually([&] { return MachineState(server, machine) == state; });
  ASSERT_EQ(MachineState(server, machine), state);
}

// Whether the text stands in a file below `folder`.
bool AnyFileHolds(const FileSystemPath& folder, const std::string& text) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Text())) {
    if (entry.is_regular_file() && Contains(ReadTestFile(FileSystemPath(entry.path().string())), text)) return true;
  }
  return false;
}

// The kilobytes of address space of a process.
int64_t AddressSpace(pid_t process) {
  std::ifstream status(fmt::format("/proc/{}/status", process));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoll(line.substr(7));
  }
  return 0;
}

// Anyone may reach the port where machines join. Each connection that the server refuses once held a thread's stack
// until the server stopped, so that enough of them ended the server.
// A connection to the server's machine port that has sent the hello, and the answer, up to 255 characters; -1 when
// there is no port.
int SayHello(const TestServer& server, const JsonObject& hello, std::string& answer) {
  JsonObject channel;
  EXPECT_OK(server.Rest().Get(server.AdminUrl() + "/machines/join", channel));
  const int port = channel["channelPort"].AsInt().value_or(0);
  if (port <= 0) return -1;
  const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{
      .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  EXPECT_EQ(connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string line = hello.ToString() + '\n';
  EXPECT_EQ(write(descriptor, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::array<char, 256> received{};
  EXPECT_GT(read(descriptor, received.data(), received.size() - 1), 0);
  answer = received.data();
  return descriptor;
}

TEST(Machines, ConnectionsThatAreRefusedLeaveNothingBehind) {
  const TestServer server;
  const auto knock = [&](int times) {
    for (int attempt = 0; attempt < times; ++attempt) {
      std::string answer;
      const int descriptor = SayHello(server, {{"machine", "nobody"}, {"token", "guessed"}}, answer);
      ASSERT_GE(descriptor, 0);
      EXPECT_THAT(answer, testing::HasSubstr("is not known by that token"));
      close(descriptor);
    }
  };
  // The first connections warm the server up.
  knock(10);
  const int64_t before = AddressSpace(server.ProcessId());
  knock(100);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Each thread that was not joined kept its 8 MB of stack; the threads' memory pools of 64 MB come and go.
  EXPECT_LT(AddressSpace(server.ProcessId()) - before, 300 * 1024);
}

// A machine that does not say in its hello that it sends heartbeats, as machines before them did not, is sent none,
// and is not taken as lost when it is silent.
TEST(Machines, AMachineThatSendsNoHeartbeatsIsNotWatchedForThem) {
  const TestServer server({{"machineHeartbeatSeconds", 1}});
  for (const bool beats : {false, true}) {
    const std::string name = beats ? "new" : "old";
    const std::string token =
        server.Post(server.AdminUrl() + "/machines/register", {{"machineName", name}})["token"].Text();
    JsonObject hello{{"machine", name}, {"token", token}};
    if (beats) hello.Set("heartbeats", true);
    std::string answer;
    const int descriptor = SayHello(server, hello, answer);
    ASSERT_GE(descriptor, 0);
    EXPECT_EQ(Trim(answer), beats ? R"({"accepted":true,"heartbeat":1})" : R"({"accepted":true})");
    if (beats) {
      EXPECT_TRUE(Eventually([&] { return MachineState(server, name) == "STOPPED"; })) << name;
    } else {
      // Past three heartbeats, and it is still there.
      std::this_thread::sleep_for(std::chrono::seconds(4));
      EXPECT_EQ(MachineState(server, name), "STARTED") << name;
    }
    // Heartbeats came, or nothing did.
    char next = 0;
    EXPECT_EQ(recv(descriptor, &next, 1, MSG_DONTWAIT) > 0, beats) << name;
    close(descriptor);
  }
}

// A machine of another host has a root of its own, and joins with a token that an administrator made.
TEST(Machines, AMachineOfAnotherHostJoinsWithItsTokenAndRunsThePartsThatItIsGiven) {
  const TestServer server;
  const std::string token =
      server.Post(server.AdminUrl() + "/machines/register", {{"machineName", "far"}})["token"].Text();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(MachineState(server, "far"), "STOPPED");
  const FileSystemPath root = TestFolder() / "far";
  const std::vector<std::string> command = {
      BuiltProgram("zandrel-server"), "--join", server.AdminUrl(), "--machine", "far", "--root", root.Text()};
  Process wrong(command, {"ZANDREL_MACHINE_TOKEN=" + token + "x"});
  const ProcessResult refused = wrong.Wait();
  EXPECT_NE(refused.exit_status, 0);
  EXPECT_THAT(refused.err, testing::HasSubstr("The server refused the machine 'far'"));
  EXPECT_EQ(MachineState(server, "far"), "STOPPED");

  const Process far(command, {"ZANDREL_MACHINE_TOKEN=" + token});
  AwaitMachineState(server, "far", "STARTED");
  EXPECT_EQ(CountedMachines(server), 2);
  // With the server's own machine stopped, every part runs on the other.
  server.Post(server.AdminUrl() + "/machines/" + MachineName() + "/stop");
  const ToolOutcome one = RunSlope(server, "slope1", 1);
  const ToolOutcome two = RunSlope(server, "slope2", 2);
  ASSERT_TRUE(one.Succeeded()) << one.Messages();
  ASSERT_TRUE(two.Succeeded()) << two.Messages();
  ExpectSameCells(StoredOutput(server, "slope2.tif"), StoredOutput(server, "slope1.tif"));
  EXPECT_EQ(LaunchingMachines(ReadTestFile(root / "logs/zandrel.log")), std::set<std::string>{"far"});
  EXPECT_TRUE(LaunchingMachines(server.Log()).empty());
  EXPECT_FALSE(Contains(ReadTestFile(root / "connection.json"), "password"));
  EXPECT_FALSE(AnyFileHolds(server.Root(), token));
  EXPECT_FALSE(AnyFileHolds(root, token));

  // Once it goes, the machine is no longer counted, and a task that spreads its work finds no machine to run on.
  far.Signal(SIGKILL);
  AwaitMachineState(server, "far", "STOPPED");
  EXPECT_EQ(CountedMachines(server), 0);
}

// The server starts its machines while it starts, and again after one was lost: a process that has only just been
// started still has the server's command line until it runs its own program.
pid_t MachineProcess(const TestServer& server, const std::string& machine) {
  pid_t found = 0;
  const auto find = [&] {
    for (const pid_t id : server.WorkerIds()) {
      std::ifstream file(fmt::format("/proc/{}/cmdline", id));
      const std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (Contains(command, std::string("--machine") + '\0' + machine + '\0')) found = id;
    }
    return found != 0;
  };
  if (!Eventually(find)) ADD_FAILURE() << "No process runs the machine " << machine;
  return found;
}

// Ended, or ended and not yet reaped.
bool HasEnded(pid_t process) {
  std::ifstream status(fmt::format("/proc/{}/stat", process));
  std::string pid, name, state;
  return !(status >> pid >> name >> state) || state == "Z";
}

TEST(Machines, EndWithTheirServerAlsoWhenItIsKilled) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    TestServer server({{"machines", 2}});
    const pid_t machine = MachineProcess(server, MachineName() + "-2");
    ASSERT_GT(machine, 0);
    server.Stop(signal);
    EXPECT_TRUE(Eventually([&] { return HasEnded(machine); }));
  }
}

// The ID of the job that the log, after its first `seen` characters, says runs on the machine, once it does.
std::string JobOnMachine(const TestServer& server, const std::string& machine, size_t seen = 0) {
  const std::regex line("The job (j[0-9A-Za-z]+) runs on the machine " + machine + R"(\.)");
  std::string job;
  const bool found = Eventually([&] {
    const std::string log = server.Log().substr(seen);
    std::smatch match;
    if (std::regex_search(log, match, line)) job = match[1];
    return !job.empty();
  });
  if (!found) ADD_FAILURE() << "No job runs on " << machine;
  return job;
}

// How many jobs have run on the machine, by the server's log, once there are `wanted` or after as long as `Eventually`
// waits.
int JobsOnMachine(const TestServer& server, const std::string& machine, int wanted) {
  const std::regex line("The job j[0-9A-Za-z]+ runs on the machine " + machine + R"(\.)");
  int count = 0;
  Eventually([&] {
    const std::string log = server.Log();
    count = static_cast<int>(std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
    return count >= wanted;
  });
  return count;
}

// A registered machine widens the lane of the parts as a machine of the settings does: while it holds one part, the
// server's own machine goes on with the others.
// The machines or workers of these tests are held still for longer than the heartbeats allow by default.
constexpr int kLongHeartbeat = 60;

TEST(Machines, ARegisteredMachineRunsItsPartsBesideThoseOfTheServer) {
  const TestServer server({{"instances", 1}, {"machineHeartbeatSeconds", kLongHeartbeat}});
  const std::string token =
      server.Post(server.AdminUrl() + "/machines/register", {{"machineName", "far"}})["token"].Text();
  const Process far({BuiltProgram("zandrel-server"), "--join", server.AdminUrl(), "--machine", "far", "--root",
                     (TestFolder() / "far").Text()},
                    {"ZANDREL_MACHINE_TOKEN=" + token});
  AwaitMachineState(server, "far", "STARTED");
  far.Signal(SIGSTOP);

  ToolOutcome outcome;
  std::thread run([&] { outcome = RunSlope(server, "slope", 3); });
  JobOnMachine(server, "far");
  EXPECT_EQ(JobsOnMachine(server, MachineName(), 2), 2);
  far.Signal(SIGCONT);
  run.join();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(JobsOnMachine(server, "far", 1), 1);
}

// A machine stopped through the administration takes no new part, but finishes the one that it runs.
TEST(Machines, AMachineStoppedDuringARunFinishesItsPart) {
  const TestServer server({{"machines", 2}, {"machineHeartbeatSeconds", kLongHeartbeat}});
  const std::string second = MachineName() + "-2";
  const pid_t held = MachineProcess(server, second);
  ASSERT_GT(held, 0);
  ASSERT_EQ(kill(held, SIGSTOP), 0);
  ToolOutcome outcome;
  std::thread run([&] { outcome = RunSlope(server, "slope", 2); });
  JobOnMachine(server, second);
  server.Post(server.AdminUrl() + "/machines/" + second + "/stop");
  ASSERT_EQ(kill(held, SIGCONT), 0);
  run.join();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(LaunchingMachines(server.Log()), (std::set<std::string>{MachineName(), second}));
  EXPECT_EQ(MachineState(server, second), "STOPPED");
  EXPECT_EQ(CountedMachines(server), 1);
}

// The two other machines are held still, so that their parts are surely under way when the one is killed.
TEST(Machines, AMachineThatIsKilledDuringARunFailsTheTaskWhichStopsTheOtherParts) {
  const TestServer server({{"machines", 3}, {"machineHeartbeatSeconds", kLongHeartbeat}});
  const std::string second = MachineName() + "-2";
  const std::string third = MachineName() + "-3";
  const pid_t killed = MachineProcess(server, second);
  const pid_t held = MachineProcess(server, third);
  ASSERT_GT(killed, 0);
  ASSERT_GT(held, 0);
  ASSERT_EQ(kill(killed, SIGSTOP), 0);
  ASSERT_EQ(kill(held, SIGSTOP), 0);

  ToolOutcome outcome;
  std::thread run([&] { outcome = RunSlope(server, "slope", 3); });
  JobOnMachine(server, second);
  const std::string other = JobOnMachine(server, third);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  run.join();
  ASSERT_EQ(kill(held, SIGCONT), 0);

  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_THAT(outcome.Messages("error"), testing::HasSubstr("The machine " + second + " lost its connection"));
  EXPECT_THAT(outcome.Messages("error"), testing::HasSubstr("the others were stopped"));
  EXPECT_EQ(server.WaitForJob(other).status, JobStatus::kCancelled);
  EXPECT_EQ(StoredOutput(server, "slope.tif").BandCount(), 0);
  JsonObject reply;
  EXPECT_TRUE(FAILED(server.Rest().Get(server.RestUrl() + "/services/slope/ImageServer", reply)));
  EXPECT_EQ(MachineState(server, second), "STOPPED");
  EXPECT_EQ(CountedMachines(server), 2);

  // Started again, as a new process, which stays.
  server.Post(server.AdminUrl() + "/machines/" + second + "/start");
  EXPECT_EQ(MachineState(server, second), "STARTED");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(MachineState(server, second), "STARTED");
  EXPECT_EQ(CountedMachines(server), 3);
}

// A machine that hangs keeps its connection, but sends no heartbeats: the server takes it as lost after three, and
// ends the connection, and the machine with it. The machines' workers are held still, so that both parts are surely
// under way when the one machine hangs.
TEST(Machines, AMachineThatHangsIsTakenAsLostAfterThreeHeartbeatsAndEnded) {
  const TestServer server(
      {{"machines", 3}, {"machineHeartbeatSeconds", 1}, {"workerHeartbeatSeconds", kLongHeartbeat}});
  const std::string second = MachineName() + "-2";
  const std::string third = MachineName() + "-3";
  // Each machine starts a worker for its first part, and keeps it.
  const ToolOutcome first = RunSlope(server, "first", 3);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  const pid_t hung = MachineProcess(server, second);
  ASSERT_GT(hung, 0);
  std::vector<pid_t> workers = ChildProcesses(hung);
  const std::vector<pid_t> third_workers = ChildProcesses(MachineProcess(server, third));
  ASSERT_EQ(workers.size(), 1U);
  ASSERT_EQ(third_workers.size(), 1U);
  workers.push_back(third_workers[0]);
  // Idle, a machine that sends nothing else still lives.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(MachineState(server, second), "STARTED");

  const size_t seen = server.Log().size();
  for (const pid_t worker : workers) ASSERT_EQ(kill(worker, SIGSTOP), 0);
  ToolOutcome outcome;
  std::thread run([&] { outcome = RunSlope(server, "slope", 3); });
  const std::string lost = JobOnMachine(server, second, seen);
  const std::string other = JobOnMachine(server, third, seen);
  ASSERT_EQ(kill(hung, SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  const JobOutcome part = server.WaitForJob(lost);
  const auto part_failed = std::chrono::steady_clock::now();
  run.join();
  const auto task_failed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(workers[1], SIGCONT), 0);

  EXPECT_EQ(part.status, JobStatus::kFailed);
  EXPECT_THAT(part.messages, testing::HasSubstr("The machine " + second + " stopped answering while it ran the job"));
  EXPECT_LT(part_failed - stopped, SlowBuildBound(std::chrono::seconds(10)));
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_THAT(outcome.Messages("error"), testing::HasSubstr("The machine " + second + " stopped answering"));
  EXPECT_THAT(outcome.Messages("error"), testing::HasSubstr("the others were stopped"));
  EXPECT_LT(task_failed - stopped, SlowBuildBound(std::chrono::seconds(10)));
  EXPECT_EQ(server.WaitForJob(other).status, JobStatus::kCancelled);
  EXPECT_EQ(StoredOutput(server, "slope.tif").BandCount(), 0);
  JsonObject reply;
  EXPECT_TRUE(FAILED(server.Rest().Get(server.RestUrl() + "/services/slope/ImageServer", reply)));
  EXPECT_EQ(MachineState(server, second), "STOPPED");
  EXPECT_EQ(CountedMachines(server), 2);
  EXPECT_THAT(server.Log(), testing::HasSubstr("The machine " + second + " has sent nothing for 3 seconds"));

  // The server started the machine, and ends it at once; its worker ends with it, or once it goes on.
  EXPECT_TRUE(Eventually([&] { return HasEnded(hung); }));
  kill(workers[0], SIGCONT);
  EXPECT_TRUE(Eventually([&] { return HasEnded(workers[0]); }));
  server.Post(server.AdminUrl() + "/machines/" + second + "/start");
  EXPECT_EQ(MachineState(server, second), "STARTED");
  EXPECT_EQ(CountedMachines(server), 3);
}

// A joined machine of another host that hangs with its connection open: the server takes it as lost after three
// heartbeats, its part fails, and a task that is cancelled meanwhile ends cancelled within that bound, where it stayed
// "Cancelling" while it waited for the hung part. Once it goes on, the machine finds its connection ended, and ends.
TEST(Machines, AJoinedMachineThatHangsIsDroppedAndACancelOfItsTaskEnds) {
  constexpr int kHeartbeat = 1;
  const TestServer server({{"instances", 1}, {"machineHeartbeatSeconds", kHeartbeat}});
  const std::string token =
      server.Post(server.AdminUrl() + "/machines/register", {{"machineName", "far"}})["token"].Text();
  Process far({BuiltProgram("zandrel-server"), "--join", server.AdminUrl(), "--machine", "far", "--root",
               (TestFolder() / "far").Text()},
              {"ZANDREL_MACHINE_TOKEN=" + token});
  AwaitMachineState(server, "far", "STARTED");
  // Parts that take a while, so that the one on far is under way when it hangs.
  const std::string tasks = SlopeTasks(server, "hung", 4096);
  const size_t seen = server.Log().size();
  const JsonObject reply =
      server.Post(server.RestUrl() + "/services/System/RasterAnalysis/GPServer/ExecuteRasterAnalysisTasks/submitJob",
                  {{"in_tasks", tasks}, {"env:parallelParts", "4"}});
  const std::string task = reply["jobId"].Text();
  const std::string part = JobOnMachine(server, "far", seen);
  ASSERT_FALSE(part.empty());
  far.Signal(SIGSTOP);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_OK(server.SystemService("RasterAnalysis").CancelJob(task));
  const JobOutcome cancelled = server.WaitForJob(task);
  const JobOutcome lost = server.WaitForJob(part);
  const auto ended = std::chrono::steady_clock::now();
  far.Signal(SIGCONT);

  EXPECT_EQ(cancelled.status, JobStatus::kCancelled) << cancelled.messages;
  EXPECT_EQ(lost.status, JobStatus::kCancelled) << lost.messages;
  EXPECT_THAT(lost.messages, testing::HasSubstr("The machine far stopped answering while it ran the job"));
  EXPECT_LT(ended - stopped, SlowBuildBound(std::chrono::seconds(kHeartbeat * 3 + 5)));
  EXPECT_EQ(MachineState(server, "far"), "STOPPED");
  EXPECT_EQ(CountedMachines(server), 1);
  EXPECT_TRUE(Eventually([&] { return HasEnded(far.Id()); })) << far.Err();
}

// A machine whose server hangs ends after three heartbeats of silence; the server, once it goes on, finds it gone.
TEST(Machines, AMachineWhoseServerHangsEndsAfterThreeHeartbeats) {
  const TestServer server({{"machines", 2}, {"machineHeartbeatSeconds", 1}});
  const std::string second = MachineName() + "-2";
  const pid_t machine = MachineProcess(server, second);
  ASSERT_GT(machine, 0);
  ASSERT_EQ(kill(server.ProcessId(), SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  const bool ended = Eventually([&] { return HasEnded(machine); });
  const auto waited = std::chrono::steady_clock::now() - stopped;
  ASSERT_EQ(kill(server.ProcessId(), SIGCONT), 0);
  ASSERT_TRUE(ended);
  EXPECT_LT(waited, SlowBuildBound(std::chrono::seconds(10)));
  AwaitMachineState(server, second, "STOPPED");
  EXPECT_THAT(ReadTestFile(server.Root() / "logs/zandrel.log"),
              testing::HasSubstr("The server has sent nothing for 3 seconds, and is taken as lost: the machine ends."));
  server.Post(server.AdminUrl() + "/machines/" + second + "/start");
  EXPECT_EQ(MachineState(server, second), "STARTED");
}

// A machine that goes on while its worker hangs ends the worker once it has heard nothing from it for three heartbeats,
// and fails the part; the next part gets a new worker.
TEST(Machines, AWorkerThatHangsOnAMachineFailsItsPartAfterThreeHeartbeats) {
  const TestServer server({{"machines", 2}, {"workerHeartbeatSeconds", 1}});
  const std::string second = MachineName() + "-2";
  const ToolOutcome first = RunSlope(server, "first", 2);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  const std::vector<pid_t> workers = ChildProcesses(MachineProcess(server, second));
  ASSERT_EQ(workers.size(), 1U);
  ASSERT_EQ(kill(workers[0], SIGSTOP), 0);

  const auto started = std::chrono::steady_clock::now();
  const ToolOutcome held = RunSlope(server, "held", 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, SlowBuildBound(std::chrono::seconds(10)));
  EXPECT_FALSE(held.Succeeded());
  EXPECT_THAT(held.Messages("error"), testing::HasSubstr("The worker process on the machine " + second +
                                                         " stopped answering: it had sent nothing for 3 seconds"));
  EXPECT_TRUE(Eventually([&] { return HasEnded(workers[0]); }));
  EXPECT_EQ(MachineState(server, second), "STARTED");
  const ToolOutcome again = RunSlope(server, "again", 2);
  ASSERT_TRUE(again.Succeeded()) << again.Messages();
  EXPECT_EQ(LaunchingMachines(server.Log()), (std::set<std::string>{MachineName(), second}));
}

}  // namespace
}  // namespace zandrel
