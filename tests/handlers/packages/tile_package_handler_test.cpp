/*
 * Uploads small tile packages to a test server and checks the map or image service that each
 * becomes, or how a damaged one is refused. The helpers build the package entries as strings, and
 * the fixture stores them in a package and adds it as a portal item. A handler's Init must come
 * first, since it reads the item's range table; DoDeployPackage then writes the cache and makes
 * the service. A test spoils either an entry before the upload or the portal's range table between
 * upload and Init. Results are read back from the cache directory, the service configuration, the
 * error description or the log.
 */
#include "handlers/packages/tile_package_handler.h"

#include "package_fixture.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "support/captured_log.h"
#include "support/scripted_server.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Half the width of the Web Mercator square in metres. The tiling scheme's origin is its top left
// corner, so x is the negative value and y the positive one.
constexpr double kHalfWorld = 20037508.342789244;

using TileHandler = WorkFolderHandler<TilePackageHandler>;

// The package's own description files, as a staged package has them.
std::string TilingScheme() {
  // The scheme is written by the same utility that writes a cache's conf.xml and then read back as
  // text, so the package holds a file in the form that the cache code itself produces.
  TileCacheInfo tiling{SpatialReference::WebMercator(), {-kHalfWorld, kHalfWorld}, 256, 256};
  std::vector<double> resolutions;
  // Level 0 shows the whole width in one tile of 256 pixels, about 156543 metres a pixel, and each
  // further level halves that: level 4 has about 9784. The scheme has five levels although the
  // package holds bundles for two of them.
  for (int level = 0; level <= 4; ++level) resolutions.push_back(2 * kHalfWorld / 256 / (1 << level));
  tiling.SetResolutions(resolutions);
  const FileSystemPath file = TestFolder() / "scheme/conf.xml";
  EXPECT_OK(file.Parent().CreateDirectories());
  EXPECT_OK(CacheUtils::WriteCacheInfo(file, {.tiling = tiling, .image = {.format = "PNG"}}));
  return ReadTestFile(file);
}

// The extent given here is what a deployed cache should report in its conf.cdi; the first test
// looks for its xmax of 10.
std::string ItemInfoXml() {
  ItemInfo info{.title = "Parks", .extent = {-10, -10, 10, 10}};
  const FileSystemPath file = TestFolder() / "scheme/iteminfo.xml";
  EXPECT_OK(WriteItemInfoFile(file, info));
  return ReadTestFile(file);
}

// Tests reach into this list by position, so its order matters: 0 is the tiling scheme, 1 the item
// information, 4 and 5 the bundles of levels 2 and 4. Level 3 is left out on purpose, to show what
// happens to a gap between levels. The bundles differ in size and in fill character, so that one
// copied in place of the other is noticed.
PackageEntries Entries(const std::string& description_kind, const std::string& description) {
  return {{"kelminfo/tilingservice.xml", TilingScheme()},
          {"kelminfo/iteminfo.xml", ItemInfoXml()},
          {"servicedescriptions/" + description_kind + "/" + description_kind + ".json", description},
          {"v101/Layers/conf.xml", TilingScheme()},
          {"v101/Layers/_alllayers/L02/R0000C0000.bundle", std::string(4096, '2')},
          {"v101/Layers/_alllayers/L04/R0000C0000.bundle", std::string(1024, '4')}};
}

class TilePackage : public PackageDeploymentTest {
 protected:
  // Runs the whole path from upload to service. A failure of Init is returned just like one of the
  // deployment, so a caller that must tell them apart looks at the error description. The handler
  // belongs to the caller, who can still ask it for its levels afterwards.
  HRESULT Deploy(const PackageEntries& entries, const std::string& name, const std::string& type,
                 TileHandler& handler) {
    std::string url;
    AddPackageItem(server_, WritePackage(TestFolder() / "up/parks.tpk", entries), url);
    RETURN_IF_FAILED(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}));
    JsonObject options = DeployOptions("", type);
    std::string results;
    return handler.DoDeployPackage({{"name", name}}, std::nullopt, &options, results);
  }
};

