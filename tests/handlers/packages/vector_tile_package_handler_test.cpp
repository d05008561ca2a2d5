#include "handlers/packages/vector_tile_package_handler.h"

#include "package_fixture.h"
#include "platform/com/error_info.h"
#include "support/captured_log.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using VectorTileHandler = WorkFolderHandler<VectorTilePackageHandler>;

const std::string kRoot =
    R"({"capabilities": "TilesOnly", "minLOD": 0, "maxLOD": 9, "currentVersion": 1,
        "resourceInfo": {"cacheInfo": {"storageInfo": {"storageFormat": "compact"}}}})";

const PackageEntries kEntries{
    {"p12/root.json", kRoot},
    {"p12/tile/L03/R0000C0000.bundle", std::string(300, '3')},
    {"p12/tile/L05/R0000C0000.bundle", std::string(500, '5')},
    {"p12/resources/fonts/Sans Regular/0-255.pbf", "glyphs"},
    {"p12/resources/styles/root.json", R"({"version": 8})"},
    // A file one folder deeper than its kind: its bytes follow its own name.
    {"p12/resources/sprites/big/sprite@2x.png", "sprite bytes"},
    {"p12/tilemap/root.json", R"({"roots": []})"},
};

class VectorTilePackage : public PackageDeploymentTest {
 protected:
  void SetUp() override {
    PackageDeploymentTest::SetUp();
    item_ = AddPackageItem(server_, WritePackage(TestFolder() / "up/roads.vtpk", kEntries), data_url_);
  }

  HRESULT Deploy(const std::string& name, const std::string& folder, VectorTileHandler& handler) {
    RETURN_IF_FAILED(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}));
    JsonObject options = DeployOptions(folder, "VectorTileServer");
    std::string results;
    return handler.DoDeployPackage({{"name", name}}, std::nullopt, &options, results);
  }

  std::string item_;
  std::string data_url_;
};

TEST_F(VectorTilePackage, ReadsItsTableAndCopiesEachEntryByteForByteIntoANewService) {
  VectorTileHandler handler(server_);
  ASSERT_OK(Deploy("Roads", "City", handler));
  EXPECT_EQ(handler.LowestLevel(), 3);
  EXPECT_EQ(handler.HighestLevel(), 5);
  EXPECT_THAT(handler.FontStacks(), ElementsAre("Sans Regular"));
  EXPECT_EQ(handler.EntryNames().size(), kEntries.size() - 1);

  const FileSystemPath cache = cache_directory_ / "VectorCache/City/Roads/VectorTileServer";
  for (const auto& [name, content] : kEntries) {
    if (name == "p12/root.json") continue;
    EXPECT_TRUE(ReadTestFile(cache / name.substr(4)) == content) << name;
  }
  // The levels between those of the bundles have their folders too.
  EXPECT_TRUE((cache / "tile/L04").IsDirectory());

  JsonObject root;
  ASSERT_OK(JsonObject::ReadFile(cache / "root.json", root));
  EXPECT_EQ(root["capabilities"].Text(), "TilesOnly,Tilemap");
  EXPECT_EQ(root["minLOD"].AsInt(), 3);
  EXPECT_EQ(root["maxLOD"].AsInt(), 5);
  EXPECT_EQ(root["currentVersion"].AsDouble(), server_.Connection().Version());
  EXPECT_EQ(root["resourceInfo"]["cacheInfo"]["storageInfo"]["storageFormat"].Text(), "compactV2");

  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("City/Roads", "VectorTileServer", configuration));
  EXPECT_EQ(configuration.Property("minLOD"), "3");
  EXPECT_EQ(configuration.Property("maxLOD"), "5");
  EXPECT_EQ(configuration.Property("maxExportTilesCount"), "100000");
  EXPECT_EQ(configuration.Property("exportTilesAllowed"), "false");
  EXPECT_EQ(configuration.Property("cacheDir"), cache_directory_.Text());
  EXPECT_EQ(configuration.Property("cacheStoreId"), "");
  EXPECT_EQ(configuration.WebCapabilities(), "TilesOnly,Tilemap");
  ASSERT_EQ(configuration.PortalItems().size(), 1U);
  EXPECT_EQ(configuration.PortalItems()[0].id, "newitem1");
  // The running service answers with the edited root.json, and the table is gone.
  EXPECT_EQ(server_.Get(server_.RestUrl() + "/services/City/Roads/VectorTileServer")["maxLOD"].AsInt(), 5);
  EXPECT_FALSE(handler.PkgMetadataPath().Exists());
}

