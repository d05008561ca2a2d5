/*
 * Publishes tile, vector tile and scene caches out of a registered data store and reads the
 * resulting services back from a test server. The fixture writes the caches into a "share" folder
 * and registers it, and it can upload the same tree to a bucket, so the shared checks run against
 * both kinds of store. Some tests run the publishing job and look at its status, messages and
 * served bytes; others call the publisher objects directly to capture the log of their steps. The
 * last tests try static helpers of the publishers with no server at all. The checks rest on the
 * names, extents and bytes that the cache writers put down, so the two must change together.
 */
#include "datastores/extracted/publish_datasets_in_data_stores.h"

#include <unistd.h>

#include "datastores/extracted/scene_cache_publisher.h"
#include "datastores/extracted/tiled_cache_publishers.h"
#include "datastores/extracted/vector_cache_publisher.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/files/zip.h"
#include "platform/tiles/packages/tile_package_builder.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/captured_log.h"
#include "support/s3_server.h"
#include "support/scene_packages.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The hex escape ends at the P, which is no hex digit, so the text starts with the byte 0x89 and
// then "PNG", as a PNG file does.
constexpr char kTileBytes[] = "\x89PNG the tile's bytes";
constexpr char kVectorTile[] = "the vector tile's protobuf";

// A small scheme of three levels in a square of 1024 units below y = 0. WriteTilesCache puts a
// single tile on level 1, which is the one the tests fetch.
CacheInfo RasterCache() {
  const SpatialReference reference = SpatialReference::WebMercator();
  CacheInfo cache{{reference}, {"PNG"}, {StorageFormat::kCompactV2}, {0, -1024, 1024, 0, reference}};
  cache.tiling.SetResolutions({4, 2, 1});
  return cache;
}

// The tiles of a ".tpkx" that the package builder writes, unpacked into `folder` as a ".tiles" cache is. `root` adds
// members to its root.json; the item information's extent is a square of 1000 metres.
void WriteTilesCache(const FileSystemPath& folder, const JsonObject& root = {}) {
  // The scratch folder and the package are named after the target folder, so that two caches of
  // one test do not mix. Targets need different file names even when their parents differ.
  const FileSystemPath source = TestFolder() / "source" / folder.FileName();
  const CacheInfo cache = RasterCache();
  ASSERT_OK(WriteCacheSchema(source, cache));
  // The tile's two numbers stand in the order of the service's URL: tile {1, 0} of level 1 is
  // fetched as "tile/1/1/0".
  ASSERT_OK(TileStore(source / "tile/L01", cache).Write(std::vector<Tile>{{1, 0, kTileBytes}}));
  const FileSystemPath package = source.Parent() / (folder.BaseName() + ".tpkx");
  ASSERT_OK(BuildTilePackage(source, package, {.tile_layer = JsonObject{{"name", "Town"}}}, nullptr));
  ZipReader zip;
  ASSERT_OK(zip.Open(package));
  ASSERT_OK(zip.ExtractAll(folder));
  JsonObject written;
  ASSERT_OK(JsonObject::ReadFile(folder / "root.json", written));
  // The builder's own members stay unless `root` names them again. With {"cacheType", "Elevation"}
  // the same tiles become the terrain cache, which is published as an image service and refused as
  // a map service.
  for (const JsonMember& member : root) written.Set(member.name, member.value);
  ASSERT_OK((folder / "root.json").Write(written.ToString()));
  const JsonObject extent{
      {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 1000}, {"spatialReference", JsonObject{{"wkid", 3857}}}};
  // Written after the extraction, so that the tests know the title, the extent and the thumbnail
  // whatever item files the package holds.
  ASSERT_OK((folder / "iteminfo.json").Write(JsonObject{{"title", "Town"}, {"extent", extent}}.ToString()));
  ASSERT_OK((folder / "thumbnail.png").Write("\x89PNG the thumbnail"));
}