TEST_F(TilePackage, BecomesACachedMapServiceWithTheDescriptionsThatThePortalKeeps) {
  const PackageEntries entries = Entries("mapserver", R"({"contents": {"mapName": "Layers", "capabilities": "Map"}})");
  TileHandler handler(server_);
  ASSERT_OK(Deploy(entries, "Parks", "MapServer", handler));
  // The levels come from the bundles' folders, L02 and L04, and not from the scheme, which begins
  // at level 0.
  EXPECT_EQ(handler.MinLevel(), 2);
  EXPECT_EQ(handler.MaxLevel(), 4);

  const FileSystemPath cache = cache_directory_ / "Parks";
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print thousands of bytes when they
  // differ.
  EXPECT_TRUE(ReadTestFile(cache / "Layers/_alllayers/L02/R0000C0000.bundle") == entries[4].second);
  EXPECT_TRUE(ReadTestFile(cache / "Layers/_alllayers/L04/R0000C0000.bundle") == entries[5].second);
  // No bundle belongs to level 3, yet its folder is made, so the levels from lowest to highest
  // have no gap on disk.
  EXPECT_TRUE((cache / "Layers/_alllayers/L03").IsDirectory());
  EXPECT_EQ(ReadTestFile(cache / "Layers/conf.xml"), entries[0].second);
  Envelope extent;
  ASSERT_OK(CacheUtils::ReadCacheExtent(cache / "Layers/conf.cdi", extent));
  // The package has no conf.cdi: the extent in it is made from the item information.
  EXPECT_EQ(extent.xmax, 10);

  JsonObject description;
  ASSERT_OK(JsonObject::ReadFile(cache / "mapserver.json", description));
  // The package said only "Map"; the deployment appends the second capability to the description,
  // while the service's own web capabilities below are "TilesOnly" alone.
  EXPECT_EQ(description["contents"]["capabilities"].Text(), "Map, TilesOnly");
  EXPECT_EQ(description["contents"]["minLOD"].AsInt(), 2);
  EXPECT_EQ(description["contents"]["maxLOD"].AsInt(), 4);
  EXPECT_EQ(description["contents"]["singleFusedMapCache"].AsBool(), true);
  EXPECT_EQ(description["contents"]["tileInfo"]["rows"].AsInt(), 256);
  EXPECT_GT(description["resourceInfo"]["cacheInfo"]["wmtsScaleFactor"].AsDouble().value_or(0), 0);

  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("Parks", "MapServer", configuration));
  EXPECT_EQ(configuration.WebCapabilities(), "TilesOnly");
  EXPECT_EQ(configuration.Property("minScale"), "0");
  EXPECT_EQ(configuration.Property("maxLOD"), "4");
  const JsonObject described = server_.Get(server_.RestUrl() + "/services/Parks/MapServer");
  EXPECT_EQ(described["mapName"].Text(), "Layers");
  // The running service lists all five levels of the scheme, 0 to 4, even though minLOD and maxLOD
  // narrow the tiles to 2 to 4.
  EXPECT_EQ(described["tileInfo"]["lods"].Elements().Size(), 5U);
}

TEST_F(TilePackage, AMapNameThatIsNoFolderOrAnImageWithoutScalesFailsAndLeavesNothing) {
  // The map name becomes a folder below the service's cache folder, so it has to be exactly one
  // folder. With ".." the layers would go to Bad/.., which is the cache directory itself; "a/b"
  // would make two folders, and an empty name none.
  for (const char* map_name : {"..", "a/b", ""}) {
    SCOPED_TRACE(map_name);
    TileHandler handler(server_);
    const JsonObject description{{"contents", JsonObject{{"mapName", map_name}}}};
    EXPECT_EQ(Deploy(Entries("mapserver", description.ToString()), "Bad", "MapServer", handler), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("no plain name"));
    EXPECT_FALSE((cache_directory_ / "Bad").Exists());
    EXPECT_FALSE((cache_directory_ / "Layers").Exists());
  }
  TileHandler handler(server_);
  // Only minScale is given here. The image service further down gives maxScale as well and is
  // deployed.
  EXPECT_EQ(Deploy(Entries("imageserver", R"({"contents": {"minScale": 1000}})"), "Image", "ImageServer", handler),
            E_FAIL);
  EXPECT_FALSE((cache_directory_ / "Image_ImageServer").Exists());
  // Begins as true, so that the check below passes only if the call really wrote its answer.
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Image", "ImageServer", exists));
  EXPECT_FALSE(exists);
}

