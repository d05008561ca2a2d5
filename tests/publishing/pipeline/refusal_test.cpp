#include "portal/archive/archive_reader.h"
#include "publishing/pipeline/pipeline_fixture.h"
#include "support/captured_log.h"

// What the pipeline refuses, and that a refusal makes and loses nothing.
namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

struct Inventory {
  std::vector<std::string> services;
  std::vector<std::string> inputs;

  static Inventory Take(const TestServer& server) {
    Inventory inventory;
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server.Admin().ListServices(services));
    for (const ServiceListEntry& entry : services) inventory.services.push_back(entry.name + "." + entry.type);
    std::vector<FileSystemPath> files;
    IgnoreFailure((server.Root() / "directories/tolvarinput").ListFilesRecursively(files));
    for (const FileSystemPath& file : files) inventory.inputs.push_back(file.Text());
    std::ranges::sort(inventory.inputs);
    return inventory;
  }
  friend bool operator==(const Inventory&, const Inventory&) = default;
};

TEST(Refusal, BadDefinitionsAreRefusedBeforeAnythingIsMadeOrLost) {
  const TestServer server({{"copyDataAllowed", false}});
  server.Enter();
  ASSERT_OK(PublishRun(server, Definition::Map("Town", "City")).Publish());
  const Inventory before = Inventory::Take(server);

  const auto with = [](std::string name, std::string folder, std::string type) {
    Definition definition = Definition::Map("x");
    definition.manifest.configurations.front() =
        ServiceConfiguration(folder, JsonObject{{"serviceName", name}, {"type", type}, {"properties", JsonObject()}});
    return definition;
  };
  Definition by_value = Definition::Map("Copied");
  by_value.manifest.databases.push_back({{.name = "data.gpkg"}, /*by_reference=*/false});
  const struct {
    const char* what;
    Definition definition;
    HRESULT hr;
    const char* description;
    int message;
    bool reaches_the_hook;  // Of the manifest values.
  } cases[] = {
      {"name ..", with("..", "", "MapServer"), E_INVALIDARG, "not allowed", 0, false},
      {"name with /", with("a/b", "", "MapServer"), E_INVALIDARG, "not allowed", 0, false},
      {"name with \\", with("a\\b", "", "MapServer"), E_INVALIDARG, "not allowed", 0, false},
      {"folder ..", with("Town", "..", "MapServer"), E_INVALIDARG, "not allowed", 0, false},
      {"folder with \\", with("Town", "a\\b", "MapServer"), E_INVALIDARG, "not allowed", 0, false},
      {"type with /", with("Town", "", "Map/Server"), E_INVALIDARG, "not allowed", 0, false},
      {"globe", with("Globe", "", "GlobeServer"), E_FAIL, "Globe services are no longer supported.", 0, true},
      {"runtime the server lacks", with("Q", "", "QXServer"), E_FAIL, "QXServer", 1972, true},
      {"existing name", with("Town", "City", "MapServer"), E_FAIL, "isn't an overwrite", 0, false},
      {"data to copy", by_value, E_FAIL, "does not allow data to be copied", 1488, false},
  };
  for (const auto& c : cases) {
    PublishRun run(server, c.definition, "bad.sd");
    EXPECT_EQ(run.Publish(), c.hr) << c.what;
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.description)) << c.what;
    if (c.message) EXPECT_TRUE(run.HasMessage(c.message)) << c.what;
    EXPECT_EQ(std::ranges::count(run.publisher->hooks, "DoCacheManifestValues") == 1, c.reaches_the_hook) << c.what;
    EXPECT_THAT(run.publisher->hooks, Not(Contains("DoAfterSDExtraction"))) << c.what;
    EXPECT_TRUE(Inventory::Take(server) == before) << c.what;
  }

  // A cancel before the creation, and a definition that cannot be extracted.
  PublishRun cancelled(server, Definition::Map("Later"), "later.sd");
  cancelled.cancel->Cancel();
  EXPECT_EQ(cancelled.Publish(), E_ABORT);
  EXPECT_THAT(cancelled.publisher->hooks, Not(Contains("DoAfterSDExtraction")));
  // In a server folder that has no input folder yet: none is left behind for it.
  PublishRun damaged(server, Definition::Map("Damaged", "Fresh"), "damaged.sd");
  ASSERT_OK(damaged.publisher->sd_full_path_.Write("7z? no"));
  EXPECT_EQ(damaged.Publish(), E_FAIL);
  EXPECT_TRUE(damaged.HasMessage(1370));
  EXPECT_TRUE(Inventory::Take(server) == before);
  EXPECT_FALSE((server.Root() / "directories/tolvarinput/Fresh").Exists());
  EXPECT_TRUE((server.Root() / "directories/tolvarinput/City").IsDirectory());
}

// A path of the uploaded manifest is joined to the extracted folder only when it stays inside it.
TEST(Refusal, ManifestPathsThatLeaveTheExtractedFolderKeepTheirPlace) {
  const TestServer server;
  server.Enter();
  Definition definition = Definition::Map("Town");
  definition.manifest.files.push_back({{.name = "inside", .relative_path = "p30/sample.gpkg"}, /*not_staged=*/false});
  definition.manifest.files.push_back({{.name = "up", .relative_path = "../../../etc/passwd"}, false});
  definition.manifest.folders.push_back({{.name = "absolute", .relative_path = "/etc"}, false});
  PublishRun run(server, definition);
  ASSERT_OK(run.Publish());

  const FileSystemPath extracted = server.Root() / "directories/tolvarinput/Town.MapServer/extracted";
  const ServiceManifest& manifest = *run.publisher->manifest_;
  EXPECT_EQ(manifest.files[0].on_server_path, (extracted / "p30/sample.gpkg").Text());
  EXPECT_EQ(manifest.files[1].on_server_path, "");
  EXPECT_EQ(run.publisher->SwizzleManifestPathItem(run.publisher->manifest_->files[1], extracted), E_INVALIDARG);
  EXPECT_TRUE(manifest.folders[0].on_server_path.empty() ||
              FileSystemPath(manifest.folders[0].on_server_path).IsWithin(extracted))
      << manifest.folders[0].on_server_path;
}

