#include <csignal>
#include <set>
#include <thread>

#include "platform/client/portal/portal_connection.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geodatabase/workspace.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr int kHeartbeatSeconds = 1;

// The jobs that the tool's client runs left on the server: the killed one failed, saying why, and the others succeeded.
void ExpectOnlyTheKilledRunFailed(const TestServer& server, std::string_view tool, bool server_too) {
  std::vector<FileSystemPath> jobs;
  ASSERT_OK((server.Root() / "directories/tolvarjobs" / (ToLower(tool) + "_gpserver")).List(jobs));
  int failed = 0;
  for (const FileSystemPath& job : jobs) {
    const JobOutcome outcome = server.WaitForJob(job.FileName());
    if (outcome.status == JobStatus::kSucceeded) continue;
    ++failed;
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, ::testing::HasSubstr(server_too ? "The server stopped" : "stopped answering"));
    EXPECT_THAT(outcome.results, ::testing::IsEmpty());
  }
  EXPECT_EQ(failed, 1);
}

// A print that a client runs on the server, killed while it writes its file (or with the server too, which then
// starts again): the job fails, nothing under the print's name is left unless it is whole, and the same print then
// succeeds. The map's many points make an SVG of some megabytes, whose compressing takes long enough to be caught.
class KilledPrints : public ::testing::TestWithParam<bool> {
 protected:
  KilledPrints() : server_({{"workerHeartbeatSeconds", kHeartbeatSeconds}}) { server_.CreateMapService("Town"); }

  // The web map names the server's URL, which changes when the server starts again.
  std::vector<std::string> Arguments() const {
    std::string points;
    for (int i = 0; i < 20'000; ++i) {
      points += fmt::format(R"({}{{"geometry": {{"x": {}, "y": {}}}, "attributes": {{}}}})", i > 0 ? ", " : "",
                            (i * 7919) % 40'000, (i * 104'729) % 20'000);
    }
    const std::string web_map = fmt::format(R"({{
        "mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 40000, "ymax": 20000,
                                    "spatialReference": {{"wkid": 3857}}}}}},
        "exportOptions": {{"outputSize": [2000, 1000], "dpi": 96}},
        "operationalLayers": [{{"title": "Town", "url": "{}"}}, {{"title": "Notes", "featureCollection": {{"layers": [{{
          "layerDefinition": {{"drawingInfo": {{"renderer": {{"type": "simple", "symbol": {{"type": "kelmSMS",
            "style": "kelmSMSCircle", "color": [255, 0, 0], "size": 4}}}}}}}},
          "featureSet": {{"geometryType": "kelmGeometryPoint", "spatialReference": {{"wkid": 3857}},
            "features": [{}]}}}}]}}}}]}})",
                                            server_.RestUrl() + "/services/Town/MapServer", points);
    const FileSystemPath file = TestFolder() / "webmap.json";
    EXPECT_OK(file.Write(web_map));
    return {"Web_Map_as_JSON=@" + file.Text(), "Format=SVGZ", "Layout_Template=MAP_ONLY"};
  }

  FileSystemPath JobsFolder() const { return server_.Root() / "directories/tolvarjobs/exportwebmap_gpserver"; }

  std::set<std::string> Files() const {
    std::vector<FileSystemPath> files;
    if (JobsFolder().IsDirectory()) EXPECT_OK(JobsFolder().ListFilesRecursively(files));
    std::set<std::string> names;
    for (const FileSystemPath& file : files) names.insert(file.Text());
    return names;
  }

  // Waits, a millisecond at a time, for a file that is not among `known`, as long as `Eventually` would.
  bool WaitForAFileBeyond(const std::set<std::string>& known) const {
    const auto deadline = std::chrono::steady_clock::now() + SlowBuildBound(std::chrono::minutes(1));
    while (Files() == known) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TestServer server_;
};

bool IsWholePrint(const std::string& file) {
  std::string svg;
  return SUCCEEDED(GunzipText(ReadTestFile(FileSystemPath(file)), svg)) && Trim(svg).ends_with("</svg>");
}