// The tile map is appended to the package's capabilities, also where they name it already.
TEST_F(VectorTilePackage, TheCapabilitiesGetTheTileMapAppended) {
  const struct {
    const char *name, *capabilities, *written;
  } cases[] = {{"Comma", "TilesOnly,", "TilesOnly,Tilemap"},
               {"Named", "TilesOnly,Tilemap", "TilesOnly,Tilemap,Tilemap"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    JsonObject root;
    ASSERT_OK(JsonObject::Parse(kRoot, root));
    root.Set("capabilities", c.capabilities);
    PackageEntries entries = kEntries;
    entries.front().second = root.ToString();
    item_ = AddPackageItem(server_, WritePackage(TestFolder() / c.name / "roads.vtpk", entries), data_url_);
    VectorTileHandler handler(server_);
    ASSERT_OK(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}));
    JsonObject options{{"servicesPortalInfo",
                        JsonArray{JsonObject{{"type", "VectorTileServer"}, {"itemId", std::string(c.name) + "item"}}}}};
    std::string results;
    ASSERT_OK(handler.DoDeployPackage({{"name", c.name}}, std::nullopt, &options, results));
    JsonObject written;
    ASSERT_OK(JsonObject::ReadFile(cache_directory_ / "VectorCache" / c.name / "VectorTileServer/root.json", written));
    EXPECT_EQ(written["capabilities"].Text(), c.written);
  }
}

TEST_F(VectorTilePackage, ANameInUseOrOneThatLeadsElsewhereIsRefusedBeforeAnythingIsWritten) {
  {
    VectorTileHandler handler(server_);
    ASSERT_OK(Deploy("Roads", "", handler));
  }
  const FileSystemPath cache = cache_directory_ / "VectorCache/Roads/VectorTileServer";
  const std::string root_before = ReadTestFile(cache / "root.json");
  ASSERT_OK((cache / "tile/L03/R0000C0000.bundle").Write("the running service's own"));

  const std::vector<std::string> files_before = FilesBelow(cache_directory_);
  const struct {
    const char *name, *folder;
    HRESULT hr;
  } cases[] = {{"Roads", "", E_ALREADYEXISTS}, {"../Roads", "", E_INVALIDARG}, {"a/b", "", E_INVALIDARG},
               {"..", "", E_INVALIDARG},       {"New", "..", E_INVALIDARG},    {"New", "x/y", E_INVALIDARG},
               {"New", "..\\..", E_INVALIDARG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "|" + c.name);
    VectorTileHandler handler(server_);
    EXPECT_EQ(Deploy(c.name, c.folder, handler), c.hr);
  }
  EXPECT_EQ(FilesBelow(cache_directory_), files_before);
  EXPECT_EQ(ReadTestFile(cache / "tile/L03/R0000C0000.bundle"), "the running service's own");
  EXPECT_EQ(ReadTestFile(cache / "root.json"), root_before);

  // Options without the new service's item are refused too.
  VectorTileHandler handler(server_);
  ASSERT_OK(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}));
  std::string results;
  for (JsonObject options : {JsonObject{{"targetFolder", ""}}, JsonObject{{"servicesPortalInfo", JsonArray{}}}}) {
    EXPECT_EQ(handler.DoDeployPackage({{"name", "Other"}}, std::nullopt, &options, results), E_INVALIDARG);
  }
  EXPECT_EQ(handler.DoDeployPackage({{"name", "Other"}}, std::nullopt, nullptr, results), E_INVALIDARG);
}

TEST_F(VectorTilePackage, ATableThatIsDamagedOrLeadsOutOfTheCacheFailsTheStart) {
  const struct {
    const char* table;
    const char* message;
  } cases[] = {
      // The number counts the entries added before: root.json, comments and the package's information add none.
      {"p12/root.json|0|10\n   \n", "Incorrect input 'p12/' encountered with no range specified at input line: 1"},
      {"# entries\np12/tile/L03/R0000C0000.bundle|7\n",
       "Incorrect input 'p12/tile/L03/R0000C0000.bundle|7' encountered with no range specified at input line: 1"},
      {"p12/root.json|0|5\n  # c\np12/kelminfo/x\np12/tile/L03/R0000C0000.bundle|40|7\n\np12/tile/L04\n",
       "Incorrect input 'p12/tile/L04' encountered with no range specified at input line: 2"},
      // A range that is no number, or one below 0, would read outside the package.
      {"p12/tile/L03/R0000C0000.bundle|x|3\n", "Incorrect range"},
      {"p12/tile/L03/R0000C0000.bundle|0|-3\n", "Incorrect range"},
      {"p12/tile/L03/R0000C0000.bundle|99999999999999999999|3\n", "Incorrect range"},
      // Each entry is written at its path below the cache folder.
      {"p12/../../../outside.txt|0|3\n", "leads out of the cache folder"},
      {"p12/a/../../outside.txt|0|3\n", "leads out of the cache folder"},
      {"/etc/passwd|0|3\n", "leads out of the cache folder"},
      {"p12/..\\..\\outside.txt|0|3\n", "leads out of the cache folder"},
      // "p12" anywhere takes the first four characters off, here leaving a path from the top.
      {"zp12/b.json|0|3\n", "leads out of the cache folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ReplaceRangeTable(server_, item_, c.table);
    CapturedLog log;
    VectorTileHandler handler(server_);
    EXPECT_EQ(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.message));
    EXPECT_THAT(log.Text(), HasSubstr("ParsePackageMetaDataFile failed"));
  }
}

