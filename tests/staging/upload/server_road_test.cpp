#include "staging/upload/server_road.h"

#include <thread>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "portal/archive/archive_writer.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using Answer = ScriptedServer::Answer;
using Request = ScriptedServer::Request;

constexpr char kTools[] = "/x/rest/services/System/PublishingTools/GPServer";
constexpr char kExecute[] = "/x/rest/services/System/PublishingTools/GPServer/PublishServiceDefinition/execute";

// A server whose publishing service runs its tasks within the request, each call taking `call_time`.
class SynchronousServer {
 public:
  explicit SynchronousServer(std::chrono::milliseconds call_time) {
    server.On("/x/admin/generateToken", [](const Request&) {
      return Answer{JsonObject{{"token", "t"}, {"expires", UtcNow() + 600'000}}.ToString()};
    });
    server.On("/x/admin", R"({"currentVersion": 11, "isAdministrator": true})");
    server.On("/x/admin/uploads/upload", R"({"itemID": "u1"})");
    server.On(kTools, R"({"executionType": "kelmExecutionTypeSynchronous", "tasks": ["PublishServiceDefinition"]})");
    server.On(kExecute, [call_time, this](const Request&) {
      std::this_thread::sleep_for(call_time);
      if (fails) return Answer{R"({"error": {"code": 500, "message": "No such upload."}})", 500};
      return Answer{JsonObject{{"results", JsonArray{Result("out_soap_svc_url", "http://h/soap"),
                                                     Result("out_rest_svc_url", "http://h/rest")}}}
                        .ToString()};
    });
  }

  static JsonObject Result(const char* name, const char* value) {
    return {{"paramName", name}, {"dataType", "string"}, {"value", value}};
  }

  FileSystemPath WriteConnectionFile() const {
    const JsonObject file{{"adminUrl", server.Url("/x/admin")}, {"username", "admin"}, {"password", "p"}};
    return WriteTestFile("sync/connection.json", file.ToString());
  }

  ServerConnection Connect() const {
    ServerConnectionName name;
    ServerConnection connection;
    EXPECT_OK(ServerConnectionName::FromFile(WriteConnectionFile(), name));
    EXPECT_OK(ServerConnection::Open(name, connection));
    return connection;
  }

  ScriptedServer server;
  bool fails = false;
};

FileSystemPath WriteMapDefinition(
    ServiceManifest manifest = ServiceDraft::Create("Town", "", "MapServer", ServerType::kServer).Manifest()) {
  manifest.kind = ManifestKind::kStaged;
  const FileSystemPath root = TestFolder() / "staged";
  EXPECT_OK(root.CreateDirectories());
  EXPECT_OK(WriteServiceDefinitionFiles(root, manifest));
  std::vector<FileSystemPath> files;
  EXPECT_OK(root.ListFilesRecursively(files));
  const FileSystemPath sd = TestFolder() / "town.sd";
  kelmSevenZip::C7ZipWriter writer;
  EXPECT_OK(writer.CreateArchive(sd));
  EXPECT_OK(writer.CompressFiles(files, root, kelmSevenZip::ArchiveFormat::k7z));
  return sd;
}

// The road asks the publishing service how it runs, and one that runs tasks at once is called once, with no job.
TEST(ServerRoad, PublishesInOneCallOnAServerWhosePublishingServiceRunsTasksAtOnce) {
  SynchronousServer sync(std::chrono::milliseconds(0));
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  const ComPtr<IGPMessages> messages = NewGPMessages();
  upload::ServerRoad road(definition, *messages, nullptr);
  ASSERT_OK(road.Connect(sync.WriteConnectionFile().Text()));
  upload::PublishedUrls urls;
  ASSERT_OK(road.Publish(sd, urls));
  EXPECT_EQ(urls.soap, "http://h/soap");
  EXPECT_EQ(urls.rest, "http://h/rest");
  const std::vector<Request> calls = sync.server.Requests(kExecute);
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].parameters.at("inputs"), R"(["u1","","{\"buildInitialCache\":false}"])");
  EXPECT_TRUE(sync.server.Requests(std::string(kTools) + "/PublishServiceDefinition/submitJob").empty());

  // A failed call says so, and the upload is left to the server, which may still be publishing from it.
  sync.fails = true;
  EXPECT_TRUE(FAILED(road.Publish(sd, urls)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("ERROR: execution of publish job failed on the server."));
  EXPECT_TRUE(sync.server.Requests("/x/admin/uploads/u1/delete").empty());
}

// The sharing log tells a server without a portal, whose portal URL is missing or says that there is none, by codes of
// its own, at the start and at the end; a failed publishing call is logged as the job's failure.
TEST(ServerRoad, LogsTheStartAndTheEndByWhetherTheServerHasAPortal) {
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  const struct {
    const char* admin;
    const char* start;
    const char* end;
  } cases[] = {
      {R"({"isAdministrator": true})", "Publishing the service on a server without a portal.",
       "The service is published on a server without a portal."},
      {R"({"isAdministrator": true, "portalUrl": "NoPortalConnection"})",
       "Publishing the service on a server without a portal.",
       "The service is published on a server without a portal."},
      {R"({"isAdministrator": true, "portalUrl": "http://h/portal"})",
       "Publishing the service on the server of the portal.", "The service is published on the server of the portal."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.admin);
    SynchronousServer sync(std::chrono::milliseconds(0));
    sync.server.On("/x/admin", c.admin);
    const FileSystemPath log_of = TestFolder() / "logged" / "town.sd";
    IgnoreFailure(FileSystemPath(log_of.Text() + ".log").Delete());
    upload::UploadLog log;
    log.Open(log_of, "");
    const ComPtr<IGPMessages> messages = NewGPMessages();
    upload::ServerRoad road(definition, *messages, nullptr);
    road.SetLog(log);
    ASSERT_OK(road.Connect(sync.WriteConnectionFile().Text()));
    upload::PublishedUrls urls;
    ASSERT_OK(road.Publish(sd, urls));
    sync.fails = true;
    EXPECT_TRUE(FAILED(road.Publish(sd, urls)));
    std::vector<std::string> entries;
    for (const std::string& line : DelimitedList(ReadTestFile(FileSystemPath(log_of.Text() + ".log")), '\n')) {
      JsonObject entry;
      if (!line.empty() && SUCCEEDED(JsonObject::Parse(line, entry))) {
        entries.push_back(entry["type"].ToString() + " " + entry["message"].Text());
      }
    }
    ASSERT_EQ(entries.size(), 4U);
    EXPECT_EQ(entries[0], std::string("1 ") + c.start);
    EXPECT_EQ(entries[1], std::string("1 ") + c.end);
    EXPECT_EQ(entries[2], std::string("1 ") + c.start);
    EXPECT_THAT(entries[3], ::testing::StartsWith("4 The server's publishing job failed."));
  }
}

// The job's URLs come from its outputs by name: a result of one value leaves both empty, and an answer with no results
// is said to be one.
TEST(ServerRoad, TakesTheUrlsThatAFinishedJobReturnsAndSaysWhenItReturnsNoResults) {
  SynchronousServer scripted(std::chrono::milliseconds(0));
  scripted.server.On(kTools, R"({"executionType": "kelmExecutionTypeAsynchronous"})");
  scripted.server.On(std::string(kTools) + "/PublishServiceDefinition/submitJob", R"({"jobId": "j1"})");
  scripted.server.On(std::string(kTools) + "/jobs/j1/status", R"({"status": "kelmJobSucceeded"})");
  scripted.server.On(std::string(kTools) + "/jobs/j1", R"({"messages": []})");
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  const JsonObject soap = SynchronousServer::Result("out_soap_svc_url", "http://h/soap");
  const JsonObject rest = SynchronousServer::Result("out_rest_svc_url", "http://h/rest");
  const struct {
    const char* what;
    JsonObject answer;
    HRESULT hr;
    const char* rest_url;
  } cases[] = {
      {"both", {{"results", JsonArray{rest, soap}}}, S_OK, "http://h/rest"},
      {"one", {{"results", JsonArray{rest}}}, S_OK, ""},
      {"none", {}, E_UNEXPECTED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scripted.server.On(std::string(kTools) + "/jobs/j1/results", c.answer.ToString());
    const ComPtr<IGPMessages> messages = NewGPMessages();
    upload::ServerRoad road(definition, *messages, nullptr);
    ASSERT_OK(road.Connect(scripted.WriteConnectionFile().Text()));
    upload::PublishedUrls urls;
    EXPECT_EQ(road.Publish(sd, urls), c.hr);
    EXPECT_EQ(urls.rest, c.rest_url);
    if (FAILED(c.hr)) {
      EXPECT_THAT(GetErrorDescription(), HasSubstr("ERROR: server's publishing job didn't return a result object."));
    }
  }
}

// A server that stops answering before the upload is logged as one whose uploads cannot be reached, not as an upload
// that was sent and failed.
TEST(ServerRoad, LogsThatTheUploadsCannotBeReachedWhenTheServerStopsAnsweringBeforeTheUpload) {
  SynchronousServer sync(std::chrono::milliseconds(0));
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  const ComPtr<IGPMessages> messages = NewGPMessages();
  upload::ServerRoad road(definition, *messages, nullptr);
  upload::UploadLog log;
  log.Open(sd, "");
  road.SetLog(log);
  ASSERT_OK(road.Connect(sync.WriteConnectionFile().Text()));
  sync.server.Stop();
  upload::PublishedUrls urls;
  EXPECT_EQ(road.Publish(sd, urls), E_CANNOTCONNECT);
  const std::string written = ReadTestFile(FileSystemPath(sd.Text() + ".log"));
  EXPECT_THAT(written, HasSubstr("The server's uploads cannot be reached."));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("could not be sent to the server")));
}

// The one call may take as long as the server needs to publish, up to ten minutes, and the service's requests keep
// their own time-out after it, also after a failed call.
TEST(ServerRoad, ASynchronousPublishGetsTenMinutesForTheCallAndThePreviousTimeOutAfterwards) {
  SynchronousServer sync(std::chrono::milliseconds(1500));
  GPServer server;
  ASSERT_OK(GPServer::Open(sync.Connect(), "System/PublishingTools", server));
  server.SetTimeout(Duration(1000));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    sync.fails = fails;
    upload::PublishedUrls urls;
    const HRESULT hr = upload::RunPublishJobSync(server, "u1", urls);
    EXPECT_EQ(SUCCEEDED(hr), !fails) << GetErrorDescription();
    EXPECT_EQ(urls.rest, fails ? "" : "http://h/rest");
    EXPECT_EQ(server.Timeout(), Duration(1000));
  }
}

