/*
 * Publishes cached services to a test server from end to end and checks what is left on disk, in a
 * cloud store and in the server's own records. The map tests share a fixture: Stage() writes the
 * sample map and a draft with a tiling scheme and stages it into sd_, which is then either handed
 * to the upload tool or uploaded and published by Publish(). Stage() has to come first, since the
 * later steps read the file it makes. Two tests repeat the publish with a fault set at successive
 * steps and look for leftovers. The image service test builds its own server and draft and borrows
 * only the tiling scheme.
 */
#include "platform/client/cloud/cloud_cache.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A scheme over the sample data whose first level has it in one tile.
JsonObject SampleTilingScheme() {
  CacheInfo cache{.tiling = {SpatialReference::WebMercator()}, .image = {"PNG"}};
  // The origin is the top left corner of the data, as rows of tiles count downwards from it.
  cache.tiling.origin = {0, kSampleSide};
  // A scale is the ground size of a pixel times 39.37 inches per metre times 96 dots per inch. At
  // kSampleSide / 256 metres per pixel, a tile of 256 pixels spans the whole side, so level 0
  // needs one tile; the second scale halves the pixel and needs two by two.
  cache.tiling.SetScales({kSampleSide / 256 * 39.37 * 96, kSampleSide / 512 * 39.37 * 96});
  return JSONSerializerCarto::QueryJSONCacheInfo(cache);
}

// The sample map staged as a cached map service City/Roads, whose first level is cached when it is published.
class PublishCachedMapRun : public ::testing::Test {
 protected:
  explicit PublishCachedMapRun(const JsonObject& settings = {{"instances", 1}}) : server_(settings) {}

  // `properties` of the service, beside "isCached".
  void Stage(JsonObject properties = {}) {
    WriteSampleMap(TestFolder() / "data");
    // Set after the caller's properties are taken in, so the service is cached whatever they hold.
    properties.Set("isCached", "true");
    const JsonObject draft{
        {"manifest",
         JsonObject{{"kind", 1},
                    {"serverType", 0},
                    {"byReference", true},
                    {"properties", JsonObject{{"CallingContext", 0}, {"includeDataInSDFile", "false"}}},
                    {"itemInfo", JsonObject{{"title", "Roads"}, {"tags", JsonArray{"roads"}}}},
                    {"resources", JsonArray{JsonObject{{"name", "Roads"},
                                                       {"documentPath", (TestFolder() / "data/sample.msd").Text()},
                                                       {"mapUri", "Layers"}}}},
                    {"tilingScheme", SampleTilingScheme()},
                    {"cachingInfo", JsonObject{{"levels", JsonArray{0}}}},
                    {"configurations", JsonArray{JsonObject{{"folderName", "City"},
                                                            {"service", JsonObject{{"serviceName", "Roads"},
                                                                                   {"type", "MapServer"},
                                                                                   {"clusterName", "default"},
                                                                                   {"configuredState", "STARTED"},
                                                                                   {"properties", properties}}}}}}}}};
    const FileSystemPath file = WriteTestFile("out/roads.sddraft", draft.ToString());
    ASSERT_NO_FATAL_FAILURE(StageOnServer(server_, file, sd_));
  }

  // With its first tiles, unless they would be cooked in the background while the test removes the service.
  ToolOutcome Publish(bool first_tiles = true) const {
    // Uploads the definition afresh on every call, so a test can stage once and publish many
    // times.
    std::string upload;
    // An ASSERT_ macro returns without a value and so can't be used in a function that returns an
    // outcome; a failed upload is recorded here and the publish still runs.
    EXPECT_OK(server_.Admin().Upload(sd_, upload));
    return server_.RunInside("PublishServiceDefinition",
                             {"in_sdp_id=" + upload, first_tiles ? R"(in_publish_options={"buildInitialCache": true})"
                                                                 : R"(in_publish_options={})"});
  }

  const TestServer server_;
  // Only a path until Stage() has written the file.
  const FileSystemPath sd_ = TestFolder() / "out/roads.sd";
};

