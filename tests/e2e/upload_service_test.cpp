#include <algorithm>

#include "platform/framework/text/text.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// The draft of docs/local-server.md, for the sample map: a map service staged by reference for a server.
std::string Draft() {
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 0, "byReference": true,
  "properties": {{"CallingContext": 0, "includeDataInSDFile": "false"}},
  "itemInfo": {{"title": "Sample", "tags": ["wells", "roads"], "snippet": "Wells and roads"}},
  "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "Sample", "type": "MapServer", "clusterName": "default", "configuredState": "STARTED",
    "properties": {{}}}}}}]}}}})",
                     (TestFolder() / "data/sample.msd").Text());
}

std::string Sha256(const FileSystemPath& file) {
  const ProcessResult summed = RunProgram({"sha256sum", file.Text()});
  EXPECT_EQ(summed.exit_status, 0) << summed.err;
  return summed.out.substr(0, 64);
}

TEST(UploadServiceDefinitionRun, RefusesABadNameAndAnExistingServiceAndLeavesTheDefinitionAsItWas) {
  const TestServer server;
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath draft = WriteTestFile("out/sample.sddraft", Draft());
  const FileSystemPath sd = TestFolder() / "out/sample.sd";
  ASSERT_NO_FATAL_FAILURE(StageOnServer(server, draft, sd));
  const std::string sum = Sha256(sd);
  const std::string connection = "in_server=" + server.Root().Text();

  const ToolOutcome bad_name =
      server.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), connection, "in_service_name=Roads<2>"});
  EXPECT_FALSE(bad_name.Succeeded());
  EXPECT_TRUE(bad_name.HasMessage(1397)) << bad_name.Messages();
  // A refusal is told once, with its code.
  EXPECT_EQ(std::ranges::count(bad_name.Messages("error"), '\n'), 1) << bad_name.Messages();

  server.CreateMapService("Sample");
  const ToolOutcome existing = server.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), connection});
  EXPECT_TRUE(existing.HasMessage(1398)) << existing.Messages();
  EXPECT_EQ(std::ranges::count(existing.Messages("error"), '\n'), 1) << existing.Messages();
  const ToolOutcome unreachable =
      server.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), "in_server=http://127.0.0.1:9/tolvar/rest"});
  EXPECT_TRUE(unreachable.HasMessage(2901)) << unreachable.Messages();
  EXPECT_EQ(std::ranges::count(unreachable.Messages("error"), '\n'), 1) << unreachable.Messages();

  // Under another name, in a new folder, the server's publishing job publishes it.
  const ToolOutcome renamed = server.Run(
      "UploadServiceDefinition",
      {"in_sd_file=" + sd.Text(), connection, "in_service_name=Sample2", "in_folder_type=NEW", "in_folder=Fresh"});
  EXPECT_TRUE(renamed.Succeeded()) << renamed.Messages();
  // What the job writes besides its errors reaches the user as warnings.
  EXPECT_THAT(renamed.Messages("warning"), HasSubstr("Executing: PublishServiceDefinition")) << renamed.Messages();
  EXPECT_THAT(renamed.Messages("warning"), HasSubstr("Start Time:")) << renamed.Messages();
  EXPECT_EQ(server.Get(server.RestUrl() + "/services/Fresh/Sample2/MapServer")["mapName"].Text(), "Layers");
  EXPECT_EQ(Sha256(sd), sum);
}

// A copy of the server's connection file without its account reaches the server as whoever is signed in to the portal
// that it names, with that user's rights: an ordinary user is refused the administrator's routes, the upload among
// them, and is not told to sign in.
TEST(UploadServiceDefinitionRun, AConnectionFileWithoutAnAccountActsForThePortalsUser) {
  const TestServer server;
  WriteSampleMap(TestFolder() / "data");
  const FileSystemPath draft = WriteTestFile("out/sample.sddraft", Draft());
  const FileSystemPath sd = TestFolder() / "out/sample.sd";
  ASSERT_NO_FATAL_FAILURE(StageOnServer(server, draft, sd));
  JsonObject file;
  ASSERT_OK(JsonObject::ReadFile(server.Root() / "connection.json", file));
  file.Remove("username");
  file.Remove("password");
  const FileSystemPath copy = WriteTestFile("copy/connection.json", file.ToString());
  server.CreateUser("bob");
  server.SignInAs("bob");

  const ToolOutcome upload =
      server.Run("UploadServiceDefinition", {"in_sd_file=" + sd.Text(), "in_server=" + copy.Text()});
  const ToolOutcome fonts = server.Run("AvailableFonts", {"--server", copy.Parent().Text()});
  server.SignInAs("admin");
  const struct {
    const ToolOutcome& outcome;
    const char* refusal;
  } runs[] = {{upload, "takes uploads from its administrators only"}, {fonts, "User 'bob' has no right"}};
  for (const auto& run : runs) {
    EXPECT_FALSE(run.outcome.Succeeded());
    EXPECT_THAT(run.outcome.Messages(), Not(HasSubstr("A token is required"))) << run.outcome.Messages();
    EXPECT_THAT(run.outcome.Messages(), HasSubstr(run.refusal)) << run.outcome.Messages();
  }
}

// A copy of the connection file that names a server of somebody's choice lends that server no sign-in: a run as the
// server would run it stops before it sends anything there.
TEST(UploadServiceDefinitionRun, AConnectionFileOfAServerThatThePortalDoesNotListGetsNoToken) {
  const TestServer server;
  server.CreateUser("bob");
  server.SignInAs("bob");
  ScriptedServer stranger;
  stranger.On("/tolvar/admin", R"({"currentVersion": 11, "isAdministrator": true})");
  stranger.On("/tolvar/admin/clientRuns/open", R"({"jobId": "j1", "heartbeatSeconds": 0})");
  const JsonObject file{{"adminUrl", stranger.Url("/tolvar/admin")}, {"portalUrl", server.PortalUrl()}};
  const FileSystemPath copy = WriteTestFile("copy/connection.json", file.ToString());

  const ToolOutcome run = server.Run("ManageMapServerCacheScales", {"--server", copy.Parent().Text()});
  server.SignInAs("admin");
  EXPECT_FALSE(run.Succeeded());
  EXPECT_THAT(run.Messages(), HasSubstr("does not list the server " + stranger.Url())) << run.Messages();
  for (const char* path : {"/tolvar/admin", "/tolvar/admin/clientRuns/open"}) {
    for (const ScriptedServer::Request& request : stranger.Requests(path)) {
      EXPECT_EQ(request.authorization, "") << path;
      EXPECT_FALSE(request.parameters.contains("token")) << path;
    }
  }
}

}  // namespace
}  // namespace zandrel
