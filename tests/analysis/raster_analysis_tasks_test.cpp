#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "analysis/rasteranalysis/execute_raster_analysis_tasks.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The values that the runs of the echo tool saw, in order.
std::vector<std::string>& EchoRuns() {
  static std::vector<std::string> runs;
  return runs;
}

// A task tool of the tests: it answers its "value" as "out", and ends as its "answer" says: "ok" is S_OK, "false"
// S_FALSE and "fail" a failure.
class EchoTask final : public GPFunctionBase {
 public:
  EchoTask() : GPFunctionBase("EchoTask", "Echo a value", GUID{}) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    *object = nullptr;
    return OfferInterface<IUnknown>(this, iid, object) || OfferInterface<IGPFunction>(this, iid, object)
               ? S_OK
               : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) override {
    parameters = NewArray();
    parameters->Add(NewGPParameter({"value", "Value"}, NewGPValue(GPDataType::kString)).Get());
    parameters->Add(NewGPParameter({"answer", "Answer"}, NewGPValue(GPDataType::kString)).Get());
    parameters->Add(NewGPParameter({.name = "out",
                                    .display_name = "Out",
                                    .direction = GPDirection::kOutput,
                                    .kind = GPParameterKind::kDerived},
                                   NewGPValue(GPDataType::kString))
                        .Get());
    return S_OK;
  }
  HRESULT Execute(IArray& values, ITrackCancel*, IGPEnvironmentManager& env, IGPMessages& messages) override {
    const std::string value = GetTextValue(values, 0);
    EchoRuns().push_back(value);
    messages.AddMessage("echo " + value + " in " + env.Get("cellSize"));
    SetValue(values, 2, value);
    const std::string answer = GetTextValue(values, 1);
    if (answer == "fail") return CheckForErrors(Fail(E_FAIL, "The echo of {} failed.", value), messages);
    return answer == "false" ? S_FALSE : S_OK;
  }

 private:
  std::atomic<uint32_t> references_ = 1;
};

class RasterAnalysisTasks : public testing::Test {
 protected:
  void SetUp() override {
    AddStockTool("EchoTask", [] { return ComPtr<IGPFunction>::Adopt(new EchoTask); });
    EchoRuns().clear();
    const FileSystemPath toolbox = WriteTestFile(
        "Services/RasterAnalysisTools.tbx",
        R"({"name": "RasterAnalysisTools", "tools": [{"name": "Echo_rasteranalytics", "stockTool": "EchoTask",
            "parameters": ["value", "answer", "out"], "defaults": {"answer": "ok"}}]})");
    ASSERT_OK(toolboxes_.AddToolbox(toolbox));
    environment_->Set("cellSize", "30");
  }

  HRESULT RunTasks(const std::string& text) {
    messages_ = NewGPMessages();
    ClearErrorInfo();
    return RunRasterAnalysisTasks(toolboxes_, text, nullptr, *environment_, *messages_, results_);
  }

  std::string Messages() const {
    std::string text;
    for (const GPMessage& message : messages_->All()) text += message.text + "\n";
    return text + GetErrorDescription();
  }

  ToolboxSet toolboxes_;
  ComPtr<IGPEnvironmentManager> environment_ = NewGPEnvironment();
  ComPtr<IGPMessages> messages_ = NewGPMessages();
  std::string results_;
};

std::string Echo(std::string_view value, std::string_view answer = "ok", std::string_view name = "Echo") {
  return fmt::format(R"({{"name": "{}", "parameters": {{"value": "{}", "answer": "{}"}}}})", name, value, answer);
}

// A run that answers S_FALSE ends the batch without failing it: its result is the last, and later tasks do not run.
TEST_F(RasterAnalysisTasks, ARunThatAnswersSFalseEndsTheBatchAndItSucceeds) {
  ASSERT_EQ(RunTasks("[" + Echo("a") + "," + Echo("b", "false", "Echo_rasteranalytics") + "," + Echo("c") + "]"), S_OK);
  EXPECT_THAT(EchoRuns(), ElementsAre("a", "b"));
  EXPECT_EQ(results_, R"([{"out":"a"},{"out":"b"}])");
  // Each task runs in the batch's settings, and tells its messages to the batch.
  EXPECT_THAT(Messages(), HasSubstr("echo b in 30"));
}

TEST_F(RasterAnalysisTasks, AFailingTaskEndsTheBatchWithTheResultsSoFar) {
  EXPECT_EQ(RunTasks("[" + Echo("a") + "," + Echo("b", "fail") + "," + Echo("c") + "]"), E_FAIL);
  EXPECT_THAT(EchoRuns(), ElementsAre("a", "b"));
  EXPECT_EQ(results_, R"([{"out":"a"},{"out":"b"}])");
  EXPECT_THAT(Messages(), HasSubstr("The echo of b failed."));
}