// Uploaded to a server named by its folder, the service is handed on under the server's connection file, which the
// caching tools open again.
TEST_F(PublishCachedMapRun, UploadingNamesTheServiceUnderItsServersConnectionFile) {
  Stage();
  const ToolOutcome uploaded =
      server_.Run("UploadServiceDefinition", {"in_sd_file=" + sd_.Text(), "in_server=" + server_.Root().Text()});
  ASSERT_TRUE(uploaded.Succeeded()) << uploaded.Messages();
  // The service's path goes on behind the connection file as if that were a folder:
  // connection.json, then City, then Roads.MapServer.
  EXPECT_EQ(uploaded.Output("out_cached_service"), (server_.Root() / "connection.json/City/Roads.MapServer").Text());
  EXPECT_EQ(uploaded.Output("out_rest_svc_url"), server_.RestUrl() + "/services/City/Roads/MapServer");
  // The output is passed on unchanged, which shows that the name can be opened and not merely that
  // it is spelled as expected.
  const ToolOutcome status =
      server_.Run("ManageMapServerCacheStatus",
                  {"input_service=" + uploaded.Output("out_cached_service"), "manage_mode=REBUILD_CACHE_STATUS"});
  EXPECT_TRUE(status.Succeeded()) << status.Messages();
}

// Uploaded to a server named by its URL, the service is handed on as its server object under the server's services
// URL, which the caching tools reach again.
TEST_F(PublishCachedMapRun, UploadingToAServerNamedByItsUrlNamesItsServerObject) {
  Stage();
  const std::string server_url = server_.Connection().Name().url;
  const ToolOutcome uploaded =
      server_.Run("UploadServiceDefinition", {"in_sd_file=" + sd_.Text(), "in_server=" + server_url});
  ASSERT_TRUE(uploaded.Succeeded()) << uploaded.Messages();
  // This form ends in Roads.MapServer with a dot, unlike the REST address, which has
  // Roads/MapServer.
  EXPECT_EQ(uploaded.Output("out_cached_service"), server_url + "/services/City/Roads.MapServer");
  const ToolOutcome status =
      server_.Run("ManageMapServerCacheStatus",
                  {"input_service=" + uploaded.Output("out_cached_service"), "manage_mode=REBUILD_CACHE_STATUS"});
  EXPECT_TRUE(status.Succeeded()) << status.Messages();
}

TEST_F(PublishCachedMapRun, LaysOutTheCacheAndMakesItsFirstTiles) {
  Stage();
  const ToolOutcome published = Publish();
  ASSERT_TRUE(published.Succeeded()) << published.Messages();

  // The service's folder and name are joined by an underscore into one cache folder, City and
  // Roads giving City_Roads.
  const FileSystemPath cache = server_.Root() / "directories/tolvarcache/City_Roads/Layers";
  std::vector<FileSystemPath> entries;
  ASSERT_OK(cache.List(entries));
  std::vector<std::string> names;
  for (const FileSystemPath& entry : entries) names.push_back(entry.FileName());
  // ElementsAre wants exactly these names in this order, so a further file in the cache folder
  // fails the test. The order is that of the bytes: "S" comes before "_", and "_" before the small
  // letters.
  EXPECT_THAT(names, ElementsAre("Status.gdb", "_alllayers", "conf.cdi", "conf.properties", "conf.xml"));
  EXPECT_THAT(RunProgram({"sqlite3", (cache / "Status.gdb/status.gpkg").Text(), ".tables"}).out,
              HasSubstr("CacheStatus"));

  const std::string url = server_.RestUrl() + "/services/City/Roads/MapServer";
  const FileSystemPath tile = TestFolder() / "t.png";
  // Asks again until the tile is served, so it need not be ready at the first request. With -f,
  // curl exits with an error on an HTTP error status, which keeps an error page from passing for a
  // tile.
  ASSERT_TRUE(Eventually([&] {
    return RunProgram({"curl", "-sf", "-o", tile.Text(), url + "/tile/0/0/0"}).exit_status == 0;
  }));
  EXPECT_THAT(RunProgram({"gdalinfo", tile.Text()}).out, HasSubstr("Size is 256, 256"));
}

