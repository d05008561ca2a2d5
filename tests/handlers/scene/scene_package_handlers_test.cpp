#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "handlers/scene/scene_package_handler_manager.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "support/cancel_at.h"
#include "support/captured_log.h"
#include "support/couch_server.h"
#include "support/process.h"
#include "support/scene_packages.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = SceneEntryTarget::Kind;

TEST(SceneEntryMapping, GivesTheIdsThatTheSceneServiceReads) {
  const struct {
    const char* entry;
    bool point_cloud;
    bool current;
    Kind kind;
    bool inflate;
    const char* document;
    const char* attachment;
    const char* content_type;
  } kCases[] = {
      {"metadata.json", false, true, Kind::kSkip, false, "", "", ""},
      {"3dSceneLayer.json.gz", false, true, Kind::kSkip, false, "", "", ""},
      {"nodes\\1\\metadata.json", false, true, Kind::kSkip, false, "", "", ""},
      {"nodes\\12\\3dNodeIndexDocument.json.gz", false, true, Kind::kDocument, true, "nodes_12", "", ""},
      {"\\nodes\\12\\shared\\sharedResource.json.gz", false, true, Kind::kDocument, true, "nodes_12_shared", "", ""},
      {"nodes\\12\\features\\0.json.gz", false, true, Kind::kDocument, true, "nodes_12_features_0", "", ""},
      {"nodes\\12\\geometries\\0.bin.gz", false, true, Kind::kAttachment, true, "nodes_12_resources",
       "nodes_12_geometries_0", "content-type: application/octet-stream; charset=binary"},
      {"nodes\\3\\geometries\\1.bin", false, true, Kind::kAttachment, false, "nodes_3_resources",
       "nodes_3_geometries_1", "content-type: application/octet-stream; charset=binary"},
      {"nodes\\12\\attributes\\f_2\\0.bin.gz", false, true, Kind::kAttachment, true, "nodes_12_resources",
       "nodes_12_attributes_f_2_0", "content-type: application/octet-stream; charset=binary"},
      {"nodepages\\3.json.gz", false, true, Kind::kDocument, true, "nodepage_3", "", ""},
      {"statistics\\f_1\\0.json.gz", false, true, Kind::kDocument, true, "statistics_f_1", "", ""},
      {"stats.json.gz", false, true, Kind::kDocument, true, "layer_0_stats", "", ""},
      {"layers\\stats.json.gz", false, true, Kind::kSkip, false, "", "", ""},
      {"resources\\styles\\root.json", false, true, Kind::kAttachment, false, "resources_styles_root.json",
       "attachment", "application/octet-stream"},
      {"nodes\\12\\textures\\0.jpg", false, true, Kind::kAttachment, false, "nodes_12_resources", "nodes_12_textures_0",
       "image/jpg"},
      {"nodes\\3\\textures\\0.png", false, true, Kind::kAttachment, false, "nodes_3_resources", "nodes_3_textures_0",
       "image/png"},
      {"nodes\\3\\textures\\0.png", false, false, Kind::kAttachment, false, "nodes_3_resources",
       "nodes_3_textures_0.png", ""},
      {"nodes\\3\\textures\\0.ktx2", false, false, Kind::kAttachment, false, "nodes_3_resources", "nodes_3_textures_0",
       "image/ktx2"},
      {"nodes\\7\\geometries\\0.bin.pccxyz", true, true, Kind::kAttachment, false, "L0_N7", "xyz",
       "application/octet-stream"},
      {"nodes\\7\\attributes\\2.bin.pccrgb", true, true, Kind::kAttachment, false, "L0_N7", "A2",
       "application/octet-stream"},
      {"statistics\\2.json.gz", true, true, Kind::kAttachment, false, "layer_0_stats", "A2",
       "application/octet-stream+gzip"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.entry);
    const SceneEntryTarget target = MapSceneEntry(c.entry, {.point_cloud = c.point_cloud, .current = c.current});
    EXPECT_EQ(target.kind, c.kind);
    if (c.kind == Kind::kSkip) continue;
    EXPECT_EQ(target.inflate, c.inflate);
    EXPECT_EQ(target.document, c.document);
    EXPECT_EQ(target.attachment, c.attachment);
    EXPECT_EQ(target.content_type, c.content_type);
  }
  // In a sublayer's folder the rules look at the whole name and the ids at what follows the folder: a name at the
  // start of the folder is no name at the start of the path, and only the package's root has its "stats.json.gz".
  const struct {
    const char* entry;
    Kind kind;
    const char* document;
    const char* attachment;
  } kSublayerCases[] = {
      {"sublayers\\2\\nodes\\0\\3dNodeIndexDocument.json.gz", Kind::kDocument, "nodes_0", ""},
      {"sublayers\\2\\nodes\\0\\geometries\\0.bin.gz", Kind::kAttachment, "nodes_0_resources", "nodes_0_geometries_0"},
      {"sublayers\\2\\features\\0.json.gz", Kind::kDocument, "features_0", ""},
      {"sublayers\\2\\statistics\\f_1\\0.json.gz", Kind::kDocument, "statistics_f_1", ""},
      {"sublayers\\2\\stats.json.gz", Kind::kSkip, "", ""},
      {"sublayers\\2\\metadata.json", Kind::kSkip, "", ""},
      {"sublayers\\2\\resources\\styles\\root.json", Kind::kSkip, "", ""},
  };
  for (const auto& c : kSublayerCases) {
    SCOPED_TRACE(c.entry);
    const SceneEntryTarget target = MapSceneEntry(c.entry, {.current = true}, "sublayers\\2\\");
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.document, c.document);
    EXPECT_EQ(target.attachment, c.attachment);
  }
  const SceneEntryTarget bundle = MapVoxelEntry("variables\\v-1\\bundles\\a-b.bin.gz");
  EXPECT_EQ(bundle.document, "variables_v-1_resources");
  EXPECT_EQ(bundle.attachment, "variables_v_1_bundles_a_b");
}