TEST_P(KilledPrints, LeaveNoBrokenFileAndPrintAgain) {
  const bool server_too = GetParam();
  std::vector<std::string> command{BuiltProgram("zandrel"), "run", "ExportWebMap", "--json"};
  const std::vector<std::string> arguments = Arguments();
  command.insert(command.end(), arguments.begin(), arguments.end());
  command.insert(command.end(), {"--server", server_.Root().Text()});

  // Stopped as soon as a file of its own shows; one whose run had ended by then is let go on.
  std::unique_ptr<Process> client;
  std::set<std::string> earlier;
  for (int tried = 0; tried < 5 && !client; ++tried) {
    earlier = Files();
    auto started = std::make_unique<Process>(command);
    ASSERT_TRUE(WaitForAFileBeyond(earlier)) << started->Err();
    started->Signal(SIGSTOP);
    std::set<std::string> files = Files();
    std::erase_if(files, [&](const std::string& file) { return earlier.contains(file); });
    JobStatus status = JobStatus::kNew;
    ASSERT_OK(server_.SystemService("Printing")
                  .GetJobStatus(FileSystemPath(*files.begin()).Parent().Parent().FileName(), status));
    if (IsUnderway(status)) {
      client = std::move(started);
    } else {
      started->Signal(SIGCONT);
      ASSERT_EQ(started->Wait().exit_status, 0) << started->Err();
    }
  }
  ASSERT_TRUE(client) << "Each print had ended before its client could be stopped.";
  if (server_too) server_.Stop(SIGKILL);
  client->Signal(SIGKILL);
  client->Wait();
  if (server_too) server_.Start();

  for (const std::string& file : Files()) {
    if (!earlier.contains(file)) EXPECT_TRUE(!file.ends_with(".svgz") || IsWholePrint(file)) << file << " is cut off.";
  }
  ExpectOnlyTheKilledRunFailed(server_, "ExportWebMap", server_too);

  const ToolOutcome rerun = server_.RunInside("ExportWebMap", Arguments());
  ASSERT_TRUE(rerun.Succeeded()) << rerun.Messages();
  EXPECT_TRUE(IsWholePrint(rerun.Output("Output_File")));
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, KilledPrints, ::testing::Bool());

// A reconcile with post of a version of many rows, run by a client and killed in its work (or with the server too,
// which then starts again): the default and the version keep their rows as they were or have them wholly posted, the
// geodatabase is whole, no lock is left, and the same request from another session then posts them.
class KilledPosts : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int kRows = 20'000;

  KilledPosts() : server_({{"workerHeartbeatSeconds", kHeartbeatSeconds}}) {}

  // The default's archived points "Wells" 1 to 3, and the version "ann.fix", which adds `kRows` of them.
  void MakeData(const FileSystemPath& database) {
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
    const Field shape{
        .name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}};
    TablePtr wells;
    ASSERT_OK(workspace->CreateTable("Wells", {{"name", FieldType::kString, 8}, shape}, wells));
    const auto add = [&](int i) {
      Row row = wells->NewRow();
      row[1] = std::to_string(i);
      row[2] = Geometry::FromPoint({10 + i * 1e-4, 10});
      return wells->InsertRow(row);
    };
    for (int i = 0; i < 3; ++i) ASSERT_OK(add(i));
    ASSERT_OK(wells->SetArchiving(true));
    std::shared_ptr<VersionCatalog> catalog;
    ASSERT_OK(VersionCatalog::Open(*workspace, catalog));
    VersionPtr fix;
    ASSERT_OK(catalog->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix));
    version_ = std::string(Trim(ToString(fix->Guid()), "{}"));
    ASSERT_OK(catalog->GetDatasetId("Wells", dataset_));
    VersionEditScope scope(workspace);
    ASSERT_OK(scope.Begin("ann.fix", {}));
    for (int i = 3; i < 3 + kRows; ++i) ASSERT_OK(add(i));
    ASSERT_OK(scope.Commit());
  }

  std::vector<std::string> Command(const FileSystemPath& database) const {
    const JsonObject context{{"serverLoggedInUser", "ann"},
                             {"isServiceOwner", true},
                             {"portalPrivileges", JsonArray{"features:user:fullEdit"}},
                             {"versionGuid", version_},
                             {"layerIdToDatasetIds", JsonArray{JsonObject{{"layerId", 0}, {"datasetId", dataset_}}}}};
    const JsonObject request{{"sessionId", ToString(NewGuid())}, {"withPost", true}};
    return {BuiltProgram("zandrel"),
            "run",
            "Reconcile",
            "--json",
            "in_service_properties=" +
                JsonObject{{"gvxConnectionString", "DATABASE=" + database.Text() + ";USER=gvx"}}.ToString(),
            "in_request_context=" + context.ToString(),
            "in_client_request=" + request.ToString(),
            "--server",
            server_.Root().Text()};
  }

  // The rows of the version and of the default, and the integrity check's answer.
  static std::string State(const FileSystemPath& database) {
    return Trim(RunProgram({"sqlite3", database.Text(),
                            "SELECT (SELECT count(*) FROM GDB_Branch_Wells) || ' ' || (SELECT count(*) FROM Wells);"
                            " PRAGMA integrity_check"})
                    .out);
  }

  TestServer server_;
  std::string version_;
  int64_t dataset_ = 0;
};

