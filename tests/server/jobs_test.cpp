#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/client/cloud/cloud_store.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/copy/replica_description_file.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/raster/raster_cells.h"
#include "server/http_calls.h"
#include "server/jobs/input_paths.h"
#include "server/state/record_store.h"
#include "support/couch_server.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// True also for one that only waits to be reaped.
bool IsGone(pid_t process) { return !FileSystemPath(fmt::format("/proc/{}/cwd", process)).IsDirectory(); }

// The cells, 3 by 3 of 10 m, over which the raster tasks of these tests run.
CellGrid TaskGrid() { return {{0, 0, 30, 30, SpatialReference::WebMercator()}, 3, 3}; }

// A surface flat at 7 over those cells.
void WriteFlatSurface(const FileSystemPath& file) {
  ASSERT_OK(WriteCells(file, Cells::Filled(TaskGrid(), 1, 7), PixelType::kF32, -1));
}

// A raster of heights in `folder`, which is made, for a task to read.
FileSystemPath HeightsIn(const FileSystemPath& folder) {
  const FileSystemPath file = folder / "heights.tif";
  EXPECT_OK(folder.CreateDirectories());
  WriteFlatSurface(file);
  return file;
}

// Flow-direction tasks submitted to the server's raster analysis, each with an output of its own.
class FlowRuns {
 public:
  explicit FlowRuns(const TestServer& server) : url_(server.RestUrl() + "/services/System/RasterAnalysis/GPServer") {}

  const std::string& Url() const { return url_; }

  Response Submit(const FileSystemPath& raster, const std::string& token) {
    const JsonObject parameters{{"inputSurfaceRaster", raster.Text()},
                                {"outputFlowDirectionName", fmt::format("flow{}", ++runs_)}};
    const JsonArray tasks{JsonObject{{"name", "FlowDirection"}, {"parameters", parameters}}};
    return CallPost(url_ + "/ExecuteRasterAnalysisTasks/submitJob", token, {{"in_tasks", tasks.ToString()}});
  }

 private:
  std::string url_;
  int runs_ = 0;
};

class Jobs : public ::testing::Test {
 protected:
  explicit Jobs(const JsonObject& settings = {}) : server_(settings) {}

  JobOutcome ListFonts() { return server_.RunJob("PublishingTools", "AvailableFonts"); }

  // A job that stays "executing" until its worker, which is suspended, gets SIGCONT.
  std::string SubmitToSuspendedWorker() {
    ListFonts();
    worker_ = server_.WorkerIds().at(0);
    kill(worker_, SIGSTOP);
    std::string id;
    EXPECT_OK(tools_.SubmitJob("AvailableFonts", {}, id));
    EXPECT_TRUE(Eventually([&] { return StatusOf(id) == JobStatus::kExecuting; }));
    return id;
  }

  JobStatus StatusOf(const std::string& id) const {
    JobStatus status{};
    EXPECT_OK(tools_.GetJobStatus(id, status));
    return status;
  }

  TestServer server_;
  GPServer tools_ = server_.SystemService("PublishingTools");
  pid_t worker_ = 0;
};

TEST_F(Jobs, RunLibraryToolsInAWorkerThatIsKept) {
  EXPECT_TRUE(server_.WorkerIds().empty());
  const JobOutcome outcome = ListFonts();
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  EXPECT_THAT(ToText(outcome.results.at(0)), HasSubstr("familyName"));
  const std::vector<pid_t> workers = server_.WorkerIds();
  EXPECT_EQ(workers.size(), 1U);

  GPResult result;
  ASSERT_OK(tools_.Execute("Available Fonts", {}, result));
  EXPECT_EQ(result.values, outcome.results);
  EXPECT_EQ(server_.WorkerIds(), workers);
  EXPECT_EQ(server_.Get(tools_.RestUrl() + "/Available%20Fonts/jobs/" + outcome.id)["status"].Text(),
            "kelmJobSucceeded");
}

// A job's status is asked for far more often than its results, which can be large: the results are sealed in a
// record of their own. A job that a server kept before that, with its results sealed in its record, answers as it did.
TEST_F(Jobs, KeepTheirResultsSealedInARecordOfTheirOwn) {
  const JobOutcome outcome = ListFonts();
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  const std::string url = tools_.RestUrl() + "/AvailableFonts/jobs/" + outcome.id;
  const auto answers = [&] {
    return std::vector<std::string>{server_.Get(url + "/status").ToString(), server_.Get(url).ToString(),
                                    server_.Get(url + "/results").ToString()};
  };
  const std::vector<std::string> before = answers();
  EXPECT_THAT(before[2], HasSubstr("familyName"));

  server::RecordStore records;
  ASSERT_OK(records.Open(server_.Root() / "state.sqlite"));
  JsonObject record;
  JsonObject sealed;
  ASSERT_OK(records.Get("job", outcome.id, record));
  ASSERT_OK(records.Get("job's results", outcome.id, sealed));
  EXPECT_FALSE(record.Has("sealedResults"));
  EXPECT_FALSE(record.Has("results"));
  EXPECT_THAT(sealed.ToString(), Not(HasSubstr("familyName")));

  record.Set("sealedResults", sealed["sealedResults"]);
  ASSERT_OK(records.Put("job", outcome.id, record));
  ASSERT_OK(records.Erase("job's results", outcome.id));
  EXPECT_EQ(answers(), before);

  // A week on, a job's records go together.
  const std::string later = ListFonts().id;
  for (const std::string_view kind : {"job", "job's results"}) {
    ASSERT_OK(records.Get(kind, later, record));
    record.Set("submitted", 0);
    ASSERT_OK(records.Put(kind, later, record));
  }
  server_.Stop(SIGTERM);
  server_.Start();
  EXPECT_FALSE(records.Has("job", later));
  EXPECT_FALSE(records.Has("job's results", later));
}

TEST_F(Jobs, FailWithTheClosingLinesOfTheirTask) {
  const JobOutcome outcome = server_.RunJob("CachingTools", "ManageMapCacheTilesWorker");
  EXPECT_EQ(outcome.status, JobStatus::kFailed);
  EXPECT_THAT(outcome.messages, EndsWith("\nFailed to execute (Manage Map Cache Tiles Worker).\nFailed.\n"));

  GPResult result;
  EXPECT_EQ(tools_.Execute("AvailableFonts", {1, 2, 3}, result), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("3 were given"));
  std::string id;
  EXPECT_EQ(tools_.SubmitJob("SignOutFromPortal", {}, id), E_FILENOTFOUND);
}

TEST_F(Jobs, RunSideBySideAndCanBeCancelled) {
  const std::string id = SubmitToSuspendedWorker();
  EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);

  ASSERT_OK(tools_.CancelJob(id));
  EXPECT_EQ(StatusOf(id), JobStatus::kCancelling);
  kill(worker_, SIGCONT);
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kCancelled);
  std::vector<GPData> results;
  EXPECT_TRUE(FAILED(tools_.GetJobResult(id, results)));
  EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);
}

// What a run left in its job's folder goes when the job is cancelled or fails, and, when the server was stopped under
// the job, when it starts again.
TEST_F(Jobs, LeaveNothingInTheirFolderOnceCancelledFailedOrLost) {
  const auto job_folder = [&](const std::string& id) {
    return server_.Root() / "directories/tolvarjobs/publishingtools_gpserver" / id;
  };
  // The server makes the folder after it has marked the job executing.
  const auto leave_scratch = [&](const std::string& id) {
    ASSERT_TRUE(Eventually([&] { return (job_folder(id) / "scratch").IsDirectory(); }));
    EXPECT_OK((job_folder(id) / "scratch/part.tif").Write(std::string(1000, 'x')));
  };
  std::string id = SubmitToSuspendedWorker();
  leave_scratch(id);
  ASSERT_OK(tools_.CancelJob(id));
  kill(worker_, SIGCONT);
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kCancelled);
  EXPECT_FALSE(job_folder(id).Exists());

  id = SubmitToSuspendedWorker();
  leave_scratch(id);
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kFailed);
  EXPECT_FALSE(job_folder(id).Exists());

  id = SubmitToSuspendedWorker();
  leave_scratch(id);
  server_.Stop(SIGKILL);
  kill(worker_, SIGKILL);
  EXPECT_TRUE(job_folder(id).Exists());
  server_.Start();
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kFailed);
  EXPECT_FALSE(job_folder(id).Exists());
}

TEST(JobLanes, QueueWorkerJobsBeyondTheInstancesButNotOtherJobs) {
  const TestServer server({{"instances", 1}});
  const GPServer tools = server.SystemService("CachingTools");
  server.RunJob("CachingTools", "ExportCacheWorker");
  const pid_t worker = server.WorkerIds().at(0);
  kill(worker, SIGSTOP);
  std::string running;
  std::string waiting;
  ASSERT_OK(tools.SubmitJob("ExportCacheWorker", {}, running));
  // Once the one instance has taken it: the lane's thread takes a job a moment after its submit.
  ASSERT_TRUE(Eventually([&] {
    JobStatus status{};
    return SUCCEEDED(tools.GetJobStatus(running, status)) && status == JobStatus::kExecuting;
  }));
  ASSERT_OK(tools.SubmitJob("ExportCacheWorker", {}, waiting));
  EXPECT_EQ(server.RunJob("CachingTools", "ExportCache").status, JobStatus::kFailed);

  const JsonObject statistics = server.Get(server.AdminUrl() + "/services/System/CachingTools.GPServer/statistics");
  EXPECT_EQ(statistics["summary"], JsonValue(JsonObject{{"max", 1}, {"busy", 1}, {"free", 0}}));
  JobStatus status{};
  ASSERT_OK(tools.GetJobStatus(waiting, status));
  EXPECT_EQ(status, JobStatus::kSubmitted);
  ASSERT_OK(tools.CancelJob(waiting));
  EXPECT_EQ(server.WaitForJob(waiting).status, JobStatus::kCancelled);
}

TEST_F(Jobs, AWorkerThatDiesFailsItsJobAndIsReplaced) {
  const std::string id = SubmitToSuspendedWorker();
  kill(worker_, SIGKILL);
  const JobOutcome outcome = server_.WaitForJob(id);
  EXPECT_EQ(outcome.status, JobStatus::kFailed);
  EXPECT_THAT(outcome.messages, HasSubstr("ended unexpectedly"));
  EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);
}

// A worker that hangs keeps its channel, but sends no heartbeats: it is ended after three, and its job fails, or ends
// as cancelled when it was being cancelled.
TEST(JobsOfAWorkerThatHangs, FailOrEndCancelledAfterThreeHeartbeats) {
  const TestServer server({{"workerHeartbeatSeconds", 1}});
  const GPServer tools = server.SystemService("PublishingTools");
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    ASSERT_EQ(server.RunJob("PublishingTools", "AvailableFonts").status, JobStatus::kSucceeded);
    const std::vector<pid_t> workers = server.WorkerIds();
    ASSERT_EQ(workers.size(), 1U);
    kill(workers[0], SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    std::string id;
    ASSERT_OK(tools.SubmitJob("AvailableFonts", {}, id));
    if (cancelled) {
      ASSERT_TRUE(Eventually([&] {
        JobStatus status{};
        return SUCCEEDED(tools.GetJobStatus(id, status)) && status == JobStatus::kExecuting;
      }));
      ASSERT_OK(tools.CancelJob(id));
    }
    const JobOutcome outcome = server.WaitForJob(id);
    EXPECT_LT(std::chrono::steady_clock::now() - started, SlowBuildBound(std::chrono::seconds(10)));
    EXPECT_TRUE(Eventually([&] { return IsGone(workers[0]); }));
    if (cancelled) {
      EXPECT_EQ(outcome.status, JobStatus::kCancelled);
    } else {
      EXPECT_EQ(outcome.status, JobStatus::kFailed);
      EXPECT_THAT(outcome.messages,
                  HasSubstr("The worker process stopped answering: it had sent nothing for 3 seconds, and was ended."));
    }
  }
}

