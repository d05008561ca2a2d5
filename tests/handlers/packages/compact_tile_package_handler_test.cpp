#include "handlers/packages/compact_tile_package_handler.h"

#include "package_fixture.h"
#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "support/captured_log.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

using CompactHandler = WorkFolderHandler<CompactTilePackageHandler>;

constexpr double kHalfWorld = 20037508.342789244;

// A root.json as the exporter writes one: Web Mercator tiles of 256 pixels on six levels.
JsonObject Root() {
  TileCacheInfo tiling{SpatialReference::WebMercator(), {-kHalfWorld, kHalfWorld}, 256, 256};
  std::vector<double> resolutions;
  for (int level = 0; level <= 5; ++level) resolutions.push_back(2 * kHalfWorld / 256 / (1 << level));
  tiling.SetResolutions(resolutions);
  const JsonObject cache = JSONSerializerCarto::QueryJSONCacheInfo({.tiling = tiling, .image = {.format = "PNG"}});
  const JsonObject extent{
      {"xmin", -1e6}, {"ymin", -1e6}, {"xmax", 1e6}, {"ymax", 1e6}, {"spatialReference", JsonObject{{"wkid", 102100}}}};
  return {{"version", 1.0},
          {"name", "Streets"},
          {"tileBundlesPath", "./tile"},
          {"tileInfo", cache["tileInfo"]},
          {"tileImageInfo", cache["tileImageInfo"]},
          {"storageInfo", cache["storageInfo"]},
          {"spatialReference", JsonObject{{"wkid", 102100}}},
          {"units", "kelmMeters"},
          {"minLOD", 0},
          {"maxLOD", 5},
          {"resampling", false},
          {"initialExtent", extent},
          {"fullExtent", extent},
          {"layers", JsonArray{JsonObject{{"id", 4}, {"name", "Roads"}, {"legend", JsonArray{JsonObject{}}}}}}};
}

// The scale of a level of that scheme.
double ScaleOf(int level) { return Root()["tileInfo"]["lods"].Elements()[level]["scale"].AsDouble().value(); }

PackageEntries Entries(const JsonObject& root) {
  return {{"root.json", root.ToString()},
          {"iteminfo.json", R"({"version": 1.0, "title": "Streets", "extent": [[-1, -1], [1, 1]]})"},
          {"tile/L02/R0000C0000.bundle", std::string(2000, '2')},
          {"tile/L03/R0000C0000.bundle", std::string(3000, '3')}};
}

class CompactTilePackage : public PackageDeploymentTest {
 protected:
  HRESULT Deploy(const PackageEntries& entries, const std::string& name, CompactHandler& handler,
                 const std::string& type = "MapServer", const std::string& folder = "City") {
    std::string url;
    AddPackageItem(server_, WritePackage(TestFolder() / "up/streets.tpkx", entries), url);
    RETURN_IF_FAILED(handler.Init({.sourceUrl = url, .fileName = "streets.tpkx"}));
    JsonObject options = DeployOptions(folder, type);
    std::string results;
    return handler.DoDeployPackage({{"name", name}}, std::nullopt, &options, results);
  }
};

