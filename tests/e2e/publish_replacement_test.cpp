#include <cstdlib>

#include "e2e/staged_drafts.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Map services staged by the staging tool, uploaded, and published by the server's task: replacing one, refusing
// what cannot be published, the containerised server, and what the logs show.
namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PublishReplacement : public ::testing::Test {
 protected:
  explicit PublishReplacement(const JsonObject& settings = {}) : server_(settings) {}

  // A map of the sample data, staged from its own folder, whose layer "Wells" is named as given: that tells which
  // definition a service serves.
  std::string StageAndUpload(const std::string& name, const std::string& wells, bool replaces,
                             const std::string& folder = "City") {
    const std::string stage = fmt::format("{}{}", wells, ++staged_);
    const FileSystemPath data = TestFolder() / "data" / stage;
    const FileSystemPath map = WriteSampleMap(data);
    std::string text;
    EXPECT_OK(map.Read(text));
    const size_t at = text.find("\"Wells\"");
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, 7, "\"" + wells + "\"");
    EXPECT_OK(map.Write(text));

    ServiceDraft draft = MapServiceDraft(name, folder, map, true);
    draft.Manifest().overwrite = replaces;
    const FileSystemPath sd = StageDraft(draft, TestFolder() / "drafts" / (stage + ".sddraft"));
    return UploadDefinition(server_, sd);
  }

  ToolOutcome Publish(const std::string& id, const std::string& options = {}) {
    return PublishUpload(server_, id, options);
  }

  // The name of the first layer that the service serves, or why it serves none.
  std::string ServedWells(const std::string& service = "City/Town") {
    JsonObject reply;
    if (FAILED(server_.Rest().Get(server_.RestUrl() + "/services/" + service + "/MapServer", reply))) {
      ClearErrorInfo();
      return "(no answer)";
    }
    return reply["layers"].Elements()[0]["name"].Text();
  }

  // The services, but the system's, and the input folders.
  std::string Inventory() {
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    std::string text;
    for (const ServiceListEntry& service : services) {
      if (!service.name.starts_with("System/")) text += service.name + "." + service.type + "\n";
    }
    std::vector<FileSystemPath> inputs;
    IgnoreFailure((server_.Root() / "directories/tolvarinput").ListFilesRecursively(inputs));
    std::vector<std::string> names;
    for (const FileSystemPath& input : inputs) names.push_back(input.Text());
    std::ranges::sort(names);
    for (const std::string& name : names) text += name + "\n";
    return text;
  }

  TestServer server_;
  int staged_ = 0;
};

TEST_F(PublishReplacement, TheReplacementFlagReplacesTheServiceAndLeavesNoBackup) {
  const ToolOutcome first = Publish(StageAndUpload("Town", "OldWells", false));
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  EXPECT_EQ(ServedWells(), "OldWells");

  // Without the flag the name is taken.
  const ToolOutcome refused = Publish(StageAndUpload("Town", "Refused", false));
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_THAT(refused.Messages("error"), HasSubstr("isn't an overwrite"));
  EXPECT_EQ(ServedWells(), "OldWells");

  const ToolOutcome second = Publish(StageAndUpload("Town", "NewWells", true));
  ASSERT_TRUE(second.Succeeded()) << second.Messages();
  EXPECT_EQ(ServedWells(), "NewWells");
  const std::string services = server_.Get(server_.AdminUrl() + "/services/City")["services"].ToString();
  EXPECT_THAT(services, HasSubstr("\"Town\""));
  EXPECT_THAT(services, Not(HasSubstr("Town_")));
}

// A process told to fail its Nth file write, rename or HTTP call fails at that step of the replacement. A failed
// publish leaves the old service as it was, with its data and files; one that got past the creation of the new
// service only warns.
TEST_F(PublishReplacement, AReplacementThatFailsAtAnyStepLeavesTheOldService) {
  ASSERT_TRUE(Publish(StageAndUpload("Town", "OldWells", false)).Succeeded());
  const std::string before = Inventory();
  int failures = 0;
  for (const int step : {3, 8, 14, 20, 27, 35, 44, 55, 70, 90}) {
    SCOPED_TRACE(step);
    const std::string id = StageAndUpload("Town", fmt::format("New{}", step), true);
    setenv("ZANDREL_FAIL_AT", std::to_string(step).c_str(), 1);
    const ToolOutcome published = Publish(id);
    unsetenv("ZANDREL_FAIL_AT");
    if (!published.Succeeded()) {
      ++failures;
      EXPECT_FALSE(published.Messages("error").empty());
      EXPECT_EQ(ServedWells(), "OldWells");
      EXPECT_EQ(Inventory(), before);
      continue;
    }
    EXPECT_EQ(ServedWells(), fmt::format("New{}", step));
    ASSERT_TRUE(Publish(StageAndUpload("Town", "OldWells", true)).Succeeded());
    ASSERT_EQ(Inventory(), before);
  }
  EXPECT_GT(failures, 2);
}