// A vector tile cache whose root.json names no levels: its tile folder has the levels 3 and 12, and a file.
void WriteVectorCache(const FileSystemPath& folder) {
  const SpatialReference reference = SpatialReference::WebMercator();
  constexpr double kHalfWorld = 20037508.342789244;
  // The tiling starts at the upper left corner of the Web Mercator square, with tiles of 512 by
  // 512 pixels.
  CacheInfo cache{.tiling = {reference, {-kHalfWorld, kHalfWorld}, 512, 512}, .image = {.format = "pbf"}};
  std::vector<double> resolutions;
  // Level 0 shows the whole width in one tile: 2 * 20037508.34 / 512 is about 78271.5 metres a
  // pixel. ldexp with -level halves that for each further level, so level 3 has about 9783.9.
  for (int level = 0; level < 15; ++level) resolutions.push_back(std::ldexp(2 * kHalfWorld / 512, -level));
  cache.tiling.SetResolutions(resolutions);
  JsonObject root = JSONSerializerCarto::QueryJSONCacheInfo(cache);
  root.Set("minScale", 295828763.8);
  root.Set("maxScale", 70.5);
  root.Set("fullExtent", JsonObject{{"xmin", -1000},
                                    {"ymin", -1000},
                                    {"xmax", 1000},
                                    {"ymax", 1000},
                                    {"spatialReference", JsonObject{{"wkid", 3857}}}});
  // The scheme has the levels 0 to 14. With these two members gone, the 3 and 12 that the tests
  // expect of the service can only come from the names of the tile folders.
  root.Remove("minLOD");
  root.Remove("maxLOD");
  ASSERT_OK(folder.CreateDirectories());
  ASSERT_OK((folder / "root.json").Write(root.ToString()));
  // This cache has its item information as XML and gets no thumbnail, which the test of missing
  // thumbnails in a bucket relies on.
  ASSERT_OK((folder / "iteminfo.xml").Write("<ItemInfo><title>Streets</title></ItemInfo>"));
  // The tiles are stored gzipped because the service sends the stored bytes on, and the test
  // unzips what it fetches.
  ASSERT_OK(TileStore(folder / "tile/L12", cache).Write(std::vector<Tile>{{5, 7, GzipBytes(kVectorTile)}}));
  ASSERT_OK(TileStore(folder / "tile/L03", cache).Write(std::vector<Tile>{{0, 0, GzipBytes(kVectorTile)}}));
  ASSERT_OK((folder / "tile/readme.txt").Write("not a level"));
}

// A scene layer of two nodes whose store extent has a corner at exactly 1000.
void WriteSceneCache(const FileSystemPath& folder) {
  ScenePackageEntries entries = MeshSceneEntries();
  // Assigning to this key puts a definition with a known extent in place of any that the support
  // entries bring. It has to happen before the loop below writes the files.
  entries["3dSceneLayer.json.gz"] =
      GzipBytes(JsonObject{{"id", 0},
                           {"name", "Mesh"},
                           {"layerType", "IntegratedMesh"},
                           {"spatialReference", JsonObject{{"wkid", 3857}}},
                           {"store", JsonObject{{"extent", JsonArray{JsonArray{0, 0}, JsonArray{1000, 1000}}}}}}
                    .ToString());
  for (const auto& [name, bytes] : entries) {
    // Entry names hold folders, as "nodes/1/geometries/0.bin.gz" does, so the parent is made
    // before the file is written.
    ASSERT_OK((folder / name).Parent().CreateDirectories());
    ASSERT_OK((folder / name).Write(bytes));
  }
}

// Uploads each file under the name of its path below `folder`, calling itself for subfolders. From
// "share/caches" with the prefix "caches/", the file "town.tiles/root.json" becomes
// "caches/town.tiles/root.json". The prefix must end in a slash, since names are simply appended
// to it. A folder without files leaves nothing in the store.
void UploadTree(const FileSystemPath& folder, const CloudStore& store, const std::string& prefix) {
  std::vector<FileSystemPath> entries;
  ASSERT_OK(folder.List(entries));
  for (const FileSystemPath& entry : entries) {
    const std::string name = prefix + entry.FileName();
    if (entry.IsDirectory()) {
      UploadTree(entry, store, name + "/");
    } else {
      ASSERT_OK(store.Upload(entry, name));
    }
  }
}

// The log's lines under `tag`, each as "<level> <code> <text>".
std::vector<std::string> LinesOf(const CapturedLog& log, std::string_view tag) {
  std::vector<std::string> lines;
  for (const LogRecord& record : log.Records()) {
    if (record.tag != tag) continue;
    // Level and code are written as plain numbers, so that a test can compare a whole line, such
    // as "1 23837 Error getting extent.", and the order of the lines at once.
    lines.push_back(
        fmt::format("{} {} {}", static_cast<int>(record.level), static_cast<int>(record.code), record.text));
  }
  return lines;
}