TEST(SceneDatabaseNames, FollowTheStoresRule) {
  const std::pair<std::string, std::string> kCases[] = {
      {"My Scene.SLPK", "my_scene_slpk"},
      {"3D_City", "ad_city"},
      {"_x", "ax"},
      {"-abc", "-abc"},
      {"\xC3\x84"
       "B",
       "ab"},
      {"", ""},
  };
  for (auto [name, expected] : kCases) {
    SanitizeCouchDBName(name);
    EXPECT_EQ(name, expected);
  }
}

TEST(SceneGzip, DamagedOrCutOffDataFailsAndNeverHangs) {
  std::vector<unsigned char> window(4096);
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * i * 2654435761u) >> 13);
  const std::string gzip = GzipBytes(content);
  std::string out;
  // A window far smaller than the content takes several rounds.
  ASSERT_OK(InflateThroughWindow(gzip, window.data(), window.size(), out));
  EXPECT_EQ(out, content);
  std::string damaged = gzip;
  for (size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(0xFF);
  EXPECT_EQ(InflateThroughWindow(damaged, window.data(), window.size(), out), E_FAIL);
  EXPECT_EQ(InflateThroughWindow(gzip.substr(0, gzip.size() / 2), window.data(), window.size(), out), E_FAIL);
  EXPECT_EQ(InflateThroughWindow("not gzip at all", window.data(), window.size(), out), E_FAIL);
}

class ScenePackageDeployment : public ::testing::Test {
 protected:
  ScenePackageDeployment()
      : server_({{"documentStore",
                  JsonObject{{"url", couch_.Url()}, {"passwordFile", (couch_.Folder() / "admin.password").Text()}}}}) {}

  void SetUp() override {
    server_.Enter();
    ASSERT_OK(work_.CreateDirectories());
    ASSERT_OK(client_.Connect(couch_.ConnectionString()));
    ASSERT_OK(client_.ListDBs(databases_before_));
  }

  std::string AddPackageItem(const std::string& name, const FileSystemPath& package) {
    MultipartForm form;
    form.AddValuePart("title", name);
    form.AddValuePart("type", "Scene Package");
    form.AddFilePart("file", package);
    JsonObject reply;
    EXPECT_OK(server_.Rest().PostMultipart(server_.SharingUrl() + "/content/users/admin/addItem", form, reply));
    return server_.SharingUrl() + "/content/items/" + reply["id"].Text() + "/data";
  }