TEST_F(Jobs, AWorkerThatDiesBetweenJobsIsReapedAtOnce) {
  ListFonts();
  const pid_t worker = server_.WorkerIds().at(0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return !FileSystemPath(fmt::format("/proc/{}", worker)).Exists(); }));
  EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);
}

// A publisher adds a service stopped and starts it later: a job that is lost in between leaves no service, nor its
// portal item, and the same publish can run again. One that ends keeps what it made.
class ServicesInMaking : public Jobs {
 protected:
  explicit ServicesInMaking(const JsonObject& settings = {}) : Jobs(settings) {}

  JsonObject Town() const {
    return {{"serviceName", "Town"},
            {"type", "MapServer"},
            {"configuredState", "STOPPED"},
            {"properties", JsonObject{{"filePath", WriteSampleMap(TestFolder() / "town").Text()}}}};
  }

  // As the worker of the job `id` asks for it.
  HRESULT CreateTownFor(const std::string& id) const {
    SetServerEnvironment(ServerEnvironment{.job_id = id});
    const HRESULT hr = server_.Admin().AddConfiguration(ServiceConfiguration("", Town()));
    SetServerEnvironment(std::nullopt);
    return hr;
  }

  std::vector<std::string> ItemsOfTown() const {
    const JsonObject configuration = server_.Get(server_.AdminUrl() + "/services/Town.MapServer");
    std::vector<std::string> ids;
    for (const JsonValue& item : configuration["portalProperties"]["portalItems"].Elements()) {
      ids.push_back(item["itemID"].Text());
    }
    return ids;
  }

  bool TownExists() const {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists("Town", "MapServer", exists));
    return exists;
  }
};

TEST_F(ServicesInMaking, GoWithTheJobWhoseWorkerDied) {
  const std::string id = SubmitToSuspendedWorker();
  ASSERT_OK(CreateTownFor(id));
  const std::vector<std::string> items = ItemsOfTown();
  ASSERT_FALSE(items.empty());
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kFailed);
  EXPECT_TRUE(Eventually([&] { return !TownExists(); })) << server_.Log();
  for (const std::string& item : items) {
    JsonObject reply;
    EXPECT_TRUE(FAILED(server_.Rest().Get(server_.SharingUrl() + "/content/items/" + item, reply))) << item;
  }
  // A job that deleted what it made leaves nothing of its own behind, also not a service made again by hand.
  const std::string deleting = SubmitToSuspendedWorker();
  ASSERT_OK(CreateTownFor(deleting));
  ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(deleting).status, JobStatus::kFailed);
  EXPECT_TRUE(TownExists());
  ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  // The publish again, now by a job that ends: its service stays.
  const std::string rerun = SubmitToSuspendedWorker();
  ASSERT_OK(CreateTownFor(rerun));
  kill(worker_, SIGCONT);
  EXPECT_EQ(server_.WaitForJob(rerun).status, JobStatus::kSucceeded);
  EXPECT_TRUE(TownExists());
  // Nor does a later lost job take a service that it did not make.
  const std::string later = SubmitToSuspendedWorker();
  EXPECT_TRUE(FAILED(CreateTownFor(later)));
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(later).status, JobStatus::kFailed);
  EXPECT_TRUE(TownExists());
}

TEST_F(ServicesInMaking, GoWhenTheServerStoppedUnderTheirJob) {
  const std::string id = SubmitToSuspendedWorker();
  ASSERT_OK(CreateTownFor(id));
  server_.Stop(SIGKILL);
  kill(worker_, SIGKILL);
  server_.Start();
  EXPECT_THAT(server_.WaitForJob(id).messages, HasSubstr("The server stopped"));
  EXPECT_FALSE(TownExists());
  EXPECT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
}

// A tool that a client runs against the server is held as a job while the client beats: what it made stays when the
// client closes the run, however the tool ended, and goes when the client falls silent for three beats, or when the
// server stops under the run.
class ClientRuns : public ServicesInMaking {
 protected:
  ClientRuns() : ServicesInMaking({{"workerHeartbeatSeconds", 1}}) {}

  std::string Open() const {
    std::string id;
    int beat = 0;
    EXPECT_OK(server_.Admin().OpenClientRun("PublishPortalService", id, beat));
    EXPECT_EQ(beat, 1);
    return id;
  }
};

TEST_F(ClientRuns, KeepWhatTheyMadeWhenClosedAndLoseItWhenSilent) {
  for (const bool succeeded : {true, false}) {
    SCOPED_TRACE(succeeded ? "succeeded" : "failed");
    const std::string id = Open();
    ASSERT_OK(CreateTownFor(id));
    // Beats keep it open beyond three periods.
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_OK(server_.Admin().BeatClientRun(id));
    }
    ASSERT_OK(server_.Admin().CloseClientRun(id, succeeded));
    EXPECT_TRUE(TownExists());
    EXPECT_EQ(server_.Admin().BeatClientRun(id), E_FILENOTFOUND);
    EXPECT_EQ(server_.Admin().CloseClientRun(id, succeeded), E_FILENOTFOUND);
    ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  }

  const std::string silent = Open();
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_OK(CreateTownFor(silent));
  EXPECT_TRUE(Eventually([&] { return !TownExists(); })) << server_.Log();
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(3));
  EXPECT_THAT(server_.Log(), HasSubstr(fmt::format("A client runs PublishPortalService as the job {}.", silent)));
  EXPECT_THAT(server_.Log(),
              HasSubstr(fmt::format("The client that ran PublishPortalService as the job {} went silent.", silent)));
  EXPECT_EQ(server_.Admin().BeatClientRun(silent), E_FILENOTFOUND);
  // Its client, which may live on, makes nothing more, and stops no service for its job.
  EXPECT_EQ(CreateTownFor(silent), E_FILENOTFOUND);
  EXPECT_FALSE(TownExists());
  server_.CreateMapService("Kept");
  SetServerEnvironment(ServerEnvironment{.job_id = silent});
  EXPECT_EQ(server_.Admin().StopConfigurationForTheJob("Kept", "MapServer"), E_FILENOTFOUND);
  SetServerEnvironment(std::nullopt);
  ServiceStatus status;
  ASSERT_OK(server_.Admin().GetConfigurationStatus("Kept", "MapServer", status));
  EXPECT_TRUE(status.started);
  EXPECT_EQ(server_.Admin().CloseClientRun(silent, true), E_FILENOTFOUND);
  // The same publish again.
  const std::string again = Open();
  EXPECT_OK(CreateTownFor(again));
  EXPECT_OK(server_.Admin().CloseClientRun(again, true));
  EXPECT_TRUE(TownExists());
}

// A server suspended for longer than three beats has not read those that its clients sent meanwhile: the run goes on.
TEST_F(ClientRuns, OutliveAServerThatWasSuspended) {
  const std::string id = Open();
  ASSERT_OK(CreateTownFor(id));
  ASSERT_EQ(kill(server_.ProcessId(), SIGSTOP), 0);
  std::jthread beat([&] { EXPECT_OK(server_.Admin().BeatClientRun(id)); });
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_EQ(kill(server_.ProcessId(), SIGCONT), 0);
  beat.join();
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_OK(server_.Admin().BeatClientRun(id)) << server_.Log();
  }
  ASSERT_OK(server_.Admin().CloseClientRun(id, true));
  EXPECT_TRUE(TownExists());
}

// A client that outlives the server, stopped or killed, makes nothing under the next one: what it made then would be
// nobody's, and it would block the run again.
TEST_F(ClientRuns, LoseWhatTheyMadeWhenTheServerStoppedUnderThem) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string id = Open();
    ASSERT_OK(CreateTownFor(id));
    server_.Stop(signal);
    server_.Start();
    EXPECT_FALSE(TownExists());
    EXPECT_EQ(server_.Admin().BeatClientRun(id), E_FILENOTFOUND);
    EXPECT_EQ(CreateTownFor(id), E_FILENOTFOUND);
    EXPECT_FALSE(TownExists());
    EXPECT_EQ(server_.Admin().CloseClientRun(id, true), E_FILENOTFOUND);
    ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
    ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  }
}

// What a job tells the server before it makes a table or replaces Town, and how the server settles that once the job
// is lost.
class JobMarks : public ServicesInMaking {
 protected:
  explicit JobMarks(const JsonObject& settings = {}) : ServicesInMaking(settings) {}

  WorkspacePtr Managed() const {
    WorkspacePtr workspace;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server_.Root() / "data/managed.gpkg", workspace));
    return workspace;
  }

  void CreateTable(const std::string& name) const {
    TablePtr table;
    ASSERT_OK(Managed()->CreateTable(name, {{"name", FieldType::kString}}, table));
  }

  bool TableExists(const std::string& name) const {
    DatasetName found;
    return Managed()->FindDataset(name, DatasetType::kAny, found) == S_OK;
  }

  template <typename Call>
  HRESULT As(const std::string& job, Call call) const {
    SetServerEnvironment(ServerEnvironment{.job_id = job});
    const HRESULT hr = call();
    SetServerEnvironment(std::nullopt);
    return hr;
  }

  // A backup folder of Town with its copy of the input folder, as a replacement on premises makes it.
  JsonObject BackupOfTown(const std::string& folder, const JsonArray& moved_tables = {}) const {
    const FileSystemPath backup = Input() / folder;
    EXPECT_OK((backup / "copy").CreateDirectories());
    return {{"backupFolder", backup.Text()},
            {"inputFolder", (Input() / "Town").Text()},
            {"inputFolderCopy", (backup / "copy").Text()},
            {"movedTables", moved_tables}};
  }

  HRESULT RecordReplacementFor(const std::string& job, const JsonObject& backup) const {
    return As(job, [&] { return server_.Admin().RecordReplacedService("Town", "MapServer", backup); });
  }

  FileSystemPath Input() const { return server_.Root() / "directories/tolvarinput"; }

  void LoseJobOfWorker(const std::string& job) const {
    kill(worker_, SIGKILL);
    EXPECT_EQ(server_.WaitForJob(job).status, JobStatus::kFailed);
  }
};

// A table that stands before a job marks it may be another's that no service lists: the job's loss never drops it.
TEST_F(JobMarks, ATableThatStandsIsNotTheLostJobsToDrop) {
  ASSERT_NO_FATAL_FAILURE(CreateTable("private_notes"));
  const std::string lost = SubmitToSuspendedWorker();
  EXPECT_TRUE(FAILED(As(lost, [&] { return server_.Admin().MarkTableInMaking("private_notes"); })));
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking("lost_rows"); }));
  ASSERT_NO_FATAL_FAILURE(CreateTable("lost_rows"));
  // Its own mark again, once it has made the table, stands.
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking("lost_rows"); }));
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !TableExists("lost_rows"); })) << server_.Log();
  EXPECT_TRUE(TableExists("private_notes"));
}