// googletest makes a new fixture object for each test, so each one starts with its own server and
// a newly registered share, and no service is left from the test before.
class PublishDatasetsInDataStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileSystemPath share = TestFolder() / "share";
    WriteTilesCache(share / "caches/town.tiles");
    WriteTilesCache(share / "caches/terrain.tiles", {{"cacheType", "Elevation"}});
    WriteVectorCache(share / "caches/streets.vtiles");
    WriteSceneCache(share / "caches/mesh.eslpk");
    // The folder exists but holds no root.json, which is refused with another message than a path
    // that leads nowhere.
    WriteTestFile("share/caches/empty.vtiles/notes.txt", "no root.json");
    // Lies beside the share and has a root.json, so a path that climbs out of the share arrives at
    // a real folder. Its refusal then comes from where it is, not from its absence.
    WriteTestFile("outside/town.tiles/root.json", "{}");
    share_id_ = Register({{"path", "/fileShares/share"},
                          {"type", "folder"},
                          {"info", JsonObject{{"path", share.Text()}, {"dataStoreConnectionType", "shared"}}}})["id"]
                    .Text();
  }

  // Sends the item as JSON text in one form field and returns the server's answer, whose "id" the
  // callers keep as the store's id.
  JsonObject Register(const JsonObject& item) const {
    return server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  }

  // The same caches in a bucket, below a prefix.
  std::string RegisterBucket(const S3Server& s3, const std::string& prefix = "data", bool upload = true) const {
    const JsonObject info{{"connectionString", s3.ConnectionString().ToString()}, {"objectStore", prefix}};
    // Slashes in the prefix become underscores, so that "data/caches/town.tiles" is registered as
    // "/cloudStores/data_caches_town.tiles", one name under "/cloudStores" and different from that
    // of "data".
    const JsonObject item =
        Register({{"path", "/cloudStores/" + ReplaceAll(prefix, "/", "_")}, {"type", "cloudStore"}, {"info", info}});
    DataStoreItem store{item};
    // The upload opens the store with the connection string and prefix built above, whatever the
    // server's answer holds for them.
    store.json.Set("info", info);
    std::shared_ptr<CloudStore> bucket;
    EXPECT_OK(CloudStore::Open(store, bucket));
    // Without the upload, the new item is a second view of objects that an earlier call has
    // already put in the bucket.
    if (upload) UploadTree(TestFolder() / "share/caches", *bucket, "caches/");
    return item["id"].Text();
  }

  // Runs the job with a configuration made from the arguments and returns its outcome unchecked,
  // since callers expect failures as well as successes. The three inputs go by position: the
  // configuration, the server folder and the options, which stay empty here.
  JobOutcome Publish(const std::string& store_id, const std::string& name, const std::string& type,
                     const std::string& path, const std::string& folder = "") const {
    const JsonObject configuration{{"serviceName", name},
                                   {"type", type},
                                   {"properties", JsonObject{{"cacheStoreId", store_id}, {"pathInCachedStore", path}}}};
    return server_.RunJob("PublishingTools", "PublishDatasetsInDataStores", {configuration.ToString(), folder, ""});
  }

  std::string Fetch(const std::string& resource) const {
    std::string bytes;
    // An EXPECT_ macro, because the ASSERT_ macros of googletest return without a value and so
    // cannot stand in a function that returns one.
    EXPECT_OK(server_.Rest().GetBytes(server_.RestUrl() + "/services/" + resource, bytes));
    return bytes;
  }

  JsonObject ItemInfo(const std::string& service) const {
    return server_.Get(server_.AdminUrl() + "/services/" + service + "/iteminfo");
  }

  // A store has two ids: the one it got when it was registered, which the job takes, and that of
  // its portal item, which a service's item refers to. This leads from the first to the second,
  // and gives an empty text when the store is not found.
  std::string PortalItemOf(const std::string& store_id) const {
    std::optional<DataStoreItem> store;
    EXPECT_OK(server_.Admin().FindDataStoreItem(store_id, store));
    return store ? store->PortalItemId() : "";
  }

  std::vector<std::string> ServiceNames() const {
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server_.Admin().ListServices(services));
    std::vector<std::string> names;
    for (const ServiceListEntry& service : services) names.push_back(service.name);
    return names;
  }

  // Every kind of cache, published from `store_id` into the folder "Extracted".
  void PublishesEachKindOfCache(const std::string& store_id) {
    // The folder is given here with slashes around it and below as plain "Extracted", and the
    // cache paths come with and without a leading slash. Both spellings must lead to the same
    // place. A failed ASSERT_ ends only this helper, and the calling test goes on.
    const JobOutcome tiles = Publish(store_id, "Town", "MapServer", "/caches/town.tiles", "/Extracted/");
    ASSERT_EQ(tiles.status, JobStatus::kSucceeded) << tiles.messages;
    JsonObject created;
    ASSERT_OK(JsonObject::Parse(ToText(tiles.results.at(0)), created));
    const JsonValue& record = created["createdServices"].Elements()[0];
    EXPECT_EQ(record["serviceFolder"].Text() + "/" + record["serviceName"].Text() + " " + record["serviceType"].Text(),
              "Extracted/Town MapServer");
    // The portal is told which store the service's item stands on.
    const JsonObject item = server_.Get(server_.SharingUrl() + "/content/items/" + record["itemID"].Text());
    // Compared as the text of the whole array, so a second id beside the store's would fail the
    // test too.
    EXPECT_EQ(item["datastoreIds"].ToString(), JsonArray{PortalItemOf(store_id)}.ToString());
    EXPECT_EQ(Fetch("Extracted/Town/MapServer/tile/1/1/0"), kTileBytes);
    // The cache exports no tiles, so the service has no limit to them.
    const JsonObject town_configuration = server_.Get(server_.AdminUrl() + "/services/Extracted/Town.MapServer");
    EXPECT_EQ(town_configuration["properties"]["exportTilesAllowed"].Text(), "false");
    EXPECT_FALSE(town_configuration["properties"].Members().Has("maxExportTilesCount"));
    const JsonObject town = ItemInfo("Extracted/Town.MapServer");
    // The substring fixes these four keywords side by side and in this order, but leaves room for
    // others before and after them.
    EXPECT_THAT(town["typeKeywords"].ToString(), HasSubstr(R"("ExtractedCache","Data","Service","Map Service")"));
    // A corner at exactly 1000 is a corner like any other.
    EXPECT_EQ(town["spatialReference"]["wkid"].AsInt(), 3857);
    EXPECT_EQ(town["extent"].Elements().Size(), 2U);
    // The name is needed for the next request, as the thumbnail is read from the address made of
    // it.
    ASSERT_FALSE(town["thumbnail"].Text().empty());
    std::string thumbnail;
    ASSERT_OK(server_.Rest().GetBytes(
        server_.AdminUrl() + "/services/Extracted/Town.MapServer/iteminfo/" + town["thumbnail"].Text(), thumbnail));
    EXPECT_EQ(thumbnail, "\x89PNG the thumbnail");

    // The folder is there already from the first service, and publishing into it again must
    // succeed.
    const JobOutcome vector = Publish(store_id, "Streets", "VectorTileServer", "caches/streets.vtiles", "Extracted");
    ASSERT_EQ(vector.status, JobStatus::kSucceeded) << vector.messages;
    // Sent as it is stored, gzipped.
    std::string vector_tile;
    ASSERT_OK(GunzipText(Fetch("Extracted/Streets/VectorTileServer/tile/12/5/7.pbf"), vector_tile));
    EXPECT_EQ(vector_tile, kVectorTile);
    const JsonObject configuration = server_.Get(server_.AdminUrl() + "/services/Extracted/Streets.VectorTileServer");
    // The levels of the folders "L03" and "L12", since the root.json names none.
    EXPECT_EQ(configuration["properties"]["minLOD"].AsInt(), 3);
    EXPECT_EQ(configuration["properties"]["maxLOD"].AsInt(), 12);
    // Unlike the map service above, this one does carry a limit.
    EXPECT_EQ(configuration["properties"]["maxExportTilesCount"].Text(), "100000");

    // Published with no folder, so the service is addressed as "Mesh/SceneServer" with nothing
    // before it.
    const JobOutcome scene = Publish(store_id, "Mesh", "SceneServer", "/caches/mesh.eslpk");
    ASSERT_EQ(scene.status, JobStatus::kSucceeded) << scene.messages;
    JsonObject layer;
    ASSERT_OK(JsonObject::Parse(Fetch("Mesh/SceneServer/layers/0"), layer));
    EXPECT_EQ(layer["name"].Text(), "Mesh");
    JsonObject service;
    ASSERT_OK(JsonObject::Parse(Fetch("Mesh/SceneServer"), service));
    EXPECT_EQ(service["layers"].Elements()[0]["layerType"].Text(), "IntegratedMesh");
    JsonObject node;
    ASSERT_OK(JsonObject::Parse(Fetch("Mesh/SceneServer/layers/0/nodes/0"), node));
    EXPECT_EQ(node["level"].AsInt(), 1);
    std::string geometry;
    // The entry is stored gzipped, yet the fetched geometry must equal its unzipped bytes, where
    // the vector tile above had to be unzipped after the fetch.
    ASSERT_OK(GunzipText(MeshSceneEntries().at("nodes/1/geometries/0.bin.gz"), geometry));
    EXPECT_EQ(Fetch("Mesh/SceneServer/layers/0/nodes/1/geometries/0"), geometry);
    const JsonObject mesh = ItemInfo("Mesh.SceneServer");
    EXPECT_EQ(mesh["typeKeywords"].ToString(), R"(["ExtractedCache","IntegratedMesh"])");
    EXPECT_EQ(mesh["extent"].Elements().Size(), 2U);

    // An elevation cache is an image service only, and any other cache a map service only.
    const JobOutcome as_map = Publish(store_id, "Terrain", "MapServer", "caches/terrain.tiles");
    EXPECT_EQ(as_map.status, JobStatus::kFailed);
    EXPECT_THAT(as_map.messages, HasSubstr("tile layer content is Elevation. Please publish with ImageServer."));
    // The type is written in small letters on purpose: the message shows that it is still taken
    // for an image service.
    const JobOutcome as_image = Publish(store_id, "Town2", "imageserver", "caches/town.tiles");
    EXPECT_THAT(as_image.messages, HasSubstr("tile layer content is not Elevation. Please publish with MapServer."));
    // Takes the name of the map service refused above, which must have left nothing behind that
    // stands in its way.
    const JobOutcome terrain = Publish(store_id, "Terrain", "ImageServer", "caches/terrain.tiles");
    ASSERT_EQ(terrain.status, JobStatus::kSucceeded) << terrain.messages;
    EXPECT_EQ(Fetch("Terrain/ImageServer/tile/1/1/0"), kTileBytes);
  }

  // A store whose top is the cache itself: "/" is that top.
  void PublishesTheCacheAtTheTopOfItsStore(const std::string& store_id) {
    // "/" is a path and an empty text is not: the latter is refused as a missing property, as the
    // cases of RefusesWhatIsNotACacheInTheStore show.
    const JobOutcome outcome = Publish(store_id, "Top", "MapServer", "/");
    ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
    EXPECT_EQ(Fetch("Top/MapServer/tile/1/1/0"), kTileBytes);
  }

  // What is refused makes nothing: neither a service nor its folder.
  void RefusesWhatIsNotACacheInTheStore(const std::string& store_id) {
    // Services of earlier steps may already be there, so the list is compared with itself before
    // and after instead of with an empty one.
    const std::vector<std::string> before = ServiceNames();
    struct Case {
      std::string type;
      std::string path;
      std::string message;
    };
    // In the file share the first path goes from "share/caches" up two folders and down into
    // "outside/town.tiles", which exists. The third names a good cache of the wrong kind, and the
    // fourth a folder that is no cache.
    const std::vector<Case> cases = {
        {"MapServer", "/caches/../../outside/town.tiles", "is not in the data store"},
        {"MapServer", "/caches/nowhere.tiles", "There is no extracted cache"},
        {"SceneServer", "caches/town.tiles", "ValidateInfoFiles failed."},
        {"VectorTileServer", "caches/empty.vtiles", "has no root.json that can be read"},
        {"GeocodeServer", "caches/town.tiles", "are not published from data stores"},
        {"MapServer", "", "pathInCachedStore property not found."},
    };
    for (const Case& each : cases) {
      // All cases use one service name and one folder name, so the checks after the loop cover
      // every one of them.
      const JobOutcome outcome = Publish(store_id, "Refused", each.type, each.path, "Refused");
      EXPECT_EQ(outcome.status, JobStatus::kFailed) << each.path;
      // Some reasons reach the job's messages and others only the server's log, so the text is
      // looked for in both together.
      EXPECT_THAT(outcome.messages + server_.Log(), HasSubstr(each.message)) << each.path;
    }
    EXPECT_EQ(ServiceNames(), before);
    std::vector<std::string> folders;
    ASSERT_OK(server_.Admin().GetFolderNames(folders));
    // The folder would be new, so its absence shows that the cache is checked before any folder is
    // created.
    EXPECT_THAT(folders, Not(Contains("Refused")));
  }

  // Built with the fixture object and so before SetUp, which needs it to register the share.
  TestServer server_{{{"instances", 1}}};
  std::string share_id_;
};