TEST_F(CompactTilePackage, BecomesACachedMapServiceWhoseScalesRunFromItsLowestLevelToItsHighest) {
  const PackageEntries entries = Entries(Root());
  CompactHandler handler(server_);
  ASSERT_OK(Deploy(entries, "Streets", handler));
  EXPECT_EQ(handler.MinLevel(), 2);
  EXPECT_EQ(handler.MaxLevel(), 3);
  // The lowest level shows the map from the farthest: its scale is the larger number.
  EXPECT_DOUBLE_EQ(handler.MinScale(), ScaleOf(2));
  EXPECT_DOUBLE_EQ(handler.MaxScale(), ScaleOf(3));

  const FileSystemPath cache = cache_directory_ / "City_Streets";
  EXPECT_TRUE(ReadTestFile(cache / "tile/L02/R0000C0000.bundle") == entries[2].second);
  EXPECT_TRUE(ReadTestFile(cache / "tile/L03/R0000C0000.bundle") == entries[3].second);
  JsonObject root;
  ASSERT_OK(JsonObject::ReadFile(cache / "root.json", root));
  EXPECT_EQ(root["minLOD"].AsInt(), 2);
  EXPECT_EQ(root["maxLOD"].AsInt(), 3);
  EXPECT_GT(root["minScale"].AsDouble(), root["maxScale"].AsDouble());
  EXPECT_EQ(root["exportTileCapabilities"].AsBool(), true);
  EXPECT_EQ(root["layers"].Elements()[0]["legend"].Elements()[0]["layerId"].AsInt(), 4);
  EXPECT_EQ(root["layers"].Elements()[0]["legend"].Elements()[0]["layerName"].Text(), "Roads");
  JsonObject item_info;
  ASSERT_OK(JsonObject::ReadFile(cache / "iteminfo.json", item_info));
  EXPECT_EQ(item_info["title"].Text(), "Streets");

  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("City/Streets", "MapServer", configuration));
  EXPECT_EQ(configuration.WebCapabilities(), "TilesOnly,Tilemap");
  EXPECT_EQ(configuration.Property("minLOD"), "2");
  EXPECT_EQ(configuration.Property("cacheDir"), cache_directory_.Text());
  EXPECT_EQ(configuration.Property("filePath"), "");
  const JsonObject described = server_.Get(server_.RestUrl() + "/services/City/Streets/MapServer");
  EXPECT_GT(described["minScale"].AsDouble(), described["maxScale"].AsDouble());
  EXPECT_EQ(described["tileInfo"]["lods"].Elements().Size(), 6U);
  EXPECT_FALSE(handler.PkgMetadataPath().Exists());

  // City_Streets in the root folder would have the same cache folder: the running service's cache stays its own.
  ASSERT_OK((cache / "tile/L02/R0000C0000.bundle").Write("the running service's own"));
  const std::vector<std::string> files_before = FilesBelow(cache);
  const std::string root_before = ReadTestFile(cache / "root.json");
  CompactHandler same_folder(server_);
  EXPECT_EQ(Deploy(Entries(Root()), "City_Streets", same_folder, "MapServer", ""), E_ALREADYEXISTS);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("City/Streets.MapServer keeps its cache where"));
  EXPECT_EQ(FilesBelow(cache), files_before);
  EXPECT_TRUE(ReadTestFile(cache / "tile/L02/R0000C0000.bundle") == "the running service's own");
  EXPECT_EQ(ReadTestFile(cache / "root.json"), root_before);
}

// The name that exported packages give their storage format is the service's to read.
TEST_F(CompactTilePackage, AStorageFormatNamedInFullIsServed) {
  JsonObject root = Root();
  root["storageInfo"].Members().Set("storageFormat", "kelmMapCacheStorageModeCompactV2");
  CompactHandler handler(server_);
  ASSERT_OK(Deploy(Entries(root), "Named", handler));
  const JsonObject described = server_.Get(server_.RestUrl() + "/services/City/Named/MapServer");
  EXPECT_EQ(described["tileInfo"]["lods"].Elements().Size(), 6U);
}