TEST_F(PublishCachedMapRun, PutsTheCacheIntoACloudStore) {
  const S3Server s3;
  const JsonObject item{{"path", "/cloudStores/tiles"},
                        {"type", "cloudStore"},
                        {"info", JsonObject{{"connectionString", s3.ConnectionString().ToString()}}}};
  // The store has to be registered before the publish, because "cacheDir" below refers to it by
  // this item's path.
  server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  Stage({{"cacheDir", "/cloudStores/tiles"}});
  const ToolOutcome published = Publish();
  ASSERT_TRUE(published.Succeeded()) << published.Messages();

  // The key repeats the layout that the cache has on disk below "directories"; the next check
  // makes sure that it was not written there as well.
  EXPECT_THAT(s3.ListKeys(), Contains("tolvarcache/City_Roads/Layers/conf.xml"));
  EXPECT_FALSE((server_.Root() / "directories/tolvarcache/City_Roads").Exists());
  // No staging folder is left in the server's work folders.
  const ProcessResult staged =
      RunProgram({"find", server_.Root().Text(), "-path", "*City_Roads*", "-name", "conf.xml"});
  EXPECT_EQ(staged.out, "");
}

// A publish that fails at any step leaves no cache folder behind, which the next publish would take for its cache.
TEST_F(PublishCachedMapRun, APublishThatFailsLeavesNoCache) {
  Stage();
  const FileSystemPath cache = server_.Root() / "directories/tolvarcache/City_Roads";
  int failures = 0;
  // Tries steps 2, 5, 8 and so on up to 77, which makes 26 publishes.
  for (int step = 2; step < 80; step += 3) {
    SCOPED_TRACE(step);
    // Processes started from here on inherit the variable. It is unset right after the publish, so
    // that the clean-up below and the next upload run without a fault.
    setenv("ZANDREL_FAIL_AT", std::to_string(step).c_str(), 1);
    const ToolOutcome published = Publish(false);
    unsetenv("ZANDREL_FAIL_AT");
    if (published.Succeeded()) {
      // A fault that the publish rides out; the next step starts afresh.
      ASSERT_OK(server_.Admin().DeleteConfiguration("City/Roads", "MapServer"));
      // A cache that outlived its service would make the check after a later failing step report a
      // folder which that step did not leave.
      ASSERT_OK(cache.DeleteTree());
      continue;
    }
    ++failures;
    EXPECT_FALSE(cache.Exists()) << published.Messages();
  }
  // Without this the test would also pass if the fault never took effect and no publish failed.
  EXPECT_GT(failures, 5);
  // With no fault set, the same definition must still publish after all the failures before it.
  const ToolOutcome published = Publish(false);
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  EXPECT_TRUE((cache / "Layers/conf.xml").IsFile());
}

class PublishCachedMapContainerisedRun : public PublishCachedMapRun {
 protected:
  PublishCachedMapContainerisedRun() : PublishCachedMapRun({{"instances", 1}, {"containerised", true}}) {}
};

TEST_F(PublishCachedMapContainerisedRun, SaysWhichStoreHoldsTheCacheAndWhere) {
  Stage();
  const ToolOutcome published = Publish();
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  DataStoreItem managed;
  ASSERT_OK(server_.Admin().GetManagedObjectStore4Tiles(managed));
  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("City/Roads", "MapServer", configuration));
  EXPECT_EQ(configuration.Property("cacheStoreId"), managed.Id());
  // The property holds the path with its leading "/tolvarcache", while the store opened below is
  // asked for the same cache from "City_Roads" on.
  EXPECT_EQ(configuration.Property("pathInCachedStore"), "/tolvarcache/City_Roads");
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CacheUtils::GetCloudStore(managed, store));
  bool exists = false;
  ASSERT_OK(store->FileExists("City_Roads/Layers/conf.xml", exists));
  EXPECT_TRUE(exists);
}