TEST_F(VectorTilePackage, ReadsEveryEntryThatStaysInTheCacheFolder) {
  const struct {
    const char* table;
    std::vector<std::string> entries;
    int64_t data_offset;  // Of the first entry.
    int lowest, highest;
    int64_t root_offset;
  } cases[] = {
      // Comments and lines of the package's own information say nothing; root.json is kept apart.
      {"  # c\np12/kelminfo/iteminfo.xml\np12/root.json|0|5\n", {}, -1, 100, -1, 0 + 30 + 13},
      // An entry without a name is read, and so is a path that climbs back into its folder.
      {"p12/|0|3\n", {""}, 0 + 30 + 4, 100, -1, 0},
      {"p12/a/../tile.json|5|7\n", {"a/../tile.json"}, 5 + 30 + 18, 100, -1, 0},
      // The digits at the front of a number are its value.
      {"p12/tile/L02/R0000C0000.bundle|+40abc| 7 bytes\n", {"tile/L02/R0000C0000.bundle"}, 40 + 30 + 30, 2, 2, 0},
      // "p12" anywhere in a line takes its first four characters off; the bytes follow the name as written.
      {"a/p12/b|0|4\n", {"2/b"}, 0 + 30 + 7, 100, -1, 0},
      // Any path with the word "tile" gives its second folder's level, and one with "fonts" its third a font stack.
      {"p12/Tile/L06/deeper/R0000C0000.bundle|0|1\np12/x/fonts/Mono/0-255.pbf|2|1\n",
       {"Tile/L06/deeper/R0000C0000.bundle", "x/fonts/Mono/0-255.pbf"},
       0 + 30 + 37,
       6,
       6,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ReplaceRangeTable(server_, item_, c.table);
    VectorTileHandler handler(server_);
    ASSERT_OK(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}));
    EXPECT_EQ(handler.EntryNames(), c.entries);
    if (!c.entries.empty()) EXPECT_EQ(handler.EntryRanges()[0].offset, c.data_offset);
    EXPECT_EQ(std::pair(handler.LowestLevel(), handler.HighestLevel()), std::pair(c.lowest, c.highest));
    EXPECT_EQ(handler.RootJsonRange().offset, c.root_offset);
  }
  VectorTileHandler handler(server_);
  ASSERT_OK(handler.Init({.sourceUrl = data_url_, .fileName = "roads.vtpk"}));
  EXPECT_THAT(handler.FontStacks(), ElementsAre("Mono"));

  // A table that is not there and one that cannot be read are told apart.
  std::string message;
  ASSERT_OK(handler.PkgMetadataPath().Delete());
  EXPECT_EQ(handler.ParsePackageMetaDataFile(message), E_FAIL);
  EXPECT_EQ(message, "Failed to open pkgmetadata.txt file");
  ASSERT_OK(handler.PkgMetadataPath().CreateDirectories());
  EXPECT_EQ(handler.ParsePackageMetaDataFile(message), E_FAIL);
  EXPECT_EQ(message, "Error reading and parsing pkgmetadata.txt file");
}

// In the containerised deployment the cache goes into the managed object store, from where the service serves it.
TEST(VectorTilePackageContainerised, LandsInTheManagedObjectStoreAndIsServedFromThere) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  std::string url;
  AddPackageItem(server, WritePackage(TestFolder() / "up/roads.vtpk", kEntries), url);
  VectorTileHandler handler(server);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "roads.vtpk"}));
  JsonObject options = DeployOptions("", "VectorTileServer");
  std::string results;
  ASSERT_OK(handler.DoDeployPackage({{"name", "Roads"}}, std::nullopt, &options, results));

  const ServiceConfiguration& configuration = handler.Configuration();
  EXPECT_EQ(configuration.Provider(), "Tiles");
  EXPECT_FALSE(configuration.Properties().Has("cacheDir"));
  EXPECT_TRUE(ReadFromManagedStore(server, configuration, "tile/L05/R0000C0000.bundle") == kEntries[2].second);

  const std::string service = server.RestUrl() + "/services/Roads/VectorTileServer";
  EXPECT_EQ(server.Get(service)["maxLOD"].AsInt(), 5);
  EXPECT_EQ(server.Get(service + "/resources/styles/root.json")["version"].AsInt(), 8);
  EXPECT_EQ(server.Get(service + "/tilemap/root.json")["roots"].Elements().Size(), 0U);
}

}  // namespace
}  // namespace zandrel