// A server that runs jobs, whose job "j1" has succeeded once `failures` reads of its status have failed.
void RunJobs(SynchronousServer& scripted, int failures = 0) {
  const std::string job = std::string(kTools) + "/jobs/j1";
  scripted.server.On(kTools, R"({"executionType": "kelmExecutionTypeAsynchronous"})");
  scripted.server.On(std::string(kTools) + "/PublishServiceDefinition/submitJob", R"({"jobId": "j1"})");
  scripted.server.On(job, R"({"messages": []})");
  auto failed = std::make_shared<int>(0);
  scripted.server.On(job + "/status", [=](const Request&) {
    if ((*failed)++ < failures) return Answer{R"({"error": {"code": 500, "message": "Busy."}})", 500};
    return Answer{R"({"status": "kelmJobSucceeded"})"};
  });
  const JsonArray results{SynchronousServer::Result("out_soap_svc_url", "http://h/soap"),
                          SynchronousServer::Result("out_rest_svc_url", "http://h/rest")};
  scripted.server.On(job + "/results", JsonObject{{"results", results}}.ToString());
  scripted.server.On(job + "/cancel", "{}");
}

// A cancel is the job's only while it runs: one that comes as the job ends leaves the published service to the run,
// which says so, where a cancel of the finished job would report a failure with the service standing.
TEST(ServerRoad, ACancelStopsTheJobOnlyWhileItRuns) {
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  const std::string job = std::string(kTools) + "/jobs/j1";
  for (const char* status : {"kelmJobSucceeded", "kelmJobExecuting"}) {
    SCOPED_TRACE(status);
    SynchronousServer scripted(std::chrono::milliseconds(0));
    const ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
    RunJobs(scripted);
    // The user cancels while the status is asked for.
    scripted.server.On(job + "/status", [&](const Request&) {
      cancel->Cancel();
      return Answer{JsonObject{{"status", status}}.ToString()};
    });
    const ComPtr<IGPMessages> messages = NewGPMessages();
    upload::ServerRoad road(definition, *messages, cancel.Get());
    ASSERT_OK(road.Connect(scripted.WriteConnectionFile().Text()));
    upload::PublishedUrls urls;
    const HRESULT hr = road.Publish(sd, urls);
    const bool ended = std::string_view(status) == "kelmJobSucceeded";
    EXPECT_EQ(hr, ended ? S_OK : E_FAIL) << GetErrorDescription();
    EXPECT_EQ(urls.rest, ended ? "http://h/rest" : "");
    EXPECT_EQ(scripted.server.Requests(job + "/cancel").size(), ended ? 0U : 1U);
    const std::vector<GPMessage> told = messages->All();
    EXPECT_EQ(std::ranges::any_of(told, [](const GPMessage& message) { return message.code == 571; }), !ended);
  }
}