  // With a `job`, the package is deployed as in a job of the server that has that ID.
  HRESULT Deploy(const std::string& file_name, const FileSystemPath& package, const std::string& service,
                 ITrackCancel* cancel = nullptr, const std::string& job = "") {
    const ServerMsgMgr messages(nullptr, cancel);
    ScenePackageHandlerManager manager(&messages, work_, server_.Connection());
    RETURN_IF_FAILED(manager.Init({.sourceUrl = AddPackageItem(file_name, package), .fileName = file_name}));
    JsonObject options{{"servicesPortalInfo", JsonArray{JsonObject{{"itemId", "item1"}}}}, {"targetFolder", "Hosted"}};
    std::string results;
    if (!job.empty()) {
      server_.Enter();
      ServerEnvironment environment = *GetServerEnvironment();
      environment.job_id = job;
      SetServerEnvironment(environment);
    }
    const HRESULT hr = manager.DoDeployPackage(JsonObject{{"name", service}}, std::nullopt, &options, results);
    SetServerEnvironment(std::nullopt);
    return hr;
  }

  std::vector<std::string> NewDatabases() {
    std::vector<std::string> now;
    EXPECT_OK(client_.ListDBs(now));
    std::erase_if(now, [&](const std::string& name) { return std::ranges::count(databases_before_, name) > 0; });
    return now;
  }

  // Sorted by name, which is the package's and then the layer's: one for each of `layer_ids` of campus.slpk.
  std::vector<std::string> CampusLayerDatabases(const std::vector<int>& layer_ids) {
    std::vector<std::string> databases = NewDatabases();
    std::ranges::sort(databases);
    EXPECT_EQ(databases.size(), layer_ids.size());
    for (size_t i = 0; i < std::min(databases.size(), layer_ids.size()); ++i) {
      EXPECT_TRUE(databases[i].starts_with("campus_slpk_" + std::to_string(layer_ids[i]) + "_")) << databases[i];
    }
    return databases;
  }

  // The folder of a hosted scene service's cache.
  FileSystemPath HostedCache(const std::string& service) const {
    return server_.Root() / "directories" / "tolvarcache" / "Hosted" / (service + "_SceneServer");
  }

  bool ServiceExists(const std::string& name) const {
    bool exists = false;
    EXPECT_OK(server_.Admin().ServiceExists(name, "SceneServer", exists));
    return exists;
  }

  CouchServer couch_;
  const TestServer server_;
  const FileSystemPath work_ = TestFolder() / "work";
  CouchDBClient client_;
  std::vector<std::string> databases_before_;
};

TEST_F(ScenePackageDeployment, AMeshLayerBecomesOneDatabaseAndAStartedService) {
  const ScenePackageEntries entries = MeshSceneEntries();
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "Town.Mesh.slpk", entries);
  ASSERT_OK(Deploy("Town.Mesh.slpk", package, "Town"));

  const std::vector<std::string> databases = NewDatabases();
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_TRUE(databases[0].starts_with("town_mesh_slpk_0_")) << databases[0];
  JsonObject node;
  ASSERT_OK(client_.GetDocument(databases[0], "nodes_0", node));
  EXPECT_EQ(node["level"].AsInt(), 1);
  std::string geometry;
  ASSERT_OK(client_.GetAttachment(databases[0], "nodes_0_resources", "nodes_0_geometries_0", geometry));
  std::string expected;
  ASSERT_OK(GunzipText(entries.at("nodes/0/geometries/0.bin.gz"), expected));
  EXPECT_EQ(geometry, expected);
  std::string texture;
  std::string content_type;
  ASSERT_OK(client_.GetAttachment(databases[0], "nodes_0_resources", "nodes_0_textures_0", texture, &content_type));
  EXPECT_EQ(texture, entries.at("nodes/0/textures/0.jpg"));
  EXPECT_EQ(content_type, "image/jpg");
  for (const char* id : {"nodes_1", "nodes_0_shared", "nodes_0_features_0", "nodepage_0", "statistics_f_1"}) {
    JsonObject document;
    EXPECT_OK(client_.GetDocument(databases[0], id, document)) << id;
  }

  // The service reads its description from its folders, and its database by the uuid of its cache configuration.
  EXPECT_TRUE(ServiceExists("Hosted/Town"));
  const JsonObject layer = server_.Get(server_.RestUrl() + "/services/Hosted/Town/SceneServer/layers/0");
  EXPECT_EQ(layer["name"].Text(), "Mesh");
  const JsonObject served = server_.Get(server_.RestUrl() + "/services/Hosted/Town/SceneServer/layers/0/nodes/0");
  EXPECT_EQ(served["level"].AsInt(), 1);
  EXPECT_FALSE(served.Has("_rev"));

  // The name is taken now: a second deployment under it writes nothing, and the running service keeps its files.
  const FileSystemPath cache = HostedCache("Town");
  const std::string configuration = ReadTestFile(cache / "cache_config.json");
  const std::string description = ReadTestFile(cache / "sceneserver.json");
  EXPECT_EQ(Deploy("Town.Mesh.slpk", package, "Town"), E_ALREADYEXISTS);
  // The handler is gone by now, and the tool still has the reason to show.
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("'Hosted/Town' already"));
  EXPECT_EQ(NewDatabases().size(), 1u);
  EXPECT_EQ(ReadTestFile(cache / "cache_config.json"), configuration);
  EXPECT_EQ(ReadTestFile(cache / "sceneserver.json"), description);
}