TEST_F(PublishDatasetsInDataStoresTest, PublishesEachKindOfCacheInAFileShare) {
  PublishesEachKindOfCache(share_id_);
  RefusesWhatIsNotACacheInTheStore(share_id_);
  // The server refuses a second service of a name in use, which each kind of cache logs in its own words.
  const struct {
    const char *name, *type, *path, *folder, *line;
  } again[] = {
      {"Town", "MapServer", "/caches/town.tiles", "/Extracted/",
       "[DSExtractedCacheTiledServicePublisherBase::PublishService] Add Configuration failed."},
      {"Streets", "VectorTileServer", "caches/streets.vtiles", "Extracted",
       "[DSExtractedCacheTiledVectorServicePublisher::PublishService] AddConfiguration failed."},
      {"Mesh", "SceneServer", "/caches/mesh.eslpk", "",
       "[DSExtractedCacheSceneServicePublisher::PublishService] AddConfiguration failed."},
  };
  // These services exist only because PublishesEachKindOfCache ran first. Name, type and folder
  // repeat what it used; with another folder the name would not be in use.
  for (const auto& c : again) {
    EXPECT_EQ(Publish(share_id_, c.name, c.type, c.path, c.folder).status, JobStatus::kFailed) << c.type;
    EXPECT_THAT(server_.Log(), HasSubstr(c.line));
  }
  // A folder inside the first share is registered as a store of its own, which makes the cache the
  // top of that store.
  const FileSystemPath town = TestFolder() / "share/caches/town.tiles";
  PublishesTheCacheAtTheTopOfItsStore(
      Register({{"path", "/fileShares/town"},
                {"type", "folder"},
                {"info", JsonObject{{"path", town.Text()}, {"dataStoreConnectionType", "shared"}}}})["id"]
          .Text());
}