// A service holds a table only when it names it as a whole: a key of its configuration, a word of its texts or a longer
// name that begins with the table's is no use of it.
TEST_F(JobMarks, ALostJobsTableIsHeldOnlyByAServiceThatNamesItWhole) {
  ASSERT_NO_FATAL_FAILURE(CreateTable("zq7tbl_1"));
  JsonObject town = Town();
  town.Set("description", "c");
  town.Set("properties", JsonObject{{"filePath", town["properties"]["filePath"]},
                                    {"tables", JsonArray{"zq7tbl_1", "managed.gvx.Named_Whole"}}});
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", town)));
  const std::string lost = SubmitToSuspendedWorker();
  for (const char* table : {"type", "zq7tbl", "named_whole"}) {
    ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking(table); }));
    ASSERT_NO_FATAL_FAILURE(CreateTable(table));
  }
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !TableExists("type") && !TableExists("zq7tbl"); })) << server_.Log();
  EXPECT_TRUE(TableExists("named_whole"));
  EXPECT_TRUE(TableExists("zq7tbl_1"));
}

// A lost job's table is dropped once another connection's change of the managed database ends, as every change of it
// waits for another, rather than failing at once and standing until a later settling.
TEST_F(JobMarks, ALostJobsTableIsDroppedOnceAnotherChangeOfTheDatabaseEnds) {
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking("busy_rows"); }));
  ASSERT_NO_FATAL_FAILURE(CreateTable("busy_rows"));
  const FileSystemPath started = TestFolder() / "writing";
  Process writer({"python3", "-c",
                  "import sqlite3, sys, time\n"
                  "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                  "c.execute('BEGIN IMMEDIATE')\n"
                  "c.execute('CREATE TABLE importing (x)')\n"
                  "open(sys.argv[2], 'w').close()\n"
                  "time.sleep(2)\n"
                  "c.execute('ROLLBACK')\n",
                  (server_.Root() / "data/managed.gpkg").Text(), started.Text()});
  ASSERT_TRUE(Eventually([&] { return started.Exists(); })) << writer.Err();
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !TableExists("busy_rows"); })) << server_.Log();
  EXPECT_THAT(server_.Log(), Not(HasSubstr("cannot be dropped now")));
  writer.Wait();
}

// A lost job's service that another connection held when the job's end was settled stays marked, and goes at a later
// settling once it is let go, without a restart of the server; its name is then free again.
TEST_F(JobMarks, AHalfMadeServiceThatCouldNotBeDeletedIsSettledLater) {
  ASSERT_NO_FATAL_FAILURE(CreateTable("kept_rows"));
  const JsonObject rows{
      {"serviceName", "Rows"},
      {"type", "FeatureServer"},
      {"configuredState", "STOPPED"},
      {"provider", "ZDS"},
      {"jsonProperties",
       JsonObject{
           {"adminServiceInfo",
            JsonObject{{"database", JsonObject{{"datasource", JsonObject{{"name", "/enterpriseDatabases/Managed"}}}}}}},
           {"tables",
            JsonArray{JsonObject{
                {"id", 0}, {"name", "kept_rows"}, {"adminLayerInfo", JsonObject{{"tableName", "kept_rows"}}}}}}}}};
  const auto rows_exist = [&] {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists("Rows", "FeatureServer", exists));
    return exists;
  };
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(As(lost, [&] { return server_.Admin().AddConfiguration(ServiceConfiguration("", rows)); }));
  {
    WorkspacePtr managed = Managed();
    TablePtr held;
    ASSERT_OK(managed->OpenTable("kept_rows", held));
    LoseJobOfWorker(lost);
    ASSERT_TRUE(Eventually([&] { return Contains(server_.Log(), "cannot be deleted now; it is tried again"); }))
        << server_.Log();
    EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);
    EXPECT_TRUE(rows_exist());
  }
  // The service goes first, and then its table.
  EXPECT_TRUE(Eventually([&] { return !rows_exist() && !TableExists("kept_rows"); })) << server_.Log();
  ASSERT_NO_FATAL_FAILURE(CreateTable("kept_rows"));
  EXPECT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", rows)));
}

// Only one open job holds the mark of a folder, and only of a folder that it makes: a folder that stood before, or that
// the other job makes, stays when the job that tried to mark it is lost.
TEST_F(JobMarks, AFolderIsMarkedByOneJobAndOnlyWhileItIsNotThere) {
  const FileSystemPath standing = Input() / "Standing.MapServer";
  const FileSystemPath theirs = Input() / "Theirs.MapServer";
  ASSERT_OK(standing.CreateDirectories());
  std::string other;
  int beat = 0;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishServiceDefinition", other, beat));
  ASSERT_OK(As(other, [&] { return server_.Admin().MarkInputFolderInMaking(theirs.Text()); }));
  const std::string lost = SubmitToSuspendedWorker();
  EXPECT_EQ(As(lost, [&] { return server_.Admin().MarkInputFolderInMaking(standing.Text()); }), E_ALREADYEXISTS);
  EXPECT_EQ(As(lost, [&] { return server_.Admin().MarkInputFolderInMaking(theirs.Text()); }), E_ALREADYEXISTS);
  ASSERT_OK(theirs.CreateDirectory());
  const FileSystemPath own = Input() / "Own.MapServer";
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkInputFolderInMaking(own.Text()); }));
  ASSERT_OK(own.CreateDirectory());
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !own.Exists(); })) << server_.Log();
  EXPECT_TRUE(standing.IsDirectory());
  EXPECT_TRUE(theirs.IsDirectory());
  EXPECT_OK(server_.Admin().CloseClientRun(other, true));
}

// A table that another made between a job's mark and its creation is not the job's: the job forgets its mark once its
// creation fails, and its loss leaves the table.
TEST_F(JobMarks, AJobForgetsTheMarkOfATableThatItDidNotMake) {
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking("taken_meanwhile"); }));
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkTableInMaking("lost_rows"); }));
  ASSERT_NO_FATAL_FAILURE(CreateTable("taken_meanwhile"));
  ASSERT_NO_FATAL_FAILURE(CreateTable("lost_rows"));
  ASSERT_OK(As(lost, [&] { return server_.Admin().ForgetTableInMaking("taken_meanwhile"); }));
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !TableExists("lost_rows"); })) << server_.Log();
  EXPECT_TRUE(TableExists("taken_meanwhile"));
}

// The name lock that a killed publisher left goes when a job is lost, but not while a publisher is taking one, which
// it does under a shared lock of the input directory: the server waits until that is let go.
TEST_F(JobMarks, AStaleNameLockGoesOnlyOnceNoPublisherIsTakingOne) {
  const FileSystemPath stale = Input() / ".publishing-7374616c65.lock";
  ASSERT_OK(stale.Write(""));
  File taking;
  ASSERT_OK(taking.Open(Input(), File::Mode::kRead));
  ASSERT_OK(taking.Lock(File::LockKind::kShared));
  const std::string lost = SubmitToSuspendedWorker();
  kill(worker_, SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(stale.Exists());
  taking.Close();
  EXPECT_TRUE(Eventually([&] { return !stale.Exists(); })) << server_.Log();
  EXPECT_EQ(server_.WaitForJob(lost).status, JobStatus::kFailed);
}

// A second job's record of Town's replacement would hide the backup of the first, which the first's loss settles.
TEST_F(JobMarks, AReplacementRecordIsNotOverwrittenByAnotherJob) {
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(RecordReplacementFor(lost, BackupOfTown("backup-lost")));
  std::string other;
  int beat = 0;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishPortalService", other, beat));
  EXPECT_TRUE(FAILED(RecordReplacementFor(other, BackupOfTown("backup-other"))));
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !(Input() / "backup-lost").Exists(); })) << server_.Log();
  EXPECT_TRUE(TownExists());
  EXPECT_OK(server_.Admin().CloseClientRun(other, false));
}

// Once a newer Town stands, with a table under the name that the old one's table had before it was moved aside, the
// old one's backup goes and the newer one keeps its table.
TEST_F(JobMarks, ABackupGoesWhenANewerServiceStandsOnTheOldTableNames) {
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  ASSERT_NO_FATAL_FAILURE(CreateTable("Town_rows_aside"));
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(RecordReplacementFor(
      lost, BackupOfTown("backup-lost", JsonArray{JsonObject{{"name", "Town_rows"}, {"aside", "Town_rows_aside"}}})));
  ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  ASSERT_NO_FATAL_FAILURE(CreateTable("Town_rows"));
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !(Input() / "backup-lost").Exists(); })) << server_.Log();
  EXPECT_TRUE(TownExists());
  EXPECT_TRUE(TableExists("Town_rows"));
}

// Once the new Town is made, the settling of its lost job drops the copies that the old Town's publish made of its data
// by value, which the old input folder in the backup lists, as the job would have; but for one that a standing
// service's document draws from.
TEST_F(JobMarks, AMadeReplacementLosesTheCopiesThatItsBackupListsAndNoServiceUses) {
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  const std::string lost = SubmitToSuspendedWorker();
  const JsonObject backup = BackupOfTown("backup-made");
  const FileSystemPath listing = FileSystemPath(backup["inputFolderCopy"].Text()) / "extracted/gvxTables";
  ASSERT_OK(listing.CreateDirectories());
  ASSERT_OK(WriteReplicaDescriptionFile(
      listing / "town.xml",
      {.datasets = {{.name = "wells", .target_name = "town_wells"}, {.name = "roads", .target_name = "town_roads"}}}));
  ASSERT_OK(RecordReplacementFor(lost, backup));
  ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  ASSERT_NO_FATAL_FAILURE(CreateTable("town_wells"));
  ASSERT_NO_FATAL_FAILURE(CreateTable("town_roads"));
  // The new Town draws its roads from the old copy.
  JsonObject replacement = Town();
  const FileSystemPath map(replacement["properties"]["filePath"].Text());
  std::string document;
  ASSERT_OK(map.Read(document));
  const FileSystemPath drawing = map.Parent() / "new.msd";
  ASSERT_OK(drawing.Write(ReplaceAll(document, R"("dataset": "roads")", R"("dataset": "main.town_roads")")));
  replacement["properties"].Members().Set("filePath", drawing.Text());
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", replacement)));
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkServiceMade("Town", "MapServer"); }));
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return !(Input() / "backup-made").Exists(); })) << server_.Log();
  EXPECT_FALSE(TableExists("town_wells"));
  EXPECT_TRUE(TableExists("town_roads"));
  EXPECT_TRUE(TownExists());
}

// A cached Town renamed aside takes its cache along; the cache that its lost job began since under Town's name goes,
// and Town gets its name back with its own cache.
TEST_F(JobMarks, ARenamedCachedServiceGetsItsNameAndCacheBackOverACacheThatItsJobBegan) {
  const FileSystemPath caches = TestFolder() / "caches";
  JsonObject town = Town();
  town["properties"].Members().Set("cacheDir", caches.Text());
  ASSERT_OK((caches / "Town").CreateDirectories());
  ASSERT_OK((caches / "Town/old.txt").Write("old"));
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", town)));
  const std::string lost = SubmitToSuspendedWorker();
  const std::string backup = "Town_20261231000000000";
  ASSERT_OK(RecordReplacementFor(lost, {{"backupName", backup}}));
  ASSERT_OK(As(lost, [&] { return server_.Admin().RenameService("Town", "MapServer", backup); }));
  ASSERT_TRUE((caches / backup / "old.txt").IsFile());
  ASSERT_OK((caches / "Town/Layers").CreateDirectories());
  LoseJobOfWorker(lost);
  EXPECT_TRUE(Eventually([&] { return TownExists(); })) << server_.Log();
  EXPECT_TRUE((caches / "Town/old.txt").IsFile());
  EXPECT_FALSE((caches / backup).Exists());
}