TEST_F(CompactTilePackage, ADocumentThatCannotBeUsedFailsAndTheFolderMadeForItGoes) {
  JsonObject old_root = Root();
  old_root.Remove("version");
  JsonObject no_resampling = Root();
  no_resampling.Remove("resampling");
  no_resampling.Remove("fullExtent");
  const struct {
    JsonObject root;
    const char* message;
  } cases[] = {{old_root,
                "The package's root.json cannot be used. The tile package is damaged, or of a kind that cannot be "
                "imported. Make the package again."},
               {no_resampling, "The package's root.json cannot be used. The member 'resampling' is missing."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CapturedLog log;
    CompactHandler handler(server_);
    EXPECT_EQ(Deploy(Entries(c.root), "Bad", handler), E_FAIL);
    EXPECT_TRUE(std::ranges::any_of(log.Records(), [](const LogRecord& record) {
      return record.tag == "CompactTilePackageHandler::DeployMapService" &&
             record.text == "MSExtractCacheIntoCacheFolder failed.";
    }));
    // The check's message is said once.
    EXPECT_EQ(GetErrorDescription(), c.message);
    EXPECT_FALSE((cache_directory_ / "City_Bad").Exists());
  }
  // A folder that was there before the run, left by one that failed without a service, is not this run's to delete.
  ASSERT_OK((cache_directory_ / "City_Leftover/note.txt").Parent().CreateDirectories());
  ASSERT_OK((cache_directory_ / "City_Leftover/note.txt").Write("kept"));
  {
    CompactHandler handler(server_);
    EXPECT_EQ(Deploy(Entries(old_root), "Leftover", handler), E_FAIL);
    EXPECT_EQ(ReadTestFile(cache_directory_ / "City_Leftover/note.txt"), "kept");
  }
  // A type that is no tile service is refused.
  CompactHandler handler(server_);
  EXPECT_EQ(Deploy(Entries(Root()), "Other", handler, "FeatureServer"), E_FAIL);
  EXPECT_TRUE(handler.PkgMetadataPath().Exists());
}

// The tile folder is made where it is missing, and nothing is said when that fails: the bundles that cannot be written
// below it end the deployment, after root.json and iteminfo.json have been written.
TEST_F(CompactTilePackage, ATileFolderThatCannotBeMadeFailsTheCopyOfTheBundles) {
  const FileSystemPath cache = cache_directory_ / "City_Blocked";
  ASSERT_OK(cache.CreateDirectories());
  ASSERT_OK((cache / "tile").Write("in the way"));
  CompactHandler handler(server_);
  EXPECT_EQ(Deploy(Entries(Root()), "Blocked", handler), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "BatchDownloadBunldes failed.");
  EXPECT_TRUE((cache / "root.json").Exists());
  EXPECT_TRUE((cache / "iteminfo.json").Exists());
}

// root.json is held to its version and its eleven members, and to nothing more.
TEST_F(CompactTilePackage, ARootWithTheMembersAskedForIsDeployedWhateverItsTileInfoLacks) {
  JsonObject root = Root();
  root.Remove("spatialReference");
  root.Set("spatialReference", JsonObject{});
  root.Set("tileInfo", JsonObject{{"lods", JsonArray{JsonObject{{"level", 2}}, JsonObject{{"level", 3}}}}});
  CompactHandler handler(server_);
  ASSERT_OK(Deploy(Entries(root), "Bare", handler));
  // Levels without a scale leave the scale range where it was.
  EXPECT_EQ(std::pair(handler.MinScale(), handler.MaxScale()), std::pair(-1.0, -1.0));
  bool exists = false;
  ASSERT_OK(server_.Admin().ServiceExists("City/Bare", "MapServer", exists));
  EXPECT_TRUE(exists);
}

// Bundles and the other entries alike count among the records accepted, by which a refused one is numbered.
TEST_F(CompactTilePackage, ReadsAnyRecordWithTileAsABundleOfItsSecondAndThirdFolders) {
  std::string url;
  const std::string item =
      AddPackageItem(server_, WritePackage(TestFolder() / "up/streets.tpkx", Entries(Root())), url);
  const struct {
    const char* table;
    const char* message;  // Empty where the table is read.
    std::vector<std::pair<std::string, std::string>> bundles;
  } cases[] = {
      {"root.json|0|900\n\ntile/L05/R0000C0000.bundle|1000|5000\niteminfo.json\n",
       "Incorrect input 'iteminfo.json' encountered with no range specified at input line: 3",
       {{"L05", "R0000C0000.bundle"}}},
      {"tile/L05/R0000C0000.bundle|-5|2\n",
       "Incorrect range in 'tile/L05/R0000C0000.bundle|-5|2' at input line: 1",
       {}},
      // The first folder is not read, nor what follows the bundle file; a name of fewer folders names less.
      {"mytiles/L04/R0000C0000.bundle|1000|5000\ntile/L06/R0000C0080.bundle/x|7abc|1\ntile/L05|1|2\ntile|3|4\n",
       "",
       {{"L04", "R0000C0000.bundle"}, {"L06", "R0000C0080.bundle"}, {"L05", ""}, {"", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ReplaceRangeTable(server_, item, c.table);
    CompactHandler handler(server_);
    if (*c.message == 0) {
      ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "streets.tpkx"}));
      EXPECT_EQ(std::pair(handler.MinLevel(), handler.MaxLevel()), std::pair(4, 6));
    } else {
      EXPECT_EQ(handler.Init({.sourceUrl = url, .fileName = "streets.tpkx"}), E_FAIL);
      EXPECT_EQ(GetErrorDescription(), c.message);
    }
    EXPECT_EQ(handler.Bundles(), c.bundles);
  }
}

// A bundle goes to tile/<level>/<bundle> on disk, and under its record's name in an object store: neither may lead
// out of the cache folder.
TEST_F(CompactTilePackage, ABundleThatWouldLandOutsideTheCacheFolderFailsTheDeployment) {
  std::string url;
  const std::string item =
      AddPackageItem(server_, WritePackage(TestFolder() / "up/streets.tpkx", Entries(Root())), url);
  ReplaceRangeTable(server_, item, RangeTableOf(server_, item) + "\ntile/..\\..\\..\\escape/R0000C0000.bundle|0|10\n");
  CompactHandler handler(server_);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "streets.tpkx"}));
  JsonObject options = DeployOptions("City", "MapServer");
  std::string results;
  EXPECT_EQ(handler.DoDeployPackage({{"name", "Escape"}}, std::nullopt, &options, results), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("would be written outside the cache folder"));
  EXPECT_FALSE((cache_directory_.Parent() / "escape").Exists());
  EXPECT_FALSE((cache_directory_ / "City_Escape").Exists());
}