// The service reads its cache by the package's tiling scheme: one that it could not read makes no service.
TEST_F(TilePackage, ATilingSchemeThatTheServiceCannotReadFailsAndMakesNoService) {
  const std::string scheme = TilingScheme();
  const size_t format = scheme.find("<StorageFormat>");
  ASSERT_NE(format, std::string::npos);
  const size_t format_end = scheme.find("</StorageFormat>", format);
  // Swaps the text between the two tags and keeps the rest, so this case is still well-formed XML
  // and fails for its storage format alone. The other two cases fail earlier, as XML: one is a tag
  // that is never closed, the other no markup at all.
  const std::string unknown_format =
      scheme.substr(0, format) + "<StorageFormat>NoSuchStorage" + scheme.substr(format_end);
  for (const std::string& bad : {unknown_format, std::string("<CacheInfo>"), std::string("not XML")}) {
    SCOPED_TRACE(bad.substr(0, 40));
    PackageEntries entries = Entries("mapserver", R"({"contents": {"mapName": "Layers"}})");
    // Only the scheme in kelminfo is spoiled. The copy in v101/Layers/conf.xml stays good, which
    // shows that the service depends on the former.
    entries[0].second = bad;
    TileHandler handler(server_);
    EXPECT_EQ(Deploy(entries, "Unread", "MapServer", handler), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("Failed to convert downloaded"));
    EXPECT_FALSE((cache_directory_ / "Unread").Exists());
    bool exists = true;
    ASSERT_OK(server_.Admin().ServiceExists("Unread", "MapServer", exists));
    EXPECT_FALSE(exists);
  }
}

// Item information that cannot be read gives the cache an empty extent, and the package is deployed all the same.
TEST_F(TilePackage, ItemInformationThatCannotBeReadGivesAnEmptyExtent) {
  PackageEntries entries = Entries("mapserver", R"({"contents": {"mapName": "Layers"}})");
  entries[1].second = "<ItemInfo><Extent>";
  TileHandler handler(server_);
  ASSERT_OK(Deploy(entries, "Unknown", "MapServer", handler));
  // Filled with numbers first, so that an empty extent afterwards must have come from the file.
  Envelope extent{1, 2, 3, 4};
  ASSERT_OK(CacheUtils::ReadCacheExtent(cache_directory_ / "Unknown/Layers/conf.cdi", extent));
  EXPECT_TRUE(extent.IsEmpty());
}

TEST_F(TilePackage, AnImageServiceHasItsCacheDescriptionBesideItsLayers) {
  TileHandler handler(server_);
  ASSERT_OK(Deploy(Entries("imageserver", R"({"contents": {"minScale": 4000000, "maxScale": 1000}})"), "Relief",
                   "ImageServer", handler));
  // An image service's folder carries its type after the name, and no map name folder lies between
  // it and _alllayers, unlike Parks/Layers/_alllayers for a map service.
  const FileSystemPath cache = cache_directory_ / "Relief_ImageServer";
  EXPECT_TRUE((cache / "conf.xml").IsFile());
  EXPECT_TRUE((cache / "conf.cdi").IsFile());
  EXPECT_TRUE((cache / "_alllayers/L02/R0000C0000.bundle").IsFile());
  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("Relief", "ImageServer", configuration));
  EXPECT_EQ(configuration.Property("filePath"), cache.Text());
  EXPECT_EQ(configuration.Property("minScale"), "4000000");
  EXPECT_EQ(configuration.Property("maxScale"), "1000");
}