// A replaced Town whose stamped backup is gone too, by an administrator's hand say, has nothing left to put back: its
// record is settled once, with one line, and not tried again at each end of a job.
TEST_F(JobMarks, AReplacementWithNeitherItsServiceNorItsBackupIsSettledOnce) {
  ASSERT_OK(server_.Admin().AddConfiguration(ServiceConfiguration("", Town())));
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(RecordReplacementFor(lost, {{"backupName", "Town_20261231000000000"}}));
  ASSERT_OK(server_.Admin().DeleteConfiguration("Town", "MapServer"));
  LoseJobOfWorker(lost);
  const auto lines = [&](std::string_view line) {
    const std::string log = server_.Log();
    int found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_TRUE(Eventually([&] { return lines("whose backup is gone too") == 1; })) << server_.Log();
  // Another job's end settles again.
  ASSERT_EQ(ListFonts().status, JobStatus::kSucceeded);
  EXPECT_EQ(lines("whose backup is gone too"), 1) << server_.Log();
  EXPECT_EQ(lines("cannot be settled now"), 0) << server_.Log();
  EXPECT_FALSE(TownExists());
}

// A real document database, made before the server that keeps its scene caches in it.
struct WithDocumentStore {
  CouchServer couch_;
};

// A scene package deployment tells the server of each database before it makes it, and again once its service holds
// it. One that a job left without a service goes when the job ends, however it ends; and when the store is not there
// then, once it is back.
class DatabasesInMaking : public WithDocumentStore, public Jobs {
 protected:
  DatabasesInMaking()
      : Jobs({{"documentStore",
               JsonObject{{"url", couch_.Url()}, {"passwordFile", (couch_.Folder() / "admin.password").Text()}}}}) {}

  void SetUp() override {
    server_.Post(server_.AdminUrl() + "/data/machine/prepareNoSQLDB");
    ASSERT_OK(client_.Connect(couch_.ConnectionString()));
  }

  // As the worker of the job `id` does it: the server hears of the database first.
  void MakeFor(const std::string& id, const std::string& database, bool made = false) {
    SetServerEnvironment(ServerEnvironment{.job_id = id});
    EXPECT_OK(server_.Admin().MarkDocumentDatabase(database, false));
    EXPECT_OK(client_.CreateDB(database));
    if (made) EXPECT_OK(server_.Admin().MarkDocumentDatabase(database, true));
    SetServerEnvironment(std::nullopt);
  }

  // Once the server says so. The test's client asks only then: the document database makes a database again that is
  // asked for while it deletes it.
  bool Deleted(const std::string& database) {
    const std::string said = fmt::format("the database {}, which is deleted", database);
    return Eventually([&] { return server_.Log().find(said) != std::string::npos; }) && !Exists(database);
  }

  bool Exists(const std::string& database) {
    bool exists = false;
    EXPECT_OK(client_.DatabaseExists(database, exists));
    return exists;
  }

  CouchDBClient client_;
};

TEST_F(DatabasesInMaking, GoWithTheJobThatEndedBeforeAServiceHeldThem) {
  const std::string lost = SubmitToSuspendedWorker();
  MakeFor(lost, "lost_0_a");
  MakeFor(lost, "held_0_a", /*made=*/true);
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(lost).status, JobStatus::kFailed);
  EXPECT_TRUE(Deleted("lost_0_a")) << server_.Log();
  EXPECT_TRUE(Exists("held_0_a"));
  // A job that ends well but gave its database to no service leaves none either.
  const std::string ended = SubmitToSuspendedWorker();
  MakeFor(ended, "unheld_0_a");
  kill(worker_, SIGCONT);
  EXPECT_EQ(server_.WaitForJob(ended).status, JobStatus::kSucceeded);
  EXPECT_TRUE(Deleted("unheld_0_a")) << server_.Log();
  EXPECT_TRUE(Exists("held_0_a"));
}

TEST_F(DatabasesInMaking, GoOnceTheStoreThatWasKilledUnderTheirJobIsBack) {
  const std::string id = SubmitToSuspendedWorker();
  MakeFor(id, "back_0_a");
  ASSERT_EQ(kill(couch_.ProcessId(), SIGKILL), 0);
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(id).status, JobStatus::kFailed);
  EXPECT_TRUE(Eventually([&] { return server_.Log().find("deleted later") != std::string::npos; })) << server_.Log();
  // The database comes back with its store, and goes at the end of the next job.
  couch_.Start();
  ASSERT_OK(client_.Connect(couch_.ConnectionString()));
  EXPECT_TRUE(Exists("back_0_a"));
  EXPECT_EQ(ListFonts().status, JobStatus::kSucceeded);
  EXPECT_TRUE(Deleted("back_0_a")) << server_.Log();
}

TEST_F(DatabasesInMaking, GoWhenTheServerStoppedUnderTheirJob) {
  const std::string id = SubmitToSuspendedWorker();
  MakeFor(id, "stopped_0_a");
  server_.Stop(SIGKILL);
  kill(worker_, SIGKILL);
  server_.Start();
  EXPECT_FALSE(Exists("stopped_0_a"));
}

// A package deployment tells the server of the cache folder of the managed object store that it fills, before the first
// object. A folder that a job left without a service goes when the job ends; one that a service holds stays.
class ObjectsInMaking : public Jobs {
 protected:
  explicit ObjectsInMaking(const JsonObject& settings = {}) : Jobs(settings) {}

  void SetUp() override {
    ASSERT_OK(server_.Admin().GetManagedObjectStore4Tiles(item_));
    ASSERT_OK(CloudStore::Open(item_, store_));
  }

  // As the worker of the job `id` does it: the server hears of the folder first.
  HRESULT FillFor(const std::string& id, const std::string& folder) {
    SetServerEnvironment(ServerEnvironment{.job_id = id});
    const HRESULT hr = server_.Admin().MarkObjectsInMaking(item_.Id(), "/tolvarcache/" + folder);
    SetServerEnvironment(std::nullopt);
    if (SUCCEEDED(hr)) EXPECT_OK(store_->Write("/tolvarcache/" + folder + "/tile/L00/R0000C0000.bundle", "tiles"));
    return hr;
  }

  bool Exists(const std::string& folder) {
    bool exists = false;
    EXPECT_OK(store_->DirectoryExists("/tolvarcache/" + folder, exists));
    return exists;
  }

  // The server looks twice at a folder that it deletes, a second apart, for the writes of a worker that died, and says
  // so only after the second look: a write before then would be taken as one of those.
  bool DeletedForGood(const std::string& folder) const {
    const std::string said =
        fmt::format(" held /tolvarcache/{} of the store {}, which is deleted.", folder, item_.Id());
    return Eventually([&] { return Contains(server_.Log(), said); });
  }

  DataStoreItem item_;
  std::shared_ptr<CloudStore> store_;
};

TEST_F(ObjectsInMaking, GoWithTheJobThatEndedBeforeAServiceHeldThem) {
  ASSERT_OK(store_->Write("/tolvarcache/earlier/root.json", "{}"));
  const std::string lost = SubmitToSuspendedWorker();
  ASSERT_OK(FillFor(lost, "lost"));
  ASSERT_OK(FillFor(lost, "held"));
  server_.CreateMapService(
      "Held", {{"properties", JsonObject{{"cacheStoreId", item_.Id()}, {"pathInCachedStore", "/tolvarcache/held"}}}});
  // No job may have a place outside the caches deleted.
  SetServerEnvironment(ServerEnvironment{.job_id = lost});
  for (const std::string prefix : {"/tolvarcache", "/tolvarcache/../x", "/content/a", "/tolvarcache/a/b"}) {
    EXPECT_EQ(server_.Admin().MarkObjectsInMaking(item_.Id(), prefix), E_INVALIDARG) << prefix;
  }
  SetServerEnvironment(std::nullopt);
  kill(worker_, SIGKILL);
  EXPECT_EQ(server_.WaitForJob(lost).status, JobStatus::kFailed);
  EXPECT_TRUE(Eventually([&] { return !Exists("lost"); })) << server_.Log();
  EXPECT_TRUE(Exists("held"));
  EXPECT_TRUE(Exists("earlier"));
  // A job that ends well but gave its folder to no service leaves none either.
  const std::string ended = SubmitToSuspendedWorker();
  ASSERT_OK(FillFor(ended, "unheld"));
  kill(worker_, SIGCONT);
  EXPECT_EQ(server_.WaitForJob(ended).status, JobStatus::kSucceeded);
  EXPECT_TRUE(Eventually([&] { return !Exists("unheld"); })) << server_.Log();
  EXPECT_TRUE(Exists("held"));
}

TEST_F(ObjectsInMaking, GoWhenTheServerStoppedUnderTheirJob) {
  const std::string id = SubmitToSuspendedWorker();
  ASSERT_OK(FillFor(id, "stopped"));
  server_.Stop(SIGKILL);
  kill(worker_, SIGKILL);
  server_.Start();
  EXPECT_FALSE(Exists("stopped"));
}

// A run in a client that went silent, and whose client then went on, as one that was suspended does: what it was
// writing lands after the server deleted its folder, and goes when the client closes the run. In between it can mark
// no other folder.
class ObjectsOfLostClients : public ObjectsInMaking {
 protected:
  ObjectsOfLostClients() : ObjectsInMaking({{"workerHeartbeatSeconds", 1}}) {}
};

TEST_F(ObjectsOfLostClients, GoAgainWhenTheClientClosesItsRun) {
  std::string id;
  int beat = 0;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishPortalService", id, beat));
  ASSERT_OK(FillFor(id, "late"));
  ASSERT_TRUE(DeletedForGood("late")) << server_.Log();
  EXPECT_FALSE(Exists("late"));
  ASSERT_OK(store_->Write("/tolvarcache/late/tile/L01/R0000C0000.bundle", "tiles"));
  EXPECT_EQ(FillFor(id, "other"), E_FILENOTFOUND);
  EXPECT_FALSE(Exists("other"));
  EXPECT_TRUE(Exists("late"));
  EXPECT_EQ(server_.Admin().CloseClientRun(id, true), E_FILENOTFOUND);
  EXPECT_FALSE(Exists("late")) << server_.Log();
  EXPECT_EQ(server_.Admin().CloseClientRun(id, true), E_FILENOTFOUND);
}

// A process that stands for a client, which lives until it is killed.
pid_t StartClientProcess() {
  const pid_t client = fork();
  if (client == 0) {
    while (true) pause();
  }
  return client;
}

void EndClientProcess(pid_t client) {
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
}