// Once the service is there, what its item cannot get is a warning, which the log keeps at the level of errors. A
// thumbnail in a file share is not looked for first: it is missing when it cannot be loaded.
TEST_F(PublishDatasetsInDataStoresTest, WhatTheItemCannotGetIsOnlyAWarning) {
  const FileSystemPath cache = TestFolder() / "share/caches/town.tiles";
  ASSERT_OK((cache / "thumbnail.png").Delete());
  // The new item information has a title but no extent. With the thumbnail deleted as well, two
  // things fail when the item is completed, while the title still arrives.
  ASSERT_OK((cache / "iteminfo.json").Write(R"({"title": "Town"})"));
  const CapturedLog log;
  const ServerMsgMgr messages;
  // Called directly and not through the job, so that the log captured in this test holds the
  // publisher's own records.
  DSExtractedCacheTiledMapServicePublisher publisher({messages, TestFolder() / "scratch", server_.Admin()});
  const JsonObject configuration{
      {"serviceName", "Town"},
      {"type", "MapServer"},
      {"properties", JsonObject{{"cacheStoreId", share_id_}, {"pathInCachedStore", "caches/town.tiles"}}}};
  PublishResults results;
  // Succeeds although both parts are missing: failures in completing the item do not undo the
  // service.
  ASSERT_OK(publisher.PublishService(configuration, "", nullptr, results)) << GetErrorDescription();
  EXPECT_EQ(ItemInfo("Town.MapServer")["title"].Text(), "Town");

  // What went wrong stands under the step that found it, the warning under the step that completes the item.
  EXPECT_THAT(LinesOf(log, "DSExtractedCacheTiledServicePublisherBase::PostProcess"),
              ::testing::ElementsAre("1 23837 Error getting extent.", "1 23837 Error setting service thumbnail."));
  EXPECT_THAT(LinesOf(log, "DSExtractedCacheTiledServicePublisherBase::GetExtentJO"),
              ::testing::ElementsAre("1 23836 Extent is null or does not exist in item info file."));
  EXPECT_THAT(LinesOf(log, "DSExtractedCacheTiledServicePublisherBase::SetThumbnail"),
              ::testing::ElementsAre("1 23836 Failure loading thumbnail into memory."));
}