// A status that cannot be read is asked again two seconds later, ten times in a row; the eleventh gives the job up with
// error 1426, and leaves it to the server.
TEST(ServerRoad, GivesUpAJobWhoseStatusCannotBeReadElevenTimesInARow) {
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  for (const int failures : {10, 11}) {
    SCOPED_TRACE(failures);
    SynchronousServer scripted(std::chrono::milliseconds(0));
    RunJobs(scripted, failures);
    const ComPtr<IGPMessages> messages = NewGPMessages();
    upload::ServerRoad road(definition, *messages, nullptr);
    ASSERT_OK(road.Connect(scripted.WriteConnectionFile().Text()));
    const FakeClock clock;
    upload::PublishedUrls urls;
    const HRESULT hr = road.Publish(sd, urls);
    const std::vector<GPMessage> told = messages->All();
    const bool gave_up = std::ranges::any_of(told, [](const GPMessage& message) { return message.code == 1426; });
    EXPECT_EQ(gave_up, failures > 10);
    EXPECT_EQ(SUCCEEDED(hr), failures <= 10) << GetErrorDescription();
    EXPECT_EQ(urls.rest, failures <= 10 ? "http://h/rest" : "");
    // Two seconds for each failed read, one for the read that answers.
    EXPECT_EQ(clock.Elapsed(), Duration(failures <= 10 ? 2000 * failures + 1000 : 2000 * failures - 1000));
    EXPECT_TRUE(scripted.server.Requests(std::string(kTools) + "/jobs/j1/cancel").empty());
  }
}