// Read by ranges where the item lies, the package gives the same documents, and nothing is downloaded.
TEST_F(ScenePackageDeployment, ByRangesTheSameDocumentsArrive) {
  const ScenePackageEntries entries = MeshSceneEntries();
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "ranged.slpk", entries);
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 1));
  const HRESULT deployed = Deploy("ranged.slpk", package, "Ranged");
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 0));
  ASSERT_OK(deployed);
  EXPECT_FALSE((work_ / "ranged.slpk").Exists());
  const std::vector<std::string> databases = NewDatabases();
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_TRUE(databases[0].starts_with("ranged_slpk_0_")) << databases[0];
  JsonObject node;
  ASSERT_OK(client_.GetDocument(databases[0], "nodes_0", node));
  EXPECT_EQ(node["level"].AsInt(), 1);
  std::string geometry;
  std::string expected;
  ASSERT_OK(client_.GetAttachment(databases[0], "nodes_0_resources", "nodes_0_geometries_0", geometry));
  ASSERT_OK(GunzipText(entries.at("nodes/0/geometries/0.bin.gz"), expected));
  EXPECT_EQ(geometry, expected);
}

// Read by ranges, a package of packages finds its sublayers' entries by their names in the range table too.
TEST_F(ScenePackageDeployment, ByRangesABuildingLayerGetsOneDatabaseForEachSublayer) {
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", BuildingSceneEntries());
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 1));
  const HRESULT deployed = Deploy("campus.slpk", package, "Campus");
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 0));
  ASSERT_OK(deployed);
  const std::vector<std::string> databases = CampusLayerDatabases({0, 1, 2});
  ASSERT_EQ(databases.size(), 3u);
  JsonObject node;
  EXPECT_OK(client_.GetDocument(databases[2], "nodes_0", node));
  const FileSystemPath cache = HostedCache("Campus");
  EXPECT_TRUE((cache / "sublayers" / "2" / "Doors.ssd").IsFile());
}

TEST_F(ScenePackageDeployment, ABuildingLayerGetsOneDatabaseForEachSublayer) {
  ScenePackageEntries entries = BuildingSceneEntries();
  // Not the statistics of the layer: that name counts only at the package's root.
  entries["sublayers/2/stats.json.gz"] = GzipBytes("{}");
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  ASSERT_OK(Deploy("campus.slpk", package, "Campus"));
  const std::vector<std::string> databases = CampusLayerDatabases({0, 1, 2});
  ASSERT_EQ(databases.size(), 3u);
  JsonObject summary;
  EXPECT_OK(client_.GetDocument(databases[0], "statistics_summary", summary));
  JsonObject node;
  EXPECT_OK(client_.GetDocument(databases[2], "nodes_0", node));
  JsonObject stats;
  EXPECT_TRUE(FAILED(client_.GetDocument(databases[2], "layer_0_stats", stats)));
  ClearErrorInfo();
  EXPECT_TRUE(ServiceExists("Hosted/Campus"));
  EXPECT_FALSE(ServiceExists("Hosted/Doors"));
  // Each sublayer has its folder below the root service's, with its description named after it.
  const FileSystemPath cache = HostedCache("Campus");
  EXPECT_TRUE((cache / "sublayers" / "2" / "Doors.ssd").IsFile());
  EXPECT_TRUE((cache / "sublayers" / "1" / "cache_config.json").IsFile());
  const JsonObject served = server_.Get(server_.RestUrl() + "/services/Hosted/Campus/SceneServer/layers/2/nodes/0");
  EXPECT_EQ(served["id"].Text(), "0");
}