// In a bucket, a missing thumbnail has no path; each kind of cache says so in its own words, under the tag of the step
// that sets the thumbnail, and only warns of it under the step that completes the item.
TEST_F(PublishDatasetsInDataStoresTest, ACacheWithoutAThumbnailInABucketIsOnlyAWarning) {
  // Has to come before RegisterBucket, which uploads the share as it is at that moment. The vector
  // tile cache never had a thumbnail.
  ASSERT_OK((TestFolder() / "share/caches/town.tiles/thumbnail.png").Delete());
  const S3Server s3;
  const std::string bucket_id = RegisterBucket(s3);
  const ServerMsgMgr messages;
  DSExtractedCacheTiledMapServicePublisher map({messages, TestFolder() / "scratch", server_.Admin()});
  DSExtractedCacheTiledVectorServicePublisher vector({messages, TestFolder() / "scratch", server_.Admin()});
  const struct {
    DSExtractedCacheServicePublisherBase& publisher;
    const char *name, *type, *path, *tag, *no_path;
  } cases[] = {
      {map, "Town", "MapServer", "caches/town.tiles", "DSExtractedCacheTiledServicePublisherBase",
       "Could not get the path to the thumbnail"},
      {vector, "Streets", "VectorTileServer", "caches/streets.vtiles", "DSExtractedCacheTiledVectorServicePublisher",
       "Failed to get path to thumbnail."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each turn, so the lines of one publisher are not counted for the other.
    const CapturedLog log;
    const JsonObject configuration{
        {"serviceName", c.name},
        {"type", c.type},
        {"properties", JsonObject{{"cacheStoreId", bucket_id}, {"pathInCachedStore", c.path}}}};
    PublishResults results;
    ASSERT_OK(c.publisher.PublishService(configuration, "", nullptr, results)) << GetErrorDescription();
    EXPECT_THAT(LinesOf(log, std::string(c.tag) + "::SetThumbnail"),
                ::testing::ElementsAre(std::string("1 23836 ") + c.no_path));
    // Exactly one line is allowed, so this also shows that the extent was found, whose absence
    // would be logged under the same tag.
    EXPECT_THAT(LinesOf(log, std::string(c.tag) + "::PostProcess"),
                ::testing::ElementsAre("1 23837 Error setting service thumbnail."));
  }
}

// A symbolic link in the share leads no further than the share: a cache behind one that points outside is neither
// published nor, once the link takes the place of a published cache, served.
TEST_F(PublishDatasetsInDataStoresTest, ACacheBehindALinkOutOfTheShareIsNotInIt) {
  const FileSystemPath share = TestFolder() / "share";
  const FileSystemPath outside = TestFolder() / "outside/elsewhere.tiles";
  // A complete cache, so nothing but its place outside the share can be the reason to refuse it.
  WriteTilesCache(outside);
  ASSERT_EQ(symlink(outside.Text().c_str(), (share / "caches/linked.tiles").Text().c_str()), 0);
  // The first link is the cache folder itself; this one is a folder on the way to it. Both ways
  // out of the share are tried below.
  ASSERT_EQ(symlink((TestFolder() / "outside").Text().c_str(), (share / "out").Text().c_str()), 0);
  for (const char* path : {"/caches/linked.tiles", "/out/elsewhere.tiles"}) {
    const JobOutcome refused = Publish(share_id_, "Linked", "MapServer", path);
    EXPECT_EQ(refused.status, JobStatus::kFailed) << path;
    EXPECT_THAT(refused.messages + server_.Log(), HasSubstr("is not in the data store")) << path;
  }
  EXPECT_THAT(ServiceNames(), Not(Contains("Linked")));

  WriteTilesCache(share / "caches/moved.tiles");
  const JobOutcome published = Publish(share_id_, "Moved", "MapServer", "/caches/moved.tiles");
  ASSERT_EQ(published.status, JobStatus::kSucceeded) << published.messages;
  // Shows that the service works while the cache is a real folder, so that the failure below can
  // be put down to the link.
  ASSERT_EQ(Fetch("Moved/MapServer/tile/1/1/0"), kTileBytes);
  // The folder must go first, as symlink fails when the name is already taken.
  ASSERT_OK((share / "caches/moved.tiles").DeleteTree());
  // The cache behind the link holds the same tile under the same name. If the server followed the
  // link, the request would succeed and return kTileBytes.
  ASSERT_EQ(symlink(outside.Text().c_str(), (share / "caches/moved.tiles").Text().c_str()), 0);
  std::string bytes;
  EXPECT_EQ(server_.Rest().GetBytes(server_.RestUrl() + "/services/Moved/MapServer/tile/1/1/0", bytes), E_FILENOTFOUND);
  EXPECT_NE(bytes, kTileBytes);
}

TEST_F(PublishDatasetsInDataStoresTest, PublishesEachKindOfCacheInABucket) {
  const S3Server s3;
  // A scene cache in a bucket may name its definition as the layer's resource, "layer".
  const FileSystemPath rest = TestFolder() / "share/caches/rest.i3srest";
  WriteSceneCache(rest);
  // Only the name changes, and the content stays gzipped. The move comes before the bucket is
  // registered, so that the upload takes the new name.
  ASSERT_OK((rest / "3dSceneLayer.json.gz").MoveTo(rest / "layer"));
  const std::string bucket_id = RegisterBucket(s3);
  PublishesEachKindOfCache(bucket_id);
  const JobOutcome scene = Publish(bucket_id, "Rest", "SceneServer", "caches/rest.i3srest");
  ASSERT_EQ(scene.status, JobStatus::kSucceeded) << scene.messages;
  JsonObject layer;
  ASSERT_OK(JsonObject::Parse(Fetch("Rest/SceneServer/layers/0"), layer));
  EXPECT_EQ(layer["name"].Text(), "Mesh");
  RefusesWhatIsNotACacheInTheStore(bucket_id);
  // The caches were uploaded below "data" under names starting with "caches/", so this prefix
  // points at the tile cache already there and nothing is uploaded again.
  PublishesTheCacheAtTheTopOfItsStore(RegisterBucket(s3, "data/caches/town.tiles", false));
  // Comes last, so that the log covers all the publishing and fetching done with the bucket.
  EXPECT_THAT(server_.Log(), Not(HasSubstr("S3RVER")));
}

TEST_F(PublishDatasetsInDataStoresTest, RefusesParametersThatAreNotATemplate) {
  struct Case {
    std::vector<GPData> inputs;
    std::string message;
  };
  // The inputs are the configuration, the folder and the options. Text that is no JSON is told
  // apart from JSON that lacks the service's name or its type, and the last case has a good
  // configuration, so that only the options can fail.
  const std::vector<Case> cases = {
      {{"{nope", "", ""}, "service configuration (invalid json)"},
      {{R"({"serviceName": "A"})", "", ""}, "service configuration (failed to deserialize)"},
      {{R"({"type": "MapServer"})", "", ""}, "service configuration (failed to deserialize)"},
      {{R"({"serviceName": "A", "type": "MapServer"})", "", "{nope"}, "options (invalid json)"},
  };
  for (const Case& each : cases) {
    // Runs the job itself, since Publish always builds a configuration that is valid JSON with
    // both members.
    const JobOutcome outcome = server_.RunJob("PublishingTools", "PublishDatasetsInDataStores", each.inputs);
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, HasSubstr(each.message));
  }
}