TEST(CompactTilePackageContainerised, LandsInTheManagedObjectStoreAndIsStarted) {
  const TestServer server({{"containerised", true}});
  server.Enter();
  std::string url;
  const PackageEntries entries = Entries(Root());
  const std::string item = AddPackageItem(server, WritePackage(TestFolder() / "up/streets.tpkx", entries), url);
  CompactHandler handler(server);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "streets.tpkx"}));
  JsonObject options = DeployOptions("", "MapServer");
  std::string results;
  ASSERT_OK(handler.DoDeployPackage({{"name", "Streets"}}, std::nullopt, &options, results));

  ServiceConfiguration configuration;
  ASSERT_OK(server.Admin().GetConfiguration("Streets", "MapServer", configuration));
  EXPECT_EQ(configuration.Provider(), "Tiles");
  const std::string path = configuration.Property("pathInCachedStore");
  EXPECT_TRUE(path.starts_with("/tolvarcache/")) << path;
  EXPECT_TRUE(ReadFromManagedStore(server, configuration, "tile/L03/R0000C0000.bundle") == entries[3].second);
  ServiceStatus status;
  ASSERT_OK(server.Admin().GetConfigurationStatus("Streets", "MapServer", status));
  EXPECT_TRUE(status.started);
  const JsonObject described = server.Get(server.RestUrl() + "/services/Streets/MapServer");
  EXPECT_EQ(described["tileInfo"]["lods"].Elements().Size(), 6U);

  // In the store a bundle is written under its record's name, which may not start at the top of the store, where it
  // would land in the cache of the service deployed before.
  const std::string other_cache = path + "/tile/L03/R0000C0000.bundle";
  ReplaceRangeTable(server, item, RangeTableOf(server, item) + other_cache + "|0|10\n");
  CompactHandler escaping(server);
  ASSERT_OK(escaping.Init({.sourceUrl = url, .fileName = "streets.tpkx"}));
  EXPECT_EQ(escaping.DoDeployPackage({{"name", "Escape"}}, std::nullopt, &options, results), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("would be written outside the cache folder"));
  EXPECT_TRUE(ReadFromManagedStore(server, configuration, "tile/L03/R0000C0000.bundle") == entries[3].second);
}

}  // namespace
}  // namespace zandrel