TEST_P(KilledPosts, LeaveTheRowsAsTheyWereOrPostedAndPostAgain) {
  const bool server_too = GetParam();
  const std::string before = fmt::format("{} 3\nok", kRows);
  const std::string posted = fmt::format("0 {}\nok", kRows + 3);
  // Stopped a while into its work; one that has posted by then is let go on, and the next is stopped sooner.
  std::unique_ptr<Process> client;
  FileSystemPath database;
  auto delay = std::chrono::milliseconds(1000);
  for (int tried = 0; tried < 5 && !client; ++tried, delay /= 2) {
    database = TestFolder() / fmt::format("wells{}.gdb", tried);
    ASSERT_NO_FATAL_FAILURE(MakeData(database));
    ASSERT_EQ(State(database), before);
    auto started = std::make_unique<Process>(Command(database));
    std::this_thread::sleep_for(delay);
    started->Signal(SIGSTOP);
    if (State(database) == posted) {
      started->Signal(SIGCONT);
      ASSERT_EQ(started->Wait().exit_status, 0) << started->Err();
    } else {
      client = std::move(started);
    }
  }
  ASSERT_TRUE(client) << "Each post had ended before its client could be stopped.";
  if (server_too) server_.Stop(SIGKILL);
  client->Signal(SIGKILL);
  client->Wait();
  if (server_too) server_.Start();
  EXPECT_THAT(State(database), ::testing::AnyOf(before, posted));
  ExpectOnlyTheKilledRunFailed(server_, "Reconcile", server_too);

  const ProcessResult rerun = RunProgram(Command(database));
  ASSERT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
  JsonObject outcome;
  ASSERT_OK(JsonObject::Parse(rerun.out, outcome));
  JsonObject results;
  ASSERT_OK(JsonObject::Parse(outcome["outputs"]["out_results"].Text(), results));
  EXPECT_TRUE(results["didPost"].AsBool().value_or(false)) << results.ToString();
  EXPECT_EQ(State(database), posted);
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, KilledPosts, ::testing::Bool());

// A server that does not answer holds no job, and the tool runs without one: what the user sees is the tool's own
// handling of a server that it cannot reach, four attempts and then its failure. So it is whether the user is signed in
// to the portal or the administrator, who cannot be signed in then, acts.
class UnreachableServer : public ::testing::TestWithParam<bool> {};

TEST_P(UnreachableServer, RunsTheToolUnheldSoThatItTriesAgainAndFails) {
  constexpr std::string_view kAgain = "Failed to establish in-server connection. My re-attempt.";
  TestServer server;
  if (!GetParam()) ASSERT_OK(PortalConnection(server.PortalUrl()).SignOut());
  ASSERT_EQ(server.Stop(SIGTERM), 0);
  const ToolOutcome outcome = server.RunInside("RefreshService", {"serviceName=Elevation", "serviceType=ImageServer"});
  EXPECT_FALSE(outcome.Succeeded());
  EXPECT_THAT(outcome.Messages("warning"), ::testing::HasSubstr("not held as a job"));
  EXPECT_THAT(outcome.Messages(), ::testing::HasSubstr("Executing: RefreshService"));
  const std::string log = server.Log();
  int attempts = 0;
  for (size_t at = log.find(kAgain); at != std::string::npos; at = log.find(kAgain, at + 1)) ++attempts;
  EXPECT_EQ(attempts, 4) << log;
}

INSTANTIATE_TEST_SUITE_P(SignedInToThePortal, UnreachableServer, ::testing::Bool());

}  // namespace
}  // namespace zandrel