TEST(ExtractedCachePublisherTest, CleansTheServerFolder) {
  // Slashes and backslashes at the ends are dropped, and those inside become underscores. The
  // second text reads \\a\b once its escapes are resolved, and gives "a_b".
  for (const auto& [given, cleaned] : std::vector<std::pair<std::string, std::string>>{
           {"/tiles/2024/", "tiles_2024"}, {"\\\\a\\b", "a_b"}, {"/scenes/city/", "scenes_city"}, {"", ""}}) {
    EXPECT_EQ(DSExtractedCacheServicePublisherBase::CleanServerFolder(given), cleaned) << given;
  }
}

TEST(ExtractedCachePublisherTest, TakesTheLevelsFromTheLowestAndHighestLevelFolder) {
  // Sorted by name, "L12" comes before "L3"; files and hidden folders are no levels.
  for (const char* name : {"c/tile/L03/a.bundle", "c/tile/L12/a.bundle", "c/tile/L07/a.bundle", "c/tile/readme.txt",
                           "c/tile/.L01/x", "empty/tile/notes.txt"}) {
    // Writing a file also makes the folders above it. The hidden ".L01" would give a lowest level
    // of 1 if it were counted.
    WriteTestFile(name, "x");
  }
  // A cache folder with no tile folder in it, unlike "empty", whose tile folder is there but holds
  // only a file.
  ASSERT_OK((TestFolder() / "bare").CreateDirectories());
  const auto levels = [](const std::string& folder, int& min_lod, int& max_lod) {
    std::shared_ptr<CloudStore> cache;
    // The path of a local folder serves as the connection string, so the levels are read through
    // the same store interface with no bucket.
    EXPECT_OK(CloudStore::Open(
        DataStoreItem{{{"info", JsonObject{{"connectionString", (TestFolder() / folder).Text()}}}}}, cache));
    return DSExtractedCacheTiledVectorServicePublisher::GetLODsFromTileFolder(*cache, min_lod, max_lod);
  };
  int min_lod = 0;
  int max_lod = 0;
  ASSERT_OK(levels("c", min_lod, max_lod));
  EXPECT_EQ(min_lod, 3);
  EXPECT_EQ(max_lod, 12);
  for (const auto& [folder, missing] : {std::pair{"empty", false}, {"bare", true}}) {
    SCOPED_TRACE(folder);
    const CapturedLog log;
    // Both folders give the same error code and description, so only the log tells the two causes
    // apart.
    EXPECT_EQ(levels(folder, min_lod, max_lod), E_FAIL);
    EXPECT_EQ(GetErrorDescription(), "Failed to get LODs from tiles files.");
    // Only a cache without its tile folder says so.
    EXPECT_EQ(log.Text().find("tile folder does not exist or could not be accessed.") != std::string::npos, missing);
  }
}