// Every task is checked before the first one runs, so a bad one anywhere runs none.
TEST_F(RasterAnalysisTasks, RefusesABadListAndRunsNoTaskOfIt) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "empty"},
      {"not json", "not JSON"},
      {R"({"name": "Echo"})", "JSON array"},
      {"[" + Echo("a") + ", 3]", "Task 2 of the list is not a JSON object"},
      {"[" + Echo("a") + R"(, {"name": "Echo"}])", "Missing the Task/Tool parameters"},
      {"[" + Echo("a") + R"(, {"name": "", "parameters": {}}])", "Missing the Task/Tool name"},
      {"[" + Echo("a") + R"(, {"parameters": {}}])", "Missing the Task/Tool name"},
      {"[" + Echo("a") + R"(, {"name": "ExportService", "parameters": {}}])", "Bad Task/Tool name: ExportService"},
      {"[" + Echo("a") + R"(, {"name": "Echo", "parameters": {"colour": "red"}}])", "no parameter 'colour'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(FAILED(RunTasks(c.text)));
    EXPECT_THAT(Messages(), HasSubstr(c.message));
    EXPECT_THAT(EchoRuns(), ::testing::IsEmpty());
    EXPECT_EQ(results_, "");
  }
}

TEST_F(RasterAnalysisTasks, ReadsTheListFromAFileWhateverItsExtensionAndRunsAnEmptyOne) {
  ASSERT_OK(RunTasks(WriteTestFile("tasks.txt", "[" + Echo("from a file") + "]").Text()));
  EXPECT_THAT(EchoRuns(), ElementsAre("from a file"));
  ASSERT_OK(RunTasks("[]"));
  EXPECT_EQ(results_, "[]");
}

// A pipe is no file: its path is taken as the list's text, at once, whether or not anyone writes to it. In a server's
// job no list or template is read from a path: the job runs the texts that its submit read and checked.
TEST_F(RasterAnalysisTasks, ReadNoListFromAPipeNorFromAnyPathInAServersJob) {
  const FileSystemPath pipe = TestFolder() / "tasks.pipe";
  ASSERT_EQ(mkfifo(pipe.Text().c_str(), 0600), 0);
  std::string pipe_messages;
  std::future<HRESULT> ran = std::async(std::launch::async, [&] {
    const HRESULT hr = RunTasks(pipe.Text());
    pipe_messages = Messages();
    return hr;
  });
  const bool answered = ran.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    const int writer = open(pipe.Text().c_str(), O_WRONLY);
    if (writer >= 0) close(writer);
  }
  EXPECT_TRUE(answered) << "the tool waited on the pipe";
  EXPECT_TRUE(FAILED(ran.get()));
  EXPECT_THAT(pipe_messages, HasSubstr("not JSON"));

  const FileSystemPath list = WriteTestFile("tasks.json", "[" + Echo("from a file") + "]");
  const FileSystemPath rft = WriteTestFile("template.rft.xml", "<RasterFunction/>");
  // A run that acts as the server would reads the user's own files.
  SetServerEnvironment(ServerEnvironment{.job_id = "j1"});
  EXPECT_OK(RunTasks(list.Text()));
  EXPECT_EQ(EchoRuns().size(), 1U);
  EchoRuns().clear();
  ServerEnvironment job{.job_id = "j1"};
  job.properties.Set(ServerProperty::kServerJob, true);
  SetServerEnvironment(job);
  const HRESULT from_file = RunTasks(list.Text());
  const std::string file_messages = Messages();
  const HRESULT from_template =
      RunTasks(R"([{"name": "Echo", "parameters": {"value": "v", "rasterFunction": ")" + rft.Text() + R"("}}])");
  const std::string template_messages = Messages();
  SetServerEnvironment(std::nullopt);
  EXPECT_TRUE(FAILED(from_file));
  EXPECT_THAT(file_messages, HasSubstr("not JSON"));
  EXPECT_EQ(from_template, E_INVALIDARG);
  EXPECT_THAT(template_messages, HasSubstr("a server's job reads none from a path"));
  EXPECT_THAT(EchoRuns(), ::testing::IsEmpty());
}

// The tool itself opens only the shipped toolboxes: a tool of the library outside them is a bad name.
TEST(RasterAnalysisTasksTool, OpensOnlyToolsOfTheRasterAnalysisToolboxes) {
  for (const char* name : {"ExportService", "EstimateRasterAnalysisCost", "EchoTask"}) {
    ToolRun run(MakeComObject<GPExecuteRasterAnalysisTasks>(nullptr));
    ASSERT_OK(run.Set("in_tasks", fmt::format(R"([{{"name": "{}", "parameters": {{}}}}])", name)));
    EXPECT_EQ(run.Execute(), E_INVALIDARG) << name;
    const std::vector<GPMessage> messages = run.Messages().All();
    EXPECT_TRUE(std::ranges::any_of(messages, [&](const GPMessage& message) {
      return message.IsError() && Contains(message.text, std::string("Bad Task/Tool name: ") + name);
    })) << name;
  }
}

}  // namespace
}  // namespace zandrel