// A client whose run was taken as lost, as one that went silent or outlived its server, writes nothing more once it
// has ended: what it wrote meanwhile goes for good, and its run is forgotten, without a close that never comes.
TEST_F(ObjectsOfLostClients, GoForGoodOnceTheirClientHasEnded) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "the server started again" : "the client went silent");
    const std::string folder = restarted ? "restarted" : "silent";
    const pid_t client = StartClientProcess();
    std::string id;
    int beat = 0;
    ASSERT_OK(server_.Admin().OpenClientRun("PublishPortalService", id, beat, client));
    ASSERT_OK(FillFor(id, folder));
    if (restarted) {
      server_.Stop(SIGKILL);
      server_.Start();
    }
    ASSERT_TRUE(DeletedForGood(folder)) << server_.Log();
    EXPECT_FALSE(Exists(folder));
    ASSERT_OK(store_->Write("/tolvarcache/" + folder + "/tile/L01/R0000C0000.bundle", "tiles"));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(Exists(folder));
    EXPECT_EQ(FillFor(id, "other"), E_FILENOTFOUND);
    EndClientProcess(client);
    const std::string settled = fmt::format("The client of the job {}, which was taken as lost, has ended", id);
    EXPECT_TRUE(Eventually([&] { return Contains(server_.Log(), settled); })) << server_.Log();
    EXPECT_TRUE(Eventually([&] { return !Exists(folder); })) << server_.Log();
    EXPECT_EQ(server_.Admin().CloseClientRun(id, true), E_FILENOTFOUND);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("No tool runs in a client"));
  }
}

// Jobs that end together are settled one after another: the folder of each goes with its half-made service, though
// the service still stood when another job's end was settled. The server's stop ends every run in a client at once.
TEST_F(ObjectsOfLostClients, GoWithTheHalfMadeServicesOfRunsThatEndedTogether) {
  const std::vector<std::string> folders{"first", "second", "third"};
  for (const std::string& folder : folders) {
    std::string id;
    int beat = 0;
    ASSERT_OK(server_.Admin().OpenClientRun("PublishPortalService", id, beat));
    ASSERT_OK(FillFor(id, folder));
    const JsonObject service{{"serviceName", folder},
                             {"type", "MapServer"},
                             {"configuredState", "STOPPED"},
                             {"properties", JsonObject{{"filePath", WriteSampleMap(TestFolder() / folder).Text()},
                                                       {"cacheStoreId", item_.Id()},
                                                       {"pathInCachedStore", "/tolvarcache/" + folder}}}};
    SetServerEnvironment(ServerEnvironment{.job_id = id});
    const HRESULT created = server_.Admin().AddConfiguration(ServiceConfiguration("", service));
    SetServerEnvironment(std::nullopt);
    ASSERT_OK(created);
  }
  server_.Stop(SIGTERM);
  server_.Start();
  for (const std::string& folder : folders) {
    bool exists = true;
    EXPECT_OK(server_.Admin().ServiceExists(folder, "MapServer", exists));
    EXPECT_FALSE(exists) << folder;
    EXPECT_FALSE(Exists(folder)) << folder << "\n" << server_.Log();
  }
}

TEST_F(Jobs, NeitherWorkersNorJobsOutliveTheServer) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const std::string id = SubmitToSuspendedWorker();
    const std::string finished = ListFonts().id;
    const std::vector<pid_t> workers = server_.WorkerIds();
    server_.Stop(signal);
    if (signal == SIGKILL) kill(worker_, SIGCONT);
    for (const pid_t worker : workers) EXPECT_TRUE(Eventually([&] { return IsGone(worker); }));

    server_.Start();
    tools_ = server_.SystemService("PublishingTools");
    EXPECT_THAT(server_.WaitForJob(id).messages, HasSubstr("The server stopped"));
    EXPECT_EQ(StatusOf(id), JobStatus::kFailed);
    EXPECT_EQ(server_.WaitForJob(finished).results.size(), 1U);
  }
}

// The test's folder becomes a small file system, which the test fills. Mounting it needs root.
TEST(JobRecords, AJobWhoseEndCannotBeRecordedSaysSoUntilItIsRecorded) {
  const std::string folder = TestFolder().Text();
  if (RunProgram({"mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", folder}).exit_status != 0) {
    GTEST_SKIP() << "A small file system cannot be mounted here.";
  }
  const struct Unmount {
    std::string folder;
    ~Unmount() { EXPECT_EQ(RunProgram({"umount", "--lazy", folder}).exit_status, 0); }
  } unmount{folder};
  TestServer server;
  const GPServer tools = server.SystemService("PublishingTools");
  ASSERT_EQ(server.RunJob("PublishingTools", "AvailableFonts").status, JobStatus::kSucceeded);
  const pid_t worker = server.WorkerIds().at(0);
  kill(worker, SIGSTOP);
  std::string id;
  ASSERT_OK(tools.SubmitJob("AvailableFonts", {}, id));

  File filler;
  ASSERT_OK(filler.Open(TestFolder() / "filler", File::Mode::kCreate));
  const std::string megabyte(1 << 20, 'x');
  while (SUCCEEDED(filler.Write(megabyte))) {
  }
  kill(worker, SIGCONT);
  JobStatus status{};
  EXPECT_TRUE(Eventually([&] { return tools.GetJobStatus(id, status) == E_DISKFULL; }));
  EXPECT_THAT(GetErrorDescription(), HasSubstr(fmt::format("The end of the job '{}' cannot be recorded: ", id)));

  filler.Close();
  ASSERT_OK((TestFolder() / "filler").Delete());
  EXPECT_OK(tools.GetJobStatus(id, status));
  EXPECT_EQ(status, JobStatus::kSucceeded);
  EXPECT_EQ(server.WaitForJob(id).results.size(), 1U);
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

std::string WaitForJob(const std::string& url, const std::string& token) {
  std::string status;
  EXPECT_TRUE(Eventually([&] {
    status = BodyOf(CallGet(url + "/status", token))["status"].Text();
    return status == "kelmJobSucceeded" || status == "kelmJobFailed";
  }));
  return status;
}

// A task list that bob gives as a pipe in a folder that he may name is refused when he submits it, at once, whether or
// not anyone writes to it: the job never reads what another process puts into it, another user's task among them.
TEST(SystemServicesForUsers, RasterAnalysisRefusesATaskListThatIsAPipe) {
  const TestServer server;
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath pipe = server.Root() / "directories/tolvarinput/tasks.json";
  ASSERT_EQ(mkfifo(pipe.Text().c_str(), 0666), 0);
  const JsonArray inside{
      JsonObject{{"name", "FlowDirection"}, {"parameters", JsonObject{{"inputSurfaceRaster", pipe.Text()}}}}};
  for (const std::string& tasks : {pipe.Text(), inside.ToString()}) {
    SCOPED_TRACE(tasks);
    const Response refused = CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", bob, {{"in_tasks", tasks}});
    EXPECT_EQ(refused.status_code, 400) << refused.data;
    EXPECT_THAT(refused.data, HasSubstr("The in_tasks names something that is neither a file nor a folder."));
  }
}

// The raster analysis service takes jobs from any signed-in user, shows each user only their own, and reads for them
// no file outside the server's data folders. The other system services stay the administrators'.
TEST(SystemServicesForUsers, RasterAnalysisTakesAUsersJobsAndKeepsThemTheirs) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  EXPECT_EQ(CallGet(url, ann).status_code, 200);

  const Response submitted = CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", "[]"}});
  ASSERT_EQ(submitted.status_code, 200) << submitted.data;
  const std::string job = url + "/jobs/" + BodyOf(submitted)["jobId"].Text();
  EXPECT_EQ(WaitForJob(job, ann), "kelmJobSucceeded");
  EXPECT_EQ(BodyOf(CallGet(job + "/results", ann))["results"].ToString(),
            R"([{"paramName":"out_results","dataType":"string","value":"[]"}])");
  EXPECT_EQ(CallGet(job, bob).status_code, 404);
  EXPECT_EQ(CallGet(job, AdministratorToken(server)).status_code, 200);
  const std::string inside = (server.Root() / "directories/tolvarinput/dem.tif").Text();
  for (const std::string& path :
       {std::string("/etc/passwd"), std::string("file:///etc/passwd"), inside + "/../../../state.sqlite"}) {
    const JsonArray tasks{
        JsonObject{{"name", "FlowDirection"}, {"parameters", JsonObject{{"inputSurfaceRaster", path}}}}};
    const Response refused =
        CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", tasks.ToString()}});
    EXPECT_EQ(refused.status_code, 403) << path;
    EXPECT_THAT(refused.data, HasSubstr("in_tasks")) << path;
  }
  // A file in the server's directories is the user's to name; the output goes into the job's folder, which its
  // owner reads, and nobody else but an administrator.
  ASSERT_NO_FATAL_FAILURE(WriteFlatSurface(inside));
  const JsonArray allowed{
      JsonObject{{"name", "FlowDirection"},
                 {"parameters", JsonObject{{"inputSurfaceRaster", inside}, {"outputFlowDirectionName", "flow"}}}}};
  const Response flow =
      CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", allowed.ToString()}});
  ASSERT_EQ(flow.status_code, 200) << flow.data;
  const std::string flow_id = BodyOf(flow)["jobId"].Text();
  EXPECT_EQ(WaitForJob(url + "/jobs/" + flow_id, ann), "kelmJobSucceeded");
  // The raster became an image service of the user, whose cells the user fetches.
  JsonArray results;
  const JsonObject answer = BodyOf(CallGet(url + "/jobs/" + flow_id + "/results", ann));
  ASSERT_OK(JsonArray::Parse(answer["results"].Elements()[0]["value"].Text(), results)) << answer.ToString();
  const std::string service = results[size_t{0}]["outputFlowDirectionRaster"]["url"].Text();
  EXPECT_THAT(service, EndsWith("/services/flow/ImageServer"));
  const Response cells = CallGet(service + "/exportImage?format=tiff", ann);
  ASSERT_EQ(cells.status_code, 200) << cells.data;
  Cells fetched;
  ASSERT_OK(ReadCells(WriteTestFile("flow.tif", cells.data), fetched));
  EXPECT_EQ(fetched.At(0, 2, 1), 1);  // A flat surface drains off its edge: east on the eastern one.
  EXPECT_EQ(CallGet(service + "/exportImage", bob).status_code, 403);
  const std::string jobs = server.RestUrl() + "/directories/tolvarjobs";
  const std::string folder = jobs + "/rasteranalysis_gpserver/" + flow_id;
  const Response listed = CallGet(folder + "/scratch", ann);
  EXPECT_EQ(listed.status_code, 200) << listed.data;
  EXPECT_THAT(listed.data, HasSubstr("flow.tif"));
  EXPECT_EQ(CallGet(folder + "/scratch/flow.tif", ann).status_code, 200);
  EXPECT_EQ(CallGet(folder, bob).status_code, 403);
  EXPECT_EQ(CallGet(jobs, ann).status_code, 403);
  EXPECT_EQ(CallGet(server.RestUrl() + "/directories/tolvarinput", ann).status_code, 403);
  // Nor does another user's task read them: neither the job's folder nor the raster store behind the image service.
  const FileSystemPath jobs_folder = server.Root() / "directories/tolvarjobs";
  const FileSystemPath output = jobs_folder / "rasteranalysis_gpserver" / flow_id / "scratch/flow.tif";
  const FileSystemPath stored = server.Root() / "directories/tolvarinput/rasterstore/ann/flow.tif";
  ASSERT_TRUE(output.IsFile());
  ASSERT_TRUE(stored.IsFile());
  const auto submit_flow_of = [&](const FileSystemPath& raster, const std::string& token) {
    const JsonArray tasks{JsonObject{
        {"name", "FlowDirection"},
        {"parameters", JsonObject{{"inputSurfaceRaster", raster.Text()}, {"outputFlowDirectionName", "again"}}}}};
    return CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", token, {{"in_tasks", tasks.ToString()}});
  };
  // Files are found whatever the case of their names, so another spelling of the folders leads nowhere else.
  const FileSystemPath shouted(ReplaceAll(output.Text(), "/tolvarjobs/", "/TOLVARJOBS/"));
  for (const FileSystemPath& others : {output, stored, jobs_folder, stored.Parent().Parent(), shouted}) {
    const Response refused = submit_flow_of(others, bob);
    EXPECT_EQ(refused.status_code, 403) << others.Text();
    EXPECT_THAT(refused.data, HasSubstr("another user's")) << others.Text();
  }
  const Response own = submit_flow_of(output, ann);
  ASSERT_EQ(own.status_code, 200) << own.data;
  EXPECT_EQ(WaitForJob(url + "/jobs/" + BodyOf(own)["jobId"].Text(), ann), "kelmJobSucceeded");
  EXPECT_EQ(submit_flow_of(stored, ann).status_code, 200);

  const std::string fonts = server.RestUrl() + "/services/System/PublishingTools/GPServer/AvailableFonts/submitJob";
  EXPECT_EQ(CallPost(fonts, ann).status_code, 403);

  // A published GP service is open to users, and its tasks read for them no more than the system's do.
  const FileSystemPath toolbox = TestFolder() / "tools.tbx";
  ASSERT_OK(
      WriteToolboxFile(toolbox, {.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}}));
  const std::string tools =
      server.CreateService("Tools", "GPServer", {{"properties", JsonObject{{"Toolbox", toolbox.Text()}}}});
  const Response listed_fonts = CallPost(tools + "/ListFonts/submitJob", ann);
  EXPECT_EQ(listed_fonts.status_code, 200) << listed_fonts.data;
  for (const std::string& path : {std::string("/etc/passwd"), output.Text()}) {
    const Response refused = CallPost(tools + "/ListFonts/submitJob", bob, {{"in_file", path}});
    EXPECT_EQ(refused.status_code, 403) << path;
    EXPECT_THAT(refused.data, HasSubstr("in_file")) << path;
  }
}