// A refused record is named by the number of records accepted before it, not by the line of the file.
TEST_F(TilePackage, ARefusedRecordIsNumberedByTheRecordsAcceptedBeforeIt) {
  // The number in a message is the count of accepted records plus one. In the second case two
  // records are accepted and empty lines are not counted, so the refused one is number 3 although
  // it stands on the fifth line. A line of spaces is not passed over like an empty one: it is
  // trimmed to '' and refused.
  const struct {
    const char *table, *message;
  } cases[] = {
      {"L05/R0000C0000.bundle\n",
       "Incorrect input 'L05/R0000C0000.bundle' encountered with no range specified at input line: 1"},
      {"\nL02/R0000C0000.bundle|1024|4096\n\nL04/R0000C0000.bundle|5120|1024\nL05/R0000C0000.bundle|9\n",
       "Incorrect input 'L05/R0000C0000.bundle|9' encountered with no range specified at input line: 3"},
      {"L02/R0000C0000.bundle|1024|4096\n   \n",
       "Incorrect input '' encountered with no range specified at input line: 2"},
      // A range that is no number, or one below 0, would read outside the package.
      {"L02/R0000C0000.bundle|-1|4096\n", "Incorrect range in 'L02/R0000C0000.bundle|-1|4096' at input line: 1"},
  };
  std::string url;
  // One upload serves all the cases, since only the item's range table changes between them. Each
  // case has a new handler, so no records are carried over from the one before.
  const std::string item =
      AddPackageItem(server_, WritePackage(TestFolder() / "up/parks.tpk", Entries("mapserver", "{}")), url);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    ReplaceRangeTable(server_, item, c.table);
    TileHandler handler(server_);
    EXPECT_EQ(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}), E_FAIL);
    EXPECT_EQ(GetErrorDescription(), c.message);
  }
  // What follows the level folder and the bundle file is not read, nor what follows a number's digits; a name
  // without a "/" names a level folder alone.
  ReplaceRangeTable(server_, item, "L05/R0000C0000.bundle/more|1024x|4096\n/R0000C0001.bundle|0|1\nL04|1|2\n");
  TileHandler handler(server_);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}));
  EXPECT_THAT(handler.Bundles(), ::testing::ElementsAre(std::pair<std::string, std::string>("L05", "R0000C0000.bundle"),
                                                        std::pair<std::string, std::string>("", "R0000C0001.bundle"),
                                                        std::pair<std::string, std::string>("L04", "")));
  // The record without a level folder adds no level, so the lowest is 4 and not 0.
  EXPECT_EQ(std::pair(handler.MinLevel(), handler.MaxLevel()), std::pair(4, 5));

  // A table whose folder, file or rows cannot be had is said so.
  std::string message;
  // Init leaves the table on disk, so it can be parsed again by itself. Each step takes away one
  // thing more: first a folder stands where the file was, then nothing does, then the parent
  // folder is gone too. The order matters, as each state is made from the one before.
  ASSERT_OK(handler.PkgMetadataPath().Delete());
  ASSERT_OK(handler.PkgMetadataPath().CreateDirectories());
  EXPECT_EQ(handler.ParsePackageMetaDataFile(message), E_FAIL);
  EXPECT_EQ(message, "Failed to obtain a cursor for reading rows from table.");
  ASSERT_OK(handler.PkgMetadataPath().DeleteTree());
  EXPECT_EQ(handler.ParsePackageMetaDataFile(message), E_FAIL);
  EXPECT_EQ(message, "Failed to open table.");
  ASSERT_OK(handler.PkgMetadataPath().Parent().DeleteTree());
  EXPECT_EQ(handler.ParsePackageMetaDataFile(message), E_FAIL);
  EXPECT_EQ(message, "Failed to open package metadata.");
}

// A record's level folder and bundle file may climb, but not out of the cache folder.
TEST_F(TilePackage, ABundleThatWouldLandOutsideTheCacheFolderFailsTheDeployment) {
  std::string url;
  const PackageEntries entries = Entries("mapserver", R"({"contents": {"mapName": "Layers"}})");
  const std::string item = AddPackageItem(server_, WritePackage(TestFolder() / "up/parks.tpk", entries), url);
  // A record is split at its first "/", so the first table climbs mostly in the file part and the
  // second in the level folder. Both take three steps up from Escape/Layers/_alllayers, with a
  // backslash counting as a separator: to Layers, to Escape, to the cache directory. The bundle
  // would land there as escape.bundle, which is the path checked below.
  for (const char* table : {"../..\\..\\escape.bundle|0|10\n", "..\\..\\../escape.bundle|0|10\n"}) {
    SCOPED_TRACE(table);
    ReplaceRangeTable(server_, item, table);
    TileHandler handler(server_);
    // Init accepts such a record; the path is judged only when the bundle is to be written.
    ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}));
    JsonObject options = DeployOptions("", "MapServer");
    std::string results;
    EXPECT_EQ(handler.DoDeployPackage({{"name", "Escape"}}, std::nullopt, &options, results), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("would be written outside the cache folder"));
    EXPECT_FALSE((cache_directory_ / "escape.bundle").Exists());
    EXPECT_FALSE((cache_directory_ / "Escape").Exists());
  }
  // Within it the bundle lands where its record leads.
  ReplaceRangeTable(server_, item, "../R0000C0000.bundle|0|10\n");
  TileHandler handler(server_);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}));
  JsonObject options = DeployOptions("", "MapServer");
  std::string results;
  ASSERT_OK(handler.DoDeployPackage({{"name", "Climbs"}}, std::nullopt, &options, results));
  // One step up from _alllayers leads to Climbs/Layers, still inside the cache folder. The size is
  // the length in the record, 10, and not the 4096 bytes of the package's bundle.
  EXPECT_EQ(ReadTestFile(cache_directory_ / "Climbs/Layers/R0000C0000.bundle").size(), 10U);
}