TEST(ExtractedCachePublisherTest, ASceneExtentNeedsEachCoordinateWhateverItsValue) {
  const SpatialReference reference = SpatialReference::WebMercator();
  const auto extent_of = [&](const JsonObject& definition, Envelope& extent) {
    return DSExtractedCacheSceneServicePublisher::GetLayerExtent(definition, reference, extent);
  };
  const JsonObject full{{"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 1000}};
  // All of these describe the square from 0 to 1000. A building has its extent as named members in
  // "fullExtent", the others as an array in the store: four numbers in a row, where a fifth is
  // ignored, or two corners. The zeros must count as values and not as missing ones.
  const std::vector<JsonObject> same = {
      {{"layerType", "building"}, {"fullExtent", full}},
      {{"layerType", "3DObject"}, {"store", JsonObject{{"extent", JsonArray{0, 0, 1000, 1000}}}}},
      {{"layerType", "3DObject"}, {"store", JsonObject{{"extent", JsonArray{0, 0, 1000, 1000, 5}}}}},
      {{"layerType", "Point"}, {"store", JsonObject{{"extent", JsonArray{JsonArray{0, 0}, JsonArray{1000, 1000}}}}}},
  };
  for (const JsonObject& definition : same) {
    // Declared anew in each turn, so that a result left by the definition before cannot pass for
    // this one's.
    Envelope extent;
    ASSERT_OK(extent_of(definition, extent)) << definition.ToString();
    EXPECT_EQ(extent, (Envelope{0, 0, 1000, 1000, reference}));
  }
  // Each lacks something: the building its ymax, the flat array its fourth number, the second
  // corner its y, and the last two the extent or the whole store. A partial extent is refused and
  // not filled up with zeros.
  const std::vector<JsonObject> none = {
      {{"layerType", "Building"}, {"fullExtent", JsonObject{{"xmin", 0}, {"ymin", 0}, {"xmax", 1000}}}},
      {{"layerType", "3DObject"}, {"store", JsonObject{{"extent", JsonArray{0, 0, 10}}}}},
      {{"layerType", "3DObject"}, {"store", JsonObject{{"extent", JsonArray{JsonArray{0, 0}, JsonArray{10}}}}}},
      {{"layerType", "3DObject"}, {"store", JsonObject()}},
      {{"layerType", "3DObject"}},
  };
  for (const JsonObject& definition : none) {
    Envelope extent;
    EXPECT_EQ(extent_of(definition, extent), E_FAIL) << definition.ToString();
  }
}

}  // namespace
}  // namespace zandrel