// A service's cache and exports are as closed as the service: a user's task may name those of a public service and of
// the user's own, and none of a private or hosted service of another user. What lies there for no service stays open.
TEST(SystemServicesForUsers, ATaskReadsTheCacheAndExportsOnlyOfServicesThatItsUserMayRead) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  server.CreateMapService("Town", {{"owner", "ann"}, {"private", true}});
  server.CreateImageService("City/Heights", {{"owner", "ann"}, {"portalProperties", JsonObject{{"isHosted", true}}}});
  server.CreateMapService("Open", {{"owner", "ann"}});
  server.CreateService("City/Streets", ServiceType::kVectorTileServer, {{"owner", "ann"}, {"private", true}});
  const FileSystemPath directories = server.Root() / "directories";
  const FileSystemPath town_tile = HeightsIn(server.CacheFolder("Town"));
  const FileSystemPath town_export = HeightsIn(directories / "tolvaroutput/Town_MapServer/_ags_export");
  const FileSystemPath heights_tile = HeightsIn(server.CacheFolder("City/Heights", ServiceType::kImageServer));
  const FileSystemPath streets_tile = HeightsIn(directories / "tolvarcache/VectorCache/City/Streets/VectorTileServer");
  const FileSystemPath open_tile = HeightsIn(server.CacheFolder("Open"));
  const FileSystemPath open_export = HeightsIn(directories / "tolvaroutput/Open_MapServer");
  const FileSystemPath loose = HeightsIn(directories / "tolvaroutput/nobodys");

  FlowRuns flows(server);
  const FileSystemPath shouted(ReplaceAll(town_tile.Text(), "/tolvarcache/Town/", "/TOLVARCACHE/town/"));
  for (const FileSystemPath& closed :
       {town_tile, town_export, heights_tile, streets_tile, town_tile.Parent().Parent(), shouted}) {
    const Response refused = flows.Submit(closed, bob);
    EXPECT_EQ(refused.status_code, 403) << closed.Text();
    EXPECT_THAT(refused.data, HasSubstr("in_tasks names a file outside the server's data folders, or another user's"))
        << closed.Text();
  }
  for (const FileSystemPath& open : {open_tile, open_export, loose}) {
    EXPECT_EQ(flows.Submit(open, bob).status_code, 200) << open.Text();
  }
  const Response own = flows.Submit(town_export, ann);
  ASSERT_EQ(own.status_code, 200) << own.data;
  const std::string job = flows.Url() + "/jobs/" + BodyOf(own)["jobId"].Text();
  EXPECT_EQ(WaitForJob(job, ann), "kelmJobSucceeded") << CallGet(job, ann).data;
  EXPECT_EQ(flows.Submit(heights_tile, ann).status_code, 200);
  EXPECT_EQ(flows.Submit(town_tile, AdministratorToken(server)).status_code, 200);
}

// A user neither reaches nor closes what is not theirs: a private service named like a folder that other services'
// folders lie in (a map service "City" beside the folder City, one named "VectorCache") closes only what is its own,
// what tools wrote into the output directory under made-up GUID names is nobody's to name, and a user's raster store
// is theirs however its name is spelt on disk.
TEST(SystemServicesForUsers, AUserNeitherReachesNorClosesWhatIsNotTheirs) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  server.CreateMapService("City", {{"owner", "ann"}, {"private", true}});
  server.CreateMapService("VectorCache", {{"owner", "ann"}, {"private", true}});
  server.CreateImageService("City/Heights", {{"owner", "bob"}});
  server.CreateService("Streets", ServiceType::kVectorTileServer, {{"owner", "bob"}});
  const FileSystemPath directories = server.Root() / "directories";
  const FileSystemPath city_tile = HeightsIn(server.CacheFolder("City") / "Layers");
  const FileSystemPath heights_tile = HeightsIn(server.CacheFolder("City/Heights", ServiceType::kImageServer));
  const FileSystemPath streets_tile = HeightsIn(directories / "tolvarcache/VectorCache/Streets/VectorTileServer");
  const FileSystemPath exported = HeightsIn(directories / "tolvaroutput/a0123456789abcdef0123456789abcdef");
  const FileSystemPath braced = HeightsIn(directories / "tolvaroutput/{371DD95A-3B31-4BCB-8429-51C0B7D404EE}");
  const FileSystemPath anns_store = HeightsIn(directories / "tolvarinput/rasterstore/ANN");

  FlowRuns flows(server);
  const struct {
    FileSystemPath raster;
    int ann, bob;
  } cases[] = {
      {city_tile, 200, 403}, {heights_tile, 200, 200}, {streets_tile, 200, 200},
      {exported, 403, 403},  {braced, 403, 403},       {anns_store, 200, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raster.Text());
    EXPECT_EQ(flows.Submit(c.raster, ann).status_code, c.ann);
    EXPECT_EQ(flows.Submit(c.raster, bob).status_code, c.bob);
  }
  EXPECT_EQ(flows.Submit(exported, AdministratorToken(server)).status_code, 200);
}

// A table that a task writes becomes a hosted table of its caller in the managed geodatabase, whose rows the caller
// reads through the layer query. A table that cannot be made into a service leaves no copy behind.
TEST(SystemServicesForUsers, RasterAnalysisTablesBecomeHostedTables) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath input = server.Root() / "directories/tolvarinput";
  ASSERT_OK(WriteCells(input / "zones.tif", Cells::Filled(TaskGrid(), 1, 4), PixelType::kU32, 0));
  ASSERT_NO_FATAL_FAILURE(WriteFlatSurface(input / "values.tif"));
  const JsonArray tasks{
      JsonObject{{"name", "ZonalStatisticsAsTable"},
                 {"parameters", JsonObject{{"inputZoneRasterOrFeatures", (input / "zones.tif").Text()},
                                           {"inputValueRaster", (input / "values.tif").Text()},
                                           {"outputName", "zonal"}}}}};
  const auto run = [&] {
    const Response submitted =
        CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", tasks.ToString()}});
    EXPECT_EQ(submitted.status_code, 200) << submitted.data;
    const std::string job = url + "/jobs/" + BodyOf(submitted)["jobId"].Text();
    return std::pair{WaitForJob(job, ann), job};
  };
  const auto managed_tables = [&] {
    WorkspacePtr workspace;
    std::vector<DatasetName> names;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server.Root() / "data/managed.gpkg", workspace));
    EXPECT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
    return names.size();
  };

  const auto [status, job] = run();
  ASSERT_EQ(status, "kelmJobSucceeded");
  JsonArray results;
  const JsonObject answer = BodyOf(CallGet(job + "/results", ann));
  ASSERT_OK(JsonArray::Parse(answer["results"].Elements()[0]["value"].Text(), results)) << answer.ToString();
  const std::string service = results[size_t{0}]["outputTable"]["url"].Text();
  EXPECT_THAT(service, EndsWith("/services/zonal/FeatureServer"));
  const JsonObject rows = BodyOf(CallGet(service + "/0/query?where=1%3D1&outFields=*&f=json", ann));
  ASSERT_EQ(rows["features"].Elements().Size(), 1U) << rows.ToString();
  const JsonValue& zone = rows["features"].Elements()[0]["attributes"];
  EXPECT_EQ(zone["Value"].AsInt(), 4);
  EXPECT_EQ(zone["COUNT"].AsInt(), 9);
  EXPECT_EQ(zone["MEAN"].AsDouble(), 7.0);
  EXPECT_EQ(CallGet(service + "/0/query?where=1%3D1&f=json", bob).status_code, 403);
  EXPECT_EQ(managed_tables(), 1U);

  // The name is taken by the first service now: the second run fails, saying so, and its copy is gone again.
  const auto [again, failed] = run();
  EXPECT_EQ(again, "kelmJobFailed");
  EXPECT_THAT(CallGet(failed, ann).data, HasSubstr("The hosted table zonal cannot be made"));
  EXPECT_EQ(managed_tables(), 1U);
}

// A raster whose image service cannot be made, since its name is taken, leaves the service that has the name as it was.
TEST(SystemServicesForUsers, ARasterWhoseServiceNameIsTakenLeavesThatServiceAsItWas) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath input = server.Root() / "directories/tolvarinput";
  ASSERT_NO_FATAL_FAILURE(WriteFlatSurface(input / "flat.tif"));
  const CellGrid wide{{0, 0, 50, 30, SpatialReference::WebMercator()}, 5, 3};
  ASSERT_OK(WriteCells(input / "wide.tif", Cells::Filled(wide, 1, 7), PixelType::kF32, -1));
  const auto run = [&](const FileSystemPath& surface) {
    const JsonArray tasks{JsonObject{
        {"name", "FlowDirection"},
        {"parameters", JsonObject{{"inputSurfaceRaster", surface.Text()}, {"outputFlowDirectionName", "flow"}}}}};
    const Response submitted =
        CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", tasks.ToString()}});
    EXPECT_EQ(submitted.status_code, 200) << submitted.data;
    return WaitForJob(url + "/jobs/" + BodyOf(submitted)["jobId"].Text(), ann);
  };
  const auto served_width = [&] {
    const Response cells = CallGet(server.RestUrl() + "/services/flow/ImageServer/exportImage?format=tiff", ann);
    Cells fetched;
    EXPECT_OK(ReadCells(WriteTestFile("served.tif", cells.data), fetched));
    return fetched.grid.width;
  };
  ASSERT_EQ(run(input / "flat.tif"), "kelmJobSucceeded");
  ASSERT_EQ(served_width(), 3);
  std::vector<FileSystemPath> stored;
  ASSERT_OK((input / "rasterstore/ann").List(stored));
  ASSERT_EQ(stored.size(), 1U);

  EXPECT_EQ(run(input / "wide.tif"), "kelmJobFailed");
  EXPECT_EQ(served_width(), 3);
  ASSERT_OK((input / "rasterstore/ann").List(stored));
  EXPECT_EQ(stored.size(), 1U);
}