// A group among the sublayers is walked as well: its own 3DObject sublayers are deployed from their folders at the
// package's root, and one with a negative id is not.
TEST_F(ScenePackageDeployment, AGroupsSublayersAreDeployedFromTheRootsSublayerFolders) {
  ScenePackageEntries entries = BuildingSceneEntries();
  const JsonArray grouped{JsonObject{{"id", 3}, {"name", "Lamps"}, {"layerType", "3DObject"}},
                          JsonObject{{"id", -1}, {"name", "Ghost"}, {"layerType", "3DObject"}}};
  const JsonArray sublayers{
      JsonObject{{"id", 1}, {"name", "Walls"}, {"layerType", "3DObject"}},
      JsonObject{{"id", 5}, {"name", "Fixtures"}, {"layerType", "group"}, {"sublayers", grouped}}};
  entries["3dSceneLayer.json.gz"] = GzipBytes(
      JsonObject{{"id", 0}, {"name", "Campus"}, {"layerType", "Building"}, {"sublayers", sublayers}}.ToString());
  ScenePackageEntries lamps;
  for (const auto& [name, bytes] : entries) {
    if (name.starts_with("sublayers/2/")) lamps["sublayers/3/" + name.substr(12)] = bytes;
  }
  lamps["sublayers/3/3dSceneLayer.json.gz"] = GzipBytes(R"({"id":3,"name":"Lamps","layerType":"3DObject"})");
  entries.merge(lamps);
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  ASSERT_OK(Deploy("campus.slpk", package, "Campus"));
  const std::vector<std::string> databases = CampusLayerDatabases({0, 1, 3});
  ASSERT_EQ(databases.size(), 3u);
  JsonObject node;
  EXPECT_OK(client_.GetDocument(databases[2], "nodes_0", node));
  const FileSystemPath cache = HostedCache("Campus");
  EXPECT_TRUE((cache / "sublayers" / "3" / "Lamps.ssd").IsFile());
  EXPECT_FALSE((cache / "sublayers" / "5").Exists());
}

// A sublayer's name comes from the package: its separators stay inside the file name, and "." or ".." name no file.
TEST_F(ScenePackageDeployment, ASublayersNameNamesOnlyAFileInItsOwnFolder) {
  ScenePackageEntries entries = BuildingSceneEntries();
  entries["sublayers/1/3dSceneLayer.json.gz"] = GzipBytes(R"({"id":1,"name":"..","layerType":"3DObject"})");
  entries["sublayers/2/3dSceneLayer.json.gz"] = GzipBytes(R"({"id":2,"name":"../../Doors","layerType":"3DObject"})");
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  // A sublayer that cannot be laid out is left out with a warning; the others are deployed.
  ASSERT_OK(Deploy("campus.slpk", package, "Campus"));
  EXPECT_EQ(NewDatabases().size(), 2u);
  for (const char* directory : {"tolvarcache", "tolvarinput"}) {
    SCOPED_TRACE(directory);
    const FileSystemPath hosted = server_.Root() / "directories" / directory / "Hosted";
    const FileSystemPath service =
        hosted / (directory == std::string("tolvarcache") ? "Campus_SceneServer" : "Campus.SceneServer");
    EXPECT_TRUE((service / "sublayers" / "2" / ".._.._Doors.ssd").IsFile());
    EXPECT_FALSE((service / "Doors.ssd").Exists());
    EXPECT_FALSE((service / "sublayers" / "1").Exists());
    EXPECT_FALSE((service / "sublayers" / "...ssd").Exists());
  }
}