// Where the cache directory is an object store, the extent is made into the object "conf.cdi" through a file of the
// work folder: a file that cannot be written there fails the deployment with the conversion named in the log.
TEST_F(TilePackage, AnExtentThatCannotBeMadeForTheObjectStoreFailsTheDeployment) {
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "AllowCloudPublishingForQuellmereServer", 1));
  ScriptedServer scripted;
  scripted.On("/tolvar/admin/system/directories", R"({"directories": [
      {"name": "tiles", "directoryType": "CACHE", "physicalPath": "/cloudStores/ManagedTiles", "virtualPath": ""},
      {"name": "out", "directoryType": "OUTPUT", "physicalPath": "/tmp/out", "virtualPath": "/rest/directories/out"}]})");
  scripted.On("/tolvar/admin/services/exists", R"({"exists": false})");
  scripted.On("/tolvar/admin/services", R"({"folders": [], "services": []})");
  scripted.On("/tolvar/admin/data/machine/objectsInMaking", R"({"status": "success"})");
  // Passed on to the real test server, whose answer describes the data stores, so that the store
  // named in the cache directory's path can be found and opened.
  scripted.On("/tolvar/admin/data/items", [&](const ScriptedServer::Request&) {
    return ScriptedServer::Answer{server_.Get(server_.AdminUrl() + "/data/items", {{"parentPath", "/"}}).ToString()};
  });
  // Declared before the handler, which is given its address, so that it is destroyed after it. The
  // handler is built directly because WorkFolderHandler would connect it to the test server
  // instead of the scripted one.
  const ServerMsgMgr messages;
  TilePackageHandler handler(&messages, TestFolder() / "work", server_.Connection().At(scripted.Url("/tolvar")));
  // A folder where the extent's file would go.
  ASSERT_OK((TestFolder() / "work" / "conf.cdi").CreateDirectories());
  std::string url;
  AddPackageItem(
      server_,
      WritePackage(TestFolder() / "up/parks.tpk", Entries("mapserver", R"({"contents": {"mapName": "Layers"}})")), url);
  ASSERT_OK(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}));
  JsonObject options = DeployOptions("", "MapServer");
  std::string results;
  // Begins after Init, so the text searched below comes from the deployment.
  const CapturedLog log;
  EXPECT_TRUE(FAILED(handler.DoDeployPackage({{"name", "Parks"}}, std::nullopt, &options, results)));
  EXPECT_TRUE(handler.IsCloudStore());
  EXPECT_THAT(log.Text(), HasSubstr("Conversion from conf.cdi to stream failed."));
  // Nothing else in this test takes the setting back, and tests that expect a cloud store to be
  // refused depend on it being off.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "AllowCloudPublishingForQuellmereServer", 0));
}

TEST(TilePackageContainerised, IsRefused) {
  // The fixture's server is not containerised, so this test makes and enters its own.
  const TestServer server({{"containerised", true}});
  server.Enter();
  std::string url;
  AddPackageItem(server, WritePackage(TestFolder() / "up/parks.tpk", Entries("mapserver", "{}")), url);
  TileHandler handler(server);
  // The refusal comes from Init already, before a service name or options are given.
  EXPECT_EQ(handler.Init({.sourceUrl = url, .fileName = "parks.tpk"}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Publishing of tpk as a hosted tile layer is not supported.");
}

}  // namespace
}  // namespace zandrel