// The tasks before one that fails keep their outputs, given as services as they are when every task succeeds.
TEST(SystemServicesForUsers, TheTasksBeforeAFailingOneKeepTheirServices) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath input = server.Root() / "directories/tolvarinput";
  ASSERT_NO_FATAL_FAILURE(WriteFlatSurface(input / "flat.tif"));
  const FileSystemPath text = WriteTestFile("text.tif", "no cells here");
  ASSERT_OK(text.CopyTo(input / "text.tif"));
  JsonArray tasks;
  for (const auto& [surface, name] : {std::pair{"flat.tif", "kept"}, std::pair{"text.tif", "never"}}) {
    tasks.Add(JsonObject{{"name", "FlowDirection"},
                         {"parameters", JsonObject{{"inputSurfaceRaster", (input / surface).Text()},
                                                   {"outputFlowDirectionName", name}}}});
  }
  const Response submitted =
      CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", ann, {{"in_tasks", tasks.ToString()}});
  ASSERT_EQ(submitted.status_code, 200) << submitted.data;
  const std::string job = url + "/jobs/" + BodyOf(submitted)["jobId"].Text();
  ASSERT_EQ(WaitForJob(job, ann), "kelmJobFailed");
  JsonArray results;
  const JsonObject answer = BodyOf(CallGet(job + "/results", ann));
  ASSERT_OK(JsonArray::Parse(answer["results"].Elements()[0]["value"].Text(), results)) << answer.ToString();
  const std::string kept = results[size_t{0}]["outputFlowDirectionRaster"]["url"].Text();
  EXPECT_THAT(kept, EndsWith("/services/kept/ImageServer")) << results.ToString();
  EXPECT_EQ(CallGet(kept + "/exportImage?format=tiff", ann).status_code, 200);
  EXPECT_THAT(CallGet(job, ann).data, HasSubstr("text.tif"));
}

// A task list that a user names by the path of its file, and a template or task that a task names by the path of its
// file, is held to the user's folders as one given inline is: bob's list of ann's raster, or of a private file outside
// every store, is refused and makes nothing, while ann's own runs. The tool runs the list as it was checked, whatever
// becomes of its file after the job was taken.
TEST(SystemServicesForUsers, WhatATaskListFileNamesIsHeldToItsUsersFolders) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath input = server.Root() / "directories/tolvarinput";
  const FileSystemPath anns = HeightsIn(input / "rasterstore/ann");
  const FileSystemPath secret = TestFolder() / "private/heights.tif";
  ASSERT_OK(secret.Parent().CreateDirectories());
  std::string cells;
  ASSERT_OK(anns.Read(cells));
  ASSERT_OK(secret.Write(cells, 0600));
  const FileSystemPath own = HeightsIn(input / "shared");
  const auto flow_of = [](const FileSystemPath& raster, const std::string& output) {
    return JsonArray{JsonObject{
        {"name", "FlowDirection"},
        {"parameters", JsonObject{{"inputSurfaceRaster", raster.Text()}, {"outputFlowDirectionName", output}}}}};
  };
  const auto list_file = [&](const std::string& name, const std::string& content) {
    const FileSystemPath file = input / "lists" / name;
    EXPECT_OK(file.Parent().CreateDirectories());
    EXPECT_OK(file.Write(content));
    return file.Text();
  };
  const auto submit = [&](const std::string& tasks, const std::string& token) {
    return CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", token, {{"in_tasks", tasks}});
  };
  const std::string template_file = list_file(
      "template.json",
      JsonObject{{"name", "Slope"},
                 {"variables", JsonArray{JsonObject{{"name", "Raster"}, {"isDataset", true}, {"value", anns.Text()}}}}}
          .ToString());
  const auto generate = [](const std::string& raster_function) {
    return JsonArray{
        JsonObject{{"name", "GenerateRaster"},
                   {"parameters", JsonObject{{"rasterFunction", raster_function}, {"outputName", "made"}}}}}
        .ToString();
  };
  const struct {
    const char* what;
    std::string tasks;
  } refused[] = {
      {"a list of ann's raster", list_file("anns.json", flow_of(anns, "taken").ToString())},
      {"a list of a private file", list_file("private.json", flow_of(secret, "taken").ToString())},
      {"a template file of ann's raster", generate(template_file)},
      {"a template of ann's raster",
       generate("<RasterFunctionTemplate><Raster>" + anns.Text() + "</Raster></RasterFunctionTemplate>")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const Response answer = submit(c.tasks, bob);
    EXPECT_EQ(answer.status_code, 403) << answer.data;
    EXPECT_THAT(answer.data, HasSubstr("in_tasks names a file outside the server's data folders, or another user's"));
  }
  // Nor does the task list that a toolbox of bob's gives by default, beside it where its service was unpacked.
  const FileSystemPath toolbox = input / "bobs_tools/tools.tbx";
  ASSERT_OK(toolbox.Parent().CreateDirectories());
  ASSERT_OK((toolbox.Parent() / "tasks.json").Write(flow_of(anns, "taken").ToString()));
  ASSERT_OK(WriteToolboxFile(toolbox, {.name = "Tools",
                                       .tools = {{.name = "RunTasks",
                                                  .stock_tool = "ExecuteRasterAnalysisTasks",
                                                  .defaults = JsonObject{{"in_tasks", "tasks.json"}}}}}));
  const std::string tools = server.CreateService(
      "BobsTools", "GPServer", {{"owner", "bob"}, {"properties", JsonObject{{"Toolbox", toolbox.Text()}}}});
  const Response by_default = CallPost(tools + "/RunTasks/submitJob", bob);
  EXPECT_EQ(by_default.status_code, 403) << by_default.data;
  EXPECT_FALSE((input / "rasterstore/bob").Exists());
  const Response anns_own = submit(refused[0].tasks, ann);
  ASSERT_EQ(anns_own.status_code, 200) << anns_own.data;
  EXPECT_EQ(WaitForJob(url + "/jobs/" + BodyOf(anns_own)["jobId"].Text(), ann), "kelmJobSucceeded");

  // Bob's list of his own raster runs, also when its file is gone before the job runs.
  const std::string bobs = list_file("bobs.json", flow_of(own, "kept").ToString());
  const Response taken = submit(bobs, bob);
  ASSERT_EQ(taken.status_code, 200) << taken.data;
  ASSERT_OK(FileSystemPath(bobs).Delete());
  EXPECT_EQ(WaitForJob(url + "/jobs/" + BodyOf(taken)["jobId"].Text(), bob), "kelmJobSucceeded");
  EXPECT_TRUE((input / "rasterstore/bob/kept.tif").IsFile());
}

// What a job reads beyond its texts is held to its user's folders wherever it stands: a path inside texts nested more
// deeply than any reader goes is refused, not let through unread; the defaults of bob's own toolbox may not name ann's
// raster or a private file, though his own file runs; and a template file that bob rewrites after his job was taken
// is not what the job reads.
TEST(SystemServicesForUsers, NoDepthDefaultOrLaterRewriteLetsAJobReadAnothersFile) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer";
  const FileSystemPath input = server.Root() / "directories/tolvarinput";
  const FileSystemPath anns = HeightsIn(input / "rasterstore/ann");
  const FileSystemPath own = HeightsIn(input / "shared");
  const FileSystemPath secret = TestFolder() / "private/secret.json";
  ASSERT_OK(secret.Parent().CreateDirectories());
  ASSERT_OK(secret.Write(R"({"secret": true})", 0600));

  // XML within the text of XML, escaped, grows only a little with each step, so a request may nest it deeply.
  std::string nested = anns.Text();
  for (int depth = 0; depth < 60; ++depth) {
    nested = "<a>" + ReplaceAll(ReplaceAll(nested, "&", "&amp;"), "<", "&lt;") + "</a>";
  }
  const Response deep =
      CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", bob, {{"in_tasks", "[]"}, {"context", nested}});
  EXPECT_EQ(deep.status_code, 403) << deep.data;
  EXPECT_THAT(deep.data, HasSubstr("The context names a file outside"));

  const FileSystemPath toolbox = input / "bobs_tools/tools.tbx";
  ASSERT_OK(toolbox.Parent().CreateDirectories());
  ASSERT_OK(WriteToolboxFile(
      toolbox,
      {.name = "Tools",
       .tools = {{.name = "Anns", .stock_tool = "AvailableFonts", .defaults = JsonObject{{"in_file", anns.Text()}}},
                 {.name = "Secret", .stock_tool = "AvailableFonts", .defaults = JsonObject{{"in_file", secret.Text()}}},
                 {.name = "Own", .stock_tool = "AvailableFonts", .defaults = JsonObject{{"in_file", own.Text()}}}}}));
  const std::string tools = server.CreateService(
      "BobsTools", "GPServer", {{"owner", "bob"}, {"properties", JsonObject{{"Toolbox", toolbox.Text()}}}});
  for (const char* task : {"Anns", "Secret"}) {
    const Response refused = CallPost(tools + "/" + task + "/submitJob", bob);
    EXPECT_EQ(refused.status_code, 403) << task << ": " << refused.data;
    EXPECT_THAT(refused.data, HasSubstr("default in_file")) << task;
  }
  const Response owns = CallPost(tools + "/Own/submitJob", bob);
  EXPECT_EQ(owns.status_code, 200) << owns.data;

  const auto template_of = [](const FileSystemPath& raster, const std::string& function) {
    return JsonObject{
        {"name", function},
        {"variables", JsonArray{JsonObject{{"name", "Raster"}, {"isDataset", true}, {"value", raster.Text()}}}}}
        .ToString();
  };
  const FileSystemPath template_file = input / "lists/template.json";
  ASSERT_OK(template_file.Parent().CreateDirectories());
  ASSERT_OK(template_file.Write(template_of(own, "Slope")));
  const JsonArray tasks{
      JsonObject{{"name", "GenerateRaster"},
                 {"parameters", JsonObject{{"rasterFunction", template_file.Text()}, {"outputName", "made"}}}}};
  const Response taken = CallPost(url + "/ExecuteRasterAnalysisTasks/submitJob", bob, {{"in_tasks", tasks.ToString()}});
  ASSERT_EQ(taken.status_code, 200) << taken.data;
  // What bob writes there now would read ann's raster through a function that no tool knows.
  ASSERT_OK(template_file.Write(template_of(anns, "NoSuchFunction")));
  EXPECT_EQ(WaitForJob(url + "/jobs/" + BodyOf(taken)["jobId"].Text(), bob), "kelmJobSucceeded");
  EXPECT_TRUE((input / "rasterstore/bob/made.tif").IsFile());
}

// A task list of one task whose parameters are `values`.
std::string TaskListOf(const std::vector<std::string>& values) {
  return R"([{"name": "NoSuchTool", "parameters": {"inRasters": [)" + Join(values, ",") + "]}}]";
}