// A sublayer whose own JSON has no id or no name is left out at the step that reads it: the id before its database
// is made, the name once its database is made and laid out, which its guard then deletes again.
TEST_F(ScenePackageDeployment, ASublayerWithoutIdOrNameIsLeftOutWhereItIsRead) {
  ScenePackageEntries entries = BuildingSceneEntries();
  entries["sublayers/1/3dSceneLayer.json.gz"] = GzipBytes(R"({"name":"Walls","layerType":"3DObject"})");
  entries["sublayers/2/3dSceneLayer.json.gz"] = GzipBytes(R"({"id":2,"layerType":"3DObject"})");
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  CapturedLog log;
  ASSERT_OK(Deploy("campus.slpk", package, "Campus"));
  EXPECT_EQ(NewDatabases().size(), 1u);

  // The last line of each layer's deployment: the root's, Walls' and Doors'.
  std::vector<std::string> last_lines;
  std::vector<std::string> deleted;
  for (const LogRecord& record : log.Records()) {
    if (record.tag == "ScenePackageOfPackages::DoDeployPackageImpl") {
      if (record.text == "Starting.") last_lines.emplace_back();
      last_lines.back() = record.text;
    }
    if (record.text.starts_with("Publish failed. Deleting couchDB database ")) deleted.push_back(record.text);
  }
  ASSERT_EQ(last_lines.size(), 3u);
  EXPECT_EQ(last_lines[1], "Create new couchDB db.");
  EXPECT_EQ(last_lines[2], "Gathering info to lay input and cache folders/files.");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_THAT(deleted[0], HasSubstr("campus_slpk_2_"));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to write cache for layerName: Walls, layerID: sublayer\\1."));
  EXPECT_THAT(log.Text(), HasSubstr("Failed to write cache for layerName: Doors, layerID: sublayer\\2."));
}

// A sublayer whose own name is empty has no folder of its own to go to: it is left out, and the root's files still
// name the root's layer and database.
TEST_F(ScenePackageDeployment, ASublayerWithAnEmptyNameLeavesTheRootsFilesAlone) {
  ScenePackageEntries entries = BuildingSceneEntries();
  entries["sublayers/2/3dSceneLayer.json.gz"] = GzipBytes(R"({"id":2,"name":"","layerType":"3DObject"})");
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  ASSERT_OK(Deploy("campus.slpk", package, "Campus"));
  const std::vector<std::string> databases = CampusLayerDatabases({0, 1});
  ASSERT_EQ(databases.size(), 2u);
  JsonObject configuration;
  ASSERT_OK(JsonObject::ReadFile(HostedCache("Campus") / "cache_config.json", configuration));
  EXPECT_TRUE(databases[0].ends_with("_" + configuration["layers"].Elements()[0]["uuid"].Text())) << databases[0];
  JsonObject description;
  ASSERT_OK(JsonObject::ReadFile(HostedCache("Campus") / "sceneserver.json", description));
  EXPECT_EQ(description["layers"].Elements()[0]["name"].Text(), "Campus");
}

TEST_F(ScenePackageDeployment, AFailedCopyLeavesNoDatabaseNoServiceAndNoFolders) {
  ScenePackageEntries damaged = MeshSceneEntries();
  std::string& node = damaged["nodes/0/3dNodeIndexDocument.json.gz"];
  node = node.substr(0, node.size() / 2);
  ScenePackageEntries voxel;
  voxel["3dSceneLayer.json.gz"] = GzipBytes(R"({"id":0,"name":"V","layerType":"Voxel"})");
  ScenePackageEntries many = MeshSceneEntries();
  for (int i = 0; i < 60; ++i) many["nodes/9/features/" + std::to_string(i) + ".json.gz"] = GzipBytes("{}");

  const struct {
    const char* name;
    ScenePackageEntries entries;
    bool cancel;
    HRESULT expected;
  } kCases[] = {
      {"damaged", damaged, false, E_FAIL},
      {"voxel", voxel, false, E_FAIL},
      {"cancelled", many, true, E_ABORT},
  };
  const ComPtr<CancelTracker> cancelled = MakeComObject<CancelTracker>();
  cancelled->Cancel();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const FileSystemPath package = WriteScenePackage(TestFolder() / c.name / "x.slpk", c.entries);
    EXPECT_EQ(Deploy("x.slpk", package, c.name, c.cancel ? cancelled.Get() : nullptr), c.expected);
    EXPECT_TRUE(NewDatabases().empty());
    EXPECT_FALSE(ServiceExists(std::string("Hosted/") + c.name));
    EXPECT_FALSE(HostedCache(c.name).Exists());
  }

  // A cut-off package cannot be opened at all (and the portal does not take it as an item's data).
  const FileSystemPath whole = WriteScenePackage(TestFolder() / "cut" / "whole.slpk", MeshSceneEntries());
  std::string bytes;
  ASSERT_OK(whole.Read(bytes));
  const FileSystemPath cut = TestFolder() / "cut" / "cut.slpk";
  ASSERT_OK(cut.Write(bytes.substr(0, bytes.size() - 100)));
  SlpkFileReader reader(nullptr);
  EXPECT_TRUE(FAILED(reader.Open(PropertySet{{"slpkPath", cut.Text()}})));
  EXPECT_EQ(reader.GetFileCount(), -1);
}