TEST(Containerised, UploadsTheInputFolderZippedAndAnswersTheUrlsOfThePortal) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  PublishRun run(server, Definition::Map("Town", "City"));
  run.publisher->zipped = true;
  ASSERT_OK(run.Publish());
  EXPECT_THAT(run.publisher->hooks, Contains("DoUpdateGisResPathForTarrowind"));

  const std::string admin = server.AdminUrl() + "/services/City/Town.MapServer";
  const JsonObject configuration = server.Get(admin);
  const std::string id = server.Get(admin + "/input")["inputs"].Elements()[0].Text();
  const FileSystemPath input =
      server.Root() / "directories/tolvarinput" / configuration["properties"]["serviceId"].Text();
  EXPECT_EQ(configuration["properties"]["filePath"].Text(), (input / "extracted/p30/sample.msd").Text());
  const FileSystemPath zip = TestFolder() / "input.zip";
  ASSERT_OK(server.Rest().Download(admin + "/input/" + id + "/download", zip));
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(zip));
  const std::vector<std::string> entries = reader.ListItems();
  ASSERT_FALSE(entries.empty());
  for (const std::string& entry : entries) EXPECT_TRUE(entry.starts_with("extracted/")) << entry;

  std::vector<FederatedServer> servers;
  ASSERT_OK(server.Admin().GetFederatedServers(servers));
  EXPECT_EQ(run.result["svcUrls"]["RESTUrl"].Text(), servers[0].url + "/rest/services/City/Town/MapServer");
  EXPECT_EQ(run.result["svcUrls"]["SOAPUrl"].Text(), servers[0].url + "/services/City/Town/MapServer");
  EXPECT_EQ(server.Get(run.result["svcUrls"]["RESTUrl"].Text())["mapName"].Text(), "Layers");
}

TEST(Containerised, AFailedCreationLeavesNeitherItsInputFolderNorAService) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  for (const char* hook : {"DoAfterSDExtraction", "DoUpdateGisResPathForTarrowind"}) {
    PublishRun run(server, Definition::Map("Town", "City"));
    run.publisher->zipped = true;
    run.publisher->failing = {hook};
    EXPECT_EQ(run.Publish(), E_FAIL) << hook;
    EXPECT_THAT(run.publisher->hooks, Contains("DoReleaseServiceObjects")) << hook;
    bool exists = true;
    ASSERT_OK(server.Admin().ServiceExists("City/Town", "MapServer", exists));
    EXPECT_FALSE(exists) << hook;
    std::vector<FileSystemPath> left;
    IgnoreFailure((TestFolder() / "work").List(left, "*.MapServer"));
    EXPECT_TRUE(left.empty()) << hook << " " << left.front().Text();
  }
}

// A portal's overwrite takes its own road on a containerised server too: the old service is set aside, not deleted
// outright, and the new one takes its place and its portal item.
TEST(Containerised, AnOverwriteThroughThePortalReplacesTheServiceByItsOwnRoad) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  const std::string first_options = R"({"publishedThroughPortal": true, "targetFolder": "", "sdFullPath": "x.sd",
    "servicesPortalInfo": [{"type": "MapServer", "itemId": "a1b2c3d4e5f60718293a4b5c6d7e8f90"}]})";
  PublishRun first(server, Definition::Map("Town", "City"), "town.sd", first_options);
  first.publisher->zipped = true;
  ASSERT_OK(first.Publish());

  const std::string overwrite_options = R"({"publishedThroughPortal": true, "targetFolder": "", "sdFullPath": "x.sd",
    "overwrite": true, "serviceItemId": "a1b2c3d4e5f60718293a4b5c6d7e8f90"})";
  Definition again = Definition::Map("Town", "City");
  again.edit = [](const FileSystemPath& root) { ASSERT_OK((root / "p30/second.txt").Write("2")); };
  PublishRun second(server, again, "again.sd", overwrite_options);
  second.publisher->zipped = true;
  const CapturedLog log;
  ASSERT_OK(second.Publish()) << GetErrorDescription();
  EXPECT_THAT(log.Text(), Not(HasSubstr("SDPublisher::CreateServiceWrapperTarrowind starting.")));
  EXPECT_THAT(second.publisher->hooks, Contains("DoSaveReplacedServiceInfo"));
  const std::string admin = server.AdminUrl() + "/services/City/Town.MapServer";
  const JsonObject configuration = server.Get(admin);
  const FileSystemPath input =
      server.Root() / "directories/tolvarinput" / configuration["properties"]["serviceId"].Text();
  EXPECT_TRUE((input / "extracted/p30/second.txt").IsFile());
  const JsonValue items = configuration["portalProperties"]["portalItems"];
  ASSERT_EQ(items.Elements().Size(), 1U);
  EXPECT_EQ(items.Elements()[0]["itemID"].Text(), "a1b2c3d4e5f60718293a4b5c6d7e8f90");
}

}  // namespace
}  // namespace zandrel