TEST_F(PublishReplacement, ADamagedReplacementLeavesTheOldService) {
  ASSERT_TRUE(Publish(StageAndUpload("Town", "OldWells", false)).Succeeded());
  const std::string before = Inventory();

  // A definition whose map document was lost on the way.
  const std::string id = StageAndUpload("Town", "Damaged", true);
  UploadItem upload;
  ASSERT_OK(server_.Admin().GetUpload(id, upload));
  const FileSystemPath sd = FileSystemPath(upload.path_on_server) / upload.file_name;
  const ProcessResult removed = RunProgram({"7z", "d", sd.Text(), "-r", "*.msd"});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  const ToolOutcome published = Publish(id);
  EXPECT_FALSE(published.Succeeded());
  EXPECT_FALSE(published.Messages("error").empty());
  EXPECT_EQ(ServedWells(), "OldWells");
  EXPECT_EQ(Inventory(), before);
}

TEST_F(PublishReplacement, ServerRefusalsMakeAndLoseNothing) {
  ASSERT_TRUE(Publish(StageAndUpload("Town", "OldWells", false)).Succeeded());
  const std::string before = Inventory();
  const ToolOutcome dotted = Publish(StageAndUpload("Town", "Dotted", false, ".."));
  EXPECT_FALSE(dotted.Succeeded());
  EXPECT_EQ(Inventory(), before);
  EXPECT_EQ(ServedWells(), "OldWells");
}

class PublishToAStrictServer : public PublishReplacement {
 protected:
  PublishToAStrictServer() : PublishReplacement({{"copyDataAllowed", false}}) {}
};

TEST_F(PublishToAStrictServer, DataToCopyIsRefusedWithItsMessage) {
  const std::string before = Inventory();
  const FileSystemPath data = TestFolder() / "value";
  const FileSystemPath map = WriteSampleMap(data);
  const FileSystemPath sd =
      StageDraft(MapServiceDraft("Copied", "", map, false), TestFolder() / "drafts/copied.sddraft");
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::string id;
  ASSERT_OK(server_.Admin().Upload(sd, id));
  const ToolOutcome published = Publish(id);
  EXPECT_FALSE(published.Succeeded());
  EXPECT_TRUE(published.HasMessage(1488)) << published.Messages();
  EXPECT_EQ(Inventory(), before);
}

class PublishToAContainerisedServer : public PublishReplacement {
 protected:
  PublishToAContainerisedServer() : PublishReplacement({{"containerised", true}}) {}
};

TEST_F(PublishToAContainerisedServer, TheInputTravelsZippedAndTheUrlsAreThePortals) {
  const ToolOutcome published = Publish(StageAndUpload("Town", "Wells", false));
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const std::string admin = server_.AdminUrl() + "/services/City/Town.MapServer";
  const JsonObject configuration = server_.Get(admin);
  const std::string input = server_.Get(admin + "/input")["inputs"].Elements()[0].Text();
  const FileSystemPath zip = TestFolder() / "input.zip";
  ASSERT_OK(server_.Rest().Download(admin + "/input/" + input + "/download", zip));
  const ProcessResult listed = RunProgram({"unzip", "-l", zip.Text()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_THAT(listed.out, HasSubstr(" extracted/"));
  // The path that was sent began with "${tolvarinput}/": the server has it in the service's own input folder.
  const FileSystemPath own =
      server_.Root() / "directories/tolvarinput" / configuration["properties"]["serviceId"].Text();
  EXPECT_TRUE(FileSystemPath(configuration["properties"]["filePath"].Text()).IsWithin(own / "extracted"))
      << configuration["properties"].ToString();
  std::vector<FederatedServer> servers;
  ASSERT_OK(server_.Admin().GetFederatedServers(servers));
  EXPECT_EQ(published.Output("out_rest_svc_url"), servers[0].url + "/rest/services/City/Town/MapServer");
  EXPECT_EQ(published.Output("out_soap_svc_url"), servers[0].url + "/services/City/Town/MapServer");
  EXPECT_EQ(ServedWells(), "Wells");
}

// At the most detailed level, neither the administrator's password nor a connection's password nor a token shows.
TEST_F(PublishReplacement, TheMostDetailedLogShowsNoSecret) {
  const std::string id = StageAndUpload("Town", "Wells", false);
  setenv("ZANDREL_LOG_LEVEL", "100", 1);
  const std::string overwrite =
      JsonObject{
          {"folderName", "City"},
          {"service", JsonObject{{"serviceName", "Town"},
                                 {"type", "MapServer"},
                                 {"properties", JsonObject{{"connectionString", "DATABASE=x;PASSWORD=Conn-S3cret"}}}}}}
          .ToString();
  const ToolOutcome published = server_.RunInside(
      "PublishServiceDefinition", {"in_sdp_id=" + id, "in_config_overwrite=" + overwrite,
                                   R"(in_publish_options={"token": "T0ken-S3cret", "returnServiceUrls": true})"});
  unsetenv("ZANDREL_LOG_LEVEL");
  const std::string log = server_.Log();
  EXPECT_THAT(log, HasSubstr("Json passed to /admin/services/createService"));
  for (const std::string& secret :
       {std::string("Conn-S3cret"), std::string("T0ken-S3cret"), server_.AdministratorPassword()}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(published.Messages(), Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace zandrel