// Sends a signal to a process when it is first asked, and never cancels.
class SignalOnFirstCheck final : public ComObject<ITrackCancel> {
 public:
  // The signal goes at the check that follows the first `passed` checks.
  SignalOnFirstCheck(pid_t process, int signal, int passed = 0) : process_(process), signal_(signal), passed_(passed) {}
  bool Continue() override {
    if (!sent_ && passed_-- <= 0) sent_ = kill(process_, signal_) == 0;
    return true;
  }
  void Cancel() override {}
  bool Sent() const { return sent_; }

 private:
  pid_t process_;
  int signal_;
  int passed_;
  bool sent_ = false;
};

// The document database goes away while the package is copied, killed or stopped without closing its connections: the
// deployment fails within seconds, and leaves no service, no folders and, once the stopped database goes on, no
// database. The stopped database goes on when the deployment ends, whatever the test found.
TEST_F(ScenePackageDeployment, ADatabaseThatGoesAwayMidwayFailsTheDeploymentWithinSeconds) {
  ScenePackageEntries entries = MeshSceneEntries();
  for (int i = 0; i < 60; ++i) entries["nodes/9/features/" + std::to_string(i) + ".json.gz"] = GzipBytes("{}");
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "x.slpk", entries);
  std::string pid;
  ASSERT_OK((couch_.Folder() / "pouchdb.pid").Read(pid));
  const pid_t process = std::stoi(pid);
  for (const int signal : {SIGSTOP, SIGKILL}) {
    const std::string name = signal == SIGSTOP ? "stopped" : "killed";
    SCOPED_TRACE(name);
    const ComPtr<SignalOnFirstCheck> peer = MakeComObject<SignalOnFirstCheck>(process, signal);
    const auto started = std::chrono::steady_clock::now();
    auto deployed = std::async(std::launch::async, [&] {
      const HRESULT hr = Deploy("x.slpk", package, name, peer.Get());
      return std::make_pair(hr, GetErrorDescription());
    });
    const bool ended = deployed.wait_for(std::chrono::seconds(90)) == std::future_status::ready;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (signal == SIGSTOP) ASSERT_EQ(kill(process, SIGCONT), 0);
    ASSERT_TRUE(ended) << "The deployment still waited after 90 s.";
    const auto [hr, text] = deployed.get();
    EXPECT_TRUE(peer->Sent());
    EXPECT_TRUE(FAILED(hr));
    // A stopped database is waited out by the copy's request and, more briefly, by the taking back of the service: 25 s
    // here, which a sanitized build on a loaded machine stretches.
    EXPECT_LT(waited, std::chrono::seconds(45)) << waited.count() << " ms: " << text;
    // A killed database may go in the middle of a request, or before the next.
    if (signal == SIGSTOP) {
      EXPECT_THAT(text, HasSubstr("Timeout was reached"));
    } else {
      EXPECT_THAT(text, testing::AnyOf(HasSubstr("Couldn't connect to server"),
                                       HasSubstr("Failure when receiving data from the peer")));
    }
    EXPECT_FALSE(ServiceExists("Hosted/" + name));
    EXPECT_FALSE(HostedCache(name).Exists());
    // The stopped database, once it goes on, gets the request that deletes what the run made.
    if (signal == SIGSTOP) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!NewDatabases().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_THAT(NewDatabases(), testing::IsEmpty());
    }
  }
}