// On a containerised server too, a publish that fails at any step leaves nothing in the store that the next publish
// would take for the service's cache.
TEST_F(PublishCachedMapContainerisedRun, APublishThatFailsLeavesNoCacheInTheStore) {
  Stage();
  DataStoreItem managed;
  // The store is looked up and opened once, before a fault is set, and the same handle serves to
  // check and to clean up after the publishes.
  ASSERT_OK(server_.Admin().GetManagedObjectStore4Tiles(managed));
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CacheUtils::GetCloudStore(managed, store));
  int failures = 0;
  for (int step = 2; step < 80; step += 3) {
    SCOPED_TRACE(step);
    setenv("ZANDREL_FAIL_AT", std::to_string(step).c_str(), 1);
    const ToolOutcome published = Publish();
    unsetenv("ZANDREL_FAIL_AT");
    bool exists = false;
    if (published.Succeeded()) {
      ASSERT_OK(server_.Admin().DeleteConfiguration("City/Roads", "MapServer"));
      // Cleared for the same reason as the folder in the test above: the next failing step must
      // start from a store without this cache.
      ASSERT_OK(store->DeleteDirectory("City_Roads"));
      continue;
    }
    ++failures;
    // Looks for the folder as a whole and not just conf.xml, so a partly written cache counts as a
    // leftover too.
    ASSERT_OK(store->DirectoryExists("City_Roads", exists));
    EXPECT_FALSE(exists) << published.Messages();
  }
  EXPECT_GT(failures, 5);
}

// The sample raster staged by value as the image service City/Elev with an elevation cache.
TEST(PublishCachedImage, RecordsTheElevationCacheAndMarksItsItem) {
  const TestServer server;
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "data");
  JsonObject scheme = SampleTilingScheme();
  // The shared scheme is made for PNG. The tile format stands in two places of its JSON, and both
  // are changed so that they agree.
  scheme["tileInfo"].Members().Set("format", "LERC");
  scheme["tileImageInfo"].Members().Set("format", "LERC");
  // Unlike the map draft, this one carries its data by value and has no "cachingInfo", so it names
  // no levels to cache.
  const JsonObject draft{
      {"manifest",
       JsonObject{{"kind", 1},
                  {"serverType", 0},
                  {"byReference", false},
                  {"properties", JsonObject{{"CallingContext", 0}, {"includeDataInSDFile", "true"}}},
                  {"itemInfo", JsonObject{{"title", "Elev"}, {"tags", JsonArray{"elevation"}}}},
                  {"resources", JsonArray{JsonObject{{"name", "Elev"}, {"documentPath", raster.Text()}}}},
                  {"tilingScheme", scheme},
                  {"configurations",
                   JsonArray{JsonObject{{"folderName", "City"},
                                        {"service", JsonObject{{"serviceName", "Elev"},
                                                               {"type", "ImageServer"},
                                                               {"capabilities", "Image,Metadata"},
                                                               {"properties", JsonObject{{"Path", raster.Text()},
                                                                                         {"isCached", "true"}}}}}}}}}}};
  const FileSystemPath file = WriteTestFile("out/elev.sddraft", draft.ToString());
  const FileSystemPath sd = TestFolder() / "out/elev.sd";
  ASSERT_NO_FATAL_FAILURE(StageOnServer(server, file, sd));
  ASSERT_NO_FATAL_FAILURE(UploadAndPublish(server, sd));

  PropertySet properties;
  ASSERT_OK(CacheUtils::ReadCacheProperties(
      server.Root() / "directories/tolvarcache/City/Elev_ImageServer/conf.properties", properties));
  EXPECT_EQ(properties["CacheTileContentType"].Text(), "Elevation");
  // Only the presence of the statistics is checked, not their values.
  EXPECT_TRUE(properties.Has("statistics"));
  const JsonObject item = server.Get(server.AdminUrl() + "/services/City/Elev.ImageServer/iteminfo");
  // The quotes are part of the text looked for, so a longer keyword that merely contains these
  // words does not match.
  EXPECT_THAT(item["typeKeywords"].ToString(), HasSubstr("\"Elevation 3D Layer\""));
}

}  // namespace
}  // namespace zandrel