// A definition that asks for no URLs gets none, though the job returns them.
TEST(ServerRoad, GivesNoUrlsToADefinitionThatAsksForNone) {
  ServiceDraft draft = ServiceDraft::Create("Town", "", "MapServer", ServerType::kServer);
  draft.Manifest().properties.Set("returnURLsInGPResults", "False");
  const FileSystemPath sd = WriteMapDefinition(draft.Manifest());
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  SynchronousServer scripted(std::chrono::milliseconds(0));
  RunJobs(scripted);
  const ComPtr<IGPMessages> messages = NewGPMessages();
  upload::ServerRoad road(definition, *messages, nullptr);
  ASSERT_OK(road.Connect(scripted.WriteConnectionFile().Text()));
  upload::PublishedUrls urls{.soap = "before", .rest = "before"};
  ASSERT_OK(road.Publish(sd, urls));
  EXPECT_EQ(urls.soap, "before");
  EXPECT_EQ(urls.rest, "before");
}

// A cancel that comes as the upload ends stops the road before the publishing service is asked anything, and the upload
// is taken back.
TEST(ServerRoad, ACancelRightAfterTheUploadStopsBeforeThePublishingServiceIsOpened) {
  const FileSystemPath sd = WriteMapDefinition();
  upload::DefinitionCopy definition;
  ASSERT_OK(definition.Inspect(sd));
  SynchronousServer scripted(std::chrono::milliseconds(0));
  RunJobs(scripted);
  const ComPtr<CancelTracker> cancel = MakeComObject<CancelTracker>();
  scripted.server.On("/x/admin/uploads/upload", [&](const Request&) {
    cancel->Cancel();
    return Answer{R"({"itemID": "u1"})"};
  });
  scripted.server.On("/x/admin/uploads/u1/delete", "{}");
  const ComPtr<IGPMessages> messages = NewGPMessages();
  upload::ServerRoad road(definition, *messages, cancel.Get());
  ASSERT_OK(road.Connect(scripted.WriteConnectionFile().Text()));
  upload::PublishedUrls urls;
  EXPECT_TRUE(FAILED(road.Publish(sd, urls)));
  EXPECT_TRUE(scripted.server.Requests(kTools).empty());
  EXPECT_TRUE(scripted.server.Requests(std::string(kTools) + "/PublishServiceDefinition/submitJob").empty());
  EXPECT_EQ(scripted.server.Requests("/x/admin/uploads/u1/delete").size(), 1U);
}

}  // namespace
}  // namespace zandrel