// Cancelled while a sublayer is copied, the whole package is taken back: the root's database and service too.
TEST_F(ScenePackageDeployment, ACancelledSublayerCopyTakesBackTheWholePackage) {
  ScenePackageEntries entries = BuildingSceneEntries();
  for (int i = 0; i < 60; ++i)
    entries["sublayers/2/nodes/0/features/" + std::to_string(i) + ".json.gz"] = GzipBytes("{}");
  const int count = static_cast<int>(entries.size());
  const int interval = count / 20;
  int checks_per_copy = 0;
  for (int i = interval + 1; i < count; ++i) checks_per_copy += i % interval == 0 ? 1 : 0;
  // The root's copy and the first sublayer's pass; the second sublayer's is cancelled.
  const ComPtr<CancelAt> cancel = MakeComObject<CancelAt>(2 * checks_per_copy + 1);
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);
  EXPECT_EQ(Deploy("campus.slpk", package, "Campus", cancel.Get()), E_ABORT);
  EXPECT_TRUE(NewDatabases().empty());
  EXPECT_FALSE(ServiceExists("Hosted/Campus"));
  EXPECT_FALSE(HostedCache("Campus").Exists());
  EXPECT_FALSE((server_.Root() / "directories" / "tolvarinput" / "Hosted" / "Campus.SceneServer").Exists());
}

// In a run that the server holds as a job, a sublayer whose database cannot be deleted, because the store went away
// during its copy, leaves that database to the server: the hand-over of the layers that got through does not take it
// from the server's care, and the server deletes it at the run's end once the store is back.
TEST_F(ScenePackageDeployment, ASublayerDatabaseThatCannotBeDeletedIsLeftToTheServer) {
  ScenePackageEntries entries = BuildingSceneEntries();
  for (int i = 0; i < 60; ++i)
    entries["sublayers/2/nodes/0/features/" + std::to_string(i) + ".json.gz"] = GzipBytes("{}");
  const int count = static_cast<int>(entries.size());
  const int interval = count / 20;
  int checks_per_copy = 0;
  for (int i = interval + 1; i < count; ++i) checks_per_copy += i % interval == 0 ? 1 : 0;
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "campus.slpk", entries);

  std::string job;
  int beat = 0;
  ASSERT_OK(server_.Admin().OpenClientRun("PublishPortalService", job, beat));
  // The root's copy and the first sublayer's pass; the store is killed during the second sublayer's.
  const ComPtr<SignalOnFirstCheck> peer =
      MakeComObject<SignalOnFirstCheck>(couch_.ProcessId(), SIGKILL, 2 * checks_per_copy);
  EXPECT_OK(Deploy("campus.slpk", package, "Campus", peer.Get(), job)) << GetErrorDescription();
  ASSERT_TRUE(peer->Sent());

  couch_.Start();
  ASSERT_OK(client_.Connect(couch_.ConnectionString()));
  ASSERT_EQ(CampusLayerDatabases({0, 1, 2}).size(), 3u) << "The killed store kept the sublayer's database.";
  ASSERT_OK(server_.Admin().CloseClientRun(job, true));
  EXPECT_TRUE(Eventually([&] { return NewDatabases().size() == 2; })) << server_.Log();
  EXPECT_EQ(CampusLayerDatabases({0, 1}).size(), 2u);
  EXPECT_TRUE(ServiceExists("Hosted/Campus"));
}

TEST_F(ScenePackageDeployment, RefusesNamesAndOptionsBeforeAnythingIsWritten) {
  const FileSystemPath package = WriteScenePackage(TestFolder() / "in" / "x.slpk", MeshSceneEntries());
  for (const char* name : {"../evil", "a/b", ".."}) {
    EXPECT_EQ(Deploy("x.slpk", package, name), E_INVALIDARG) << name;
    EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("cannot be the name of a service")) << name;
  }
  EXPECT_EQ(Deploy("x.slpk", package, ""), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "The service has no name.");
  const ServerMsgMgr messages;
  ScenePackageHandlerManager manager(&messages, work_, server_.Connection());
  ASSERT_OK(manager.Init({.sourceUrl = AddPackageItem("x.slpk", package), .fileName = "x.slpk"}));
  std::string results;
  JsonObject no_portal_info{{"targetFolder", "Hosted"}};
  EXPECT_EQ(manager.DoDeployPackage(JsonObject{{"name", "Fine"}}, std::nullopt, &no_portal_info, results),
            E_INVALIDARG);
  JsonObject bad_folder{{"servicesPortalInfo", JsonArray{JsonObject{{"itemId", "i"}}}}, {"targetFolder", "../x"}};
  EXPECT_EQ(manager.DoDeployPackage(JsonObject{{"name", "Fine"}}, std::nullopt, &bad_folder, results), E_INVALIDARG);
  EXPECT_TRUE(NewDatabases().empty());
  EXPECT_FALSE((server_.Root() / "directories" / "evil_SceneServer").Exists());
}

}  // namespace
}  // namespace zandrel