// The paths of a large request are checked in time that grows with its length alone, as its JSON is read: the disk is
// looked at once for each folder that its texts lead into, not for each text.
TEST(SystemServicesForUsers, TheInputsOfALargeRequestAreCheckedQuickly) {
  const TestServer server;
  const std::string bob = server.CreateUser("bob");
  const std::string url = server.RestUrl() + "/services/System/RasterAnalysis/GPServer/ExecuteRasterAnalysisTasks";
  const auto seconds_to_submit = [&](const std::vector<std::string>& values) {
    const Stopwatch watch;
    const Response submitted = CallPost(url + "/submitJob", bob, {{"in_tasks", TaskListOf(values)}});
    EXPECT_EQ(submitted.status_code, 200) << submitted.data.substr(0, 300);
    return ToSeconds(watch.Elapsed());
  };
  // Numbers are no paths: what reading a request of that length takes.
  std::vector<std::string> names, numbers;
  for (int i = 0; i < 300'000; ++i) {
    names.push_back(fmt::format("\"raster_{:06}.tif\"", i));
    numbers.push_back(fmt::format("{}", 1'000'000'000'000'000 + i));
  }
  const double read = seconds_to_submit(numbers);
  EXPECT_LT(seconds_to_submit(names), 3 * read + 1) << read;

  // A folder of many files is listed once, not for each path into it.
  const FileSystemPath many = server.Root() / "directories/tolvarinput/many";
  ASSERT_OK(many.CreateDirectories());
  std::vector<std::string> missing;
  for (int i = 0; i < 2'000; ++i) ASSERT_OK((many / fmt::format("file_{}.tif", i)).Write(""));
  for (int i = 0; i < 20'000; ++i) missing.push_back(fmt::format("\"{}/missing_{}.tif\"", many.Text(), i));
  EXPECT_LT(seconds_to_submit(missing), ToSeconds(SlowBuildBound(std::chrono::seconds(5))));
}

}  // namespace
}  // namespace zandrel

namespace zandrel::server {
namespace {

// The process's folder while it lives.
class WorkingFolder {
 public:
  explicit WorkingFolder(const FileSystemPath& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder.Text());
  }
  ~WorkingFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// A relative path is read from the server's folder: it is refused when it names something there outside the data
// folders, and passes as a plain text otherwise.
TEST(InputPaths, RefuseARelativePathToTheServersOwnFiles) {
  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK(data.CreateDirectories());
  WriteTestFile("password", "secret");
  WriteTestFile("data/dem.tif", "cells");
  const WorkingFolder here(TestFolder());
  const struct {
    const char* value;
    bool allowed;
  } cases[] = {{"password", false},
               {"./password", false},
               {"data/dem.tif", true},
               {"data/../password", false},
               {"no such file", true},
               {"http://h/x?a=b", true},
               // A path behind a reader's prefix is a path.
               {"GTIFF_DIR:1:/etc/passwd", false},
               {"NETCDF:\"/etc/passwd\":v", false},
               {"GTIFF_DIR:1:/vsicurl/file:///etc/passwd", false},
               {"GTIFF_DIR:1:password", false},
               {"NETCDF:\"./password\":v", false},
               {"GTIFF_DIR:1:data/dem.tif", true},
               {"//etc/passwd", false},
               {"/./etc/passwd", false},
               {"FILE:/etc/passwd", false},
               {"file://localhost/etc/passwd", false},
               {"/vsizip//etc/passwd", false},
               {"time 12:30", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    JobOrder order;
    order.named_inputs.Set(
        "in_tasks",
        JsonArray{JsonObject{{"name", "Sample"}, {"parameters", JsonObject{{"inRasters", c.value}}}}}.ToString());
    const HRESULT hr = CheckInputPaths(order, {.open = {data.Absolute()}});
    EXPECT_EQ(hr, c.allowed ? S_OK : E_ACCESSDENIED);
  }
  // Doubled slashes and "." steps in a path into a data folder are still that path.
  const std::string dem = (data / "dem.tif").Absolute().Text();
  for (const std::string& value :
       {"GTIFF_DIR:1:" + dem, "/" + dem, data.Absolute().Text() + "//./dem.tif", "file://" + dem}) {
    SCOPED_TRACE(value);
    JobOrder order;
    order.named_inputs.Set("in_raster", value);
    EXPECT_OK(CheckInputPaths(order, {.open = {data.Absolute()}}));
  }
}

// A task list file is read once, from the open file, where that lies: a link that bob stands in for his own file once
// its name has passed leads the open file out of the data folders, and is refused as the name would have been, while
// one that leads to another of his files is read. A file that holds no document would be read by the tool when the
// job runs, unchecked, and is refused at once.
TEST(InputPaths, ReadATaskListFileFromWhereTheOpenFileLies) {
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath secret =
      WriteTestFile("private/tasks.json", R"([{"name": "Slope", "parameters": {"pin": 4712}}])");
  const FileSystemPath other = WriteTestFile("data/bob/other.json", R"([{"name":"Slope","parameters":{}}])");
  const FileSystemPath notes = WriteTestFile("data/bob/notes.txt", "Slope, then Aspect");
  const FileSystemPath bobs = TestFolder() / "data/bob/tasks.json";
  const struct {
    const char* what;
    FileSystemPath named;
    std::optional<FileSystemPath> swapped_for;
    HRESULT expected;
    std::string tasks;  // What the tool is given.
  } cases[] = {
      {"a link to a private file", bobs, secret, E_ACCESSDENIED, bobs.Text()},
      {"a link to another of bob's files", bobs, other, S_OK, R"([{"name":"Slope","parameters":{}}])"},
      {"no link", bobs, std::nullopt, S_OK, "[]"},
      {"a file of no document", notes, std::nullopt, E_INVALIDARG, notes.Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IgnoreFailure(bobs.Delete());
    ASSERT_OK(bobs.Write("[]"));
    bool swapped = false;
    // Asked about the name when the check has passed it, and before the file is opened.
    const auto is_others = [&](const FileSystemPath& path) {
      if (c.swapped_for && !swapped && path.Text() == bobs.Text()) {
        swapped = true;
        EXPECT_OK(bobs.Delete());
        EXPECT_EQ(symlink(c.swapped_for->Text().c_str(), bobs.Text().c_str()), 0);
      }
      return false;
    };
    JobOrder order{.task = {.name = "ExecuteRasterAnalysisTasks"}};
    order.named_inputs.Set("in_tasks", c.named.Text());
    const HRESULT hr = CheckInputPaths(order, {.open = {data.Absolute()}, .is_others = is_others});
    EXPECT_EQ(hr, c.expected) << GetErrorDescription();
    EXPECT_EQ(swapped, c.swapped_for.has_value());
    if (FAILED(hr)) EXPECT_THAT(GetErrorDescription(), HasSubstr("The in_tasks names a file")) << ToString(hr);
    EXPECT_EQ(order.named_inputs["in_tasks"].Text(), c.tasks);
  }
}

// A pipe that bob stands in for his task list once its name has passed is no file to read: the check answers at once,
// where an open of the pipe would wait for a writer that never comes, and the job's request with it.
TEST(InputPaths, AnswerAtOnceWhenAPipeIsSwappedInForATaskListFile) {
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath bobs = WriteTestFile("data/bob/tasks.json", "[]");
  bool swapped = false;
  const auto is_others = [&](const FileSystemPath& path) {
    if (!swapped && path.Text() == bobs.Text()) {
      swapped = true;
      EXPECT_OK(bobs.Delete());
      EXPECT_EQ(mkfifo(bobs.Text().c_str(), 0600), 0);
    }
    return false;
  };
  JobOrder order{.task = {.name = "ExecuteRasterAnalysisTasks"}};
  order.named_inputs.Set("in_tasks", bobs.Text());
  std::future<HRESULT> checked = std::async(
      std::launch::async, [&] { return CheckInputPaths(order, {.open = {data.Absolute()}, .is_others = is_others}); });
  const bool answered = checked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // Lets the waiting open go on, so that the test ends.
    const int writer = open(bobs.Text().c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
  }
  const HRESULT hr = checked.get();
  EXPECT_TRUE(answered) << "the check waited on the pipe";
  EXPECT_TRUE(swapped);
  EXPECT_TRUE(FAILED(hr)) << ToString(hr);
}

// A pipe, a socket or a device in a data folder is no input, as a task list nor anywhere in one: reading it would wait
// for a writer, and what it gave would not be what was checked.
TEST(InputPaths, RefuseAPathThatNamesNeitherAFileNorAFolder) {
  const FileSystemPath data = TestFolder() / "data";
  ASSERT_OK((data / "bob").CreateDirectories());
  const FileSystemPath pipe = data / "bob/tasks.json";
  ASSERT_EQ(mkfifo(pipe.Text().c_str(), 0600), 0);
  const std::string task =
      JsonArray{JsonObject{{"name", "Slope"}, {"parameters", JsonObject{{"inRaster", pipe.Text()}}}}}.ToString();
  for (const std::string& tasks : {pipe.Text(), task, std::string("/dev/null")}) {
    SCOPED_TRACE(tasks);
    JobOrder order{.task = {.name = "ExecuteRasterAnalysisTasks"}};
    order.named_inputs.Set("in_tasks", tasks);
    const HRESULT hr = CheckInputPaths(order, {.open = {data.Absolute(), FileSystemPath("/dev")}});
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("The in_tasks names something that is neither a file nor a folder."));
  }
  // The folder itself, and a file in it, stay inputs.
  for (const FileSystemPath& named : {data / "bob", WriteTestFile("data/bob/dem.tif", "cells")}) {
    JobOrder order;
    order.named_inputs.Set("in_raster", named.Text());
    EXPECT_OK(CheckInputPaths(order, {.open = {data.Absolute()}}));
  }
}

// A client on another machine, or one whose process the server cannot see, is taken as lost like any other: its mark
// of a folder that it never made then stands in no other job's way for good, though no end of its process is seen.
class MarksOfLostClients : public JobMarks {
 protected:
  MarksOfLostClients() : JobMarks({{"workerHeartbeatSeconds", 1}}) {}
};

TEST_F(MarksOfLostClients, AMarkOfAClientWhoseProcessIsUnknownDoesNotStandForEver) {
  // A process ID that names no process here, as a client's own on another machine may.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const FileSystemPath folder = Input() / "Wanted.MapServer";
  std::string lost;
  int beat = 0;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishServiceDefinition", lost, beat, gone));
  ASSERT_OK(As(lost, [&] { return server_.Admin().MarkInputFolderInMaking(folder.Text()); }));
  const FileSystemPath probe = Input() / "Probe.MapServer";
  ASSERT_TRUE(Eventually([&] {
    return As(lost, [&] { return server_.Admin().MarkInputFolderInMaking(probe.Text()); }) == E_FILENOTFOUND;
  })) << server_.Log();
  std::string other;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishServiceDefinition", other, beat));
  const bool marked = Eventually([&] {
    EXPECT_OK(server_.Admin().BeatClientRun(other));
    return SUCCEEDED(As(other, [&] { return server_.Admin().MarkInputFolderInMaking(folder.Text()); }));
  });
  EXPECT_TRUE(marked) << GetErrorDescription();
  EXPECT_OK(server_.Admin().CloseClientRun(other, true));
}

}  // namespace
}  // namespace zandrel::server
