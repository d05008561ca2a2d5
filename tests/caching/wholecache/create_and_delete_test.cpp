/*
 * Creates and deletes tile caches with the tools of a test server and compares the folder on disk,
 * the service's configuration and what the server answers. ExpectLifeCycle takes one service
 * through creation, report and deletion and ends without a cache, so a test can call it again for
 * another store. The other tests look at what a creation records, what a failed one leaves
 * untouched and which folders a deletion may remove. Start comes first, since there is no server
 * until then.
 */
#include <unistd.h>

#include "cached_services.h"
#include "platform/framework/diagnostics/message_table.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CreateAndDelete : public CachedServicesTest {
 protected:
  // The cache appears in `folder`, the server serves it and the report finds it; then all of that is undone.
  void ExpectLifeCycle(const std::string& service, const std::string& directory, const FileSystemPath& folder) {
    SCOPED_TRACE(service + " in " + directory);
    // A fatal failure ends only Create itself; this macro also ends the caller, which would
    // otherwise go on to examine a cache that is not there.
    ASSERT_NO_FATAL_FAILURE(Create(service, directory));
    EXPECT_THAT(ReadCache(folder).tiling.Scales(), ElementsAre(1000000, 500000, 250000));
    EXPECT_TRUE(IsServedAsCached(service));
    EXPECT_EQ(Configuration(service).Property("isCached"), "true");
    const ToolOutcome report = Run("ReportCacheStatus", service);
    EXPECT_THAT(report.Output("out_status_json"), HasSubstr("\"EXISTS\"")) << report.Messages();

    const ToolOutcome deleted = Run("DeleteMapCache", service);
    ASSERT_TRUE(deleted.Succeeded()) << deleted.Messages();
    EXPECT_FALSE(folder.Exists());
    // This also shows that the service runs again after the deletion, since the call throws for a
    // stopped one.
    EXPECT_FALSE(IsServedAsCached(service));
    const ServiceConfiguration after = Configuration(service);
    EXPECT_EQ(after.Property("isCached"), "false");
    EXPECT_EQ(after.Property("clientCachingAllowed"), "false");
    EXPECT_EQ(after.Property("cacheStoreId"), "");
  }

  // The given properties take the place of the service's own configuration, so a test can point a
  // deletion at a folder of its choice.
  static std::string BeingDeleted(const JsonObject& properties) {
    const JsonObject options{{"serviceIsBeingDeleted", true},
                             {"serviceConfiguration", JsonObject{{"properties", properties}}}};
    return "in_delete_options=" + options.ToString();
  }
};

TEST_F(CreateAndDelete, OnDiskAndInACloudStore) {
  Start();
  const FileSystemPath directory = TestFolder() / "caches";
  ExpectLifeCycle(kMap, directory.Text(), directory / "City_Roads/Layers");
  ExpectLifeCycle(kImage, directory.Text(), directory / "City/Ortho_ImageServer");
  std::vector<FileSystemPath> left;
  ASSERT_OK(directory.ListFilesRecursively(left));
  // Only files are listed, so empty parent folders may stay behind.
  EXPECT_THAT(left, ElementsAre());

  ExpectLifeCycle(kMap, kCloud, CloudFolder() / "City_Roads/Layers");
  ExpectLifeCycle(kImage, kCloud, CloudFolder() / "City/Ortho_ImageServer");
}

TEST_F(CreateAndDelete, InTheStoresOfAContainerisedServer) {
  Start({{"containerised", true}});
  // With no directory given, a containerised server takes its cloud store. Elsewhere an empty
  // directory is an error, as AFailedCreationLeavesTheServiceAsItWas expects.
  ExpectLifeCycle(kMap, "", CloudFolder() / "City_Roads/Layers");
  ExpectLifeCycle(kImage, "", CloudFolder() / "City/Ortho_ImageServer");

  const FileSystemPath share = TestFolder() / "share";
  const std::string id = RegisterShare(share);
  ExpectLifeCycle(kMap, id, share / "tolvarcache/City_Roads/Layers");
  ExpectLifeCycle(kImage, id, share / "tolvarcache/City/Ortho_ImageServer");

  // The share is known by its ID alone: its plain path is refused, although it is the folder of a
  // registered store.
  EXPECT_THAT(TryCreate(kMap, share.Text()).Messages("error"), HasSubstr("no data store"));
  EXPECT_FALSE(IsServedAsCached(kMap));

  const FileSystemPath other = WriteTestFile("share/other/file", "x");
  // A link in the share leads nowhere.
  const FileSystemPath outside = WriteTestFile("outside/Roads/Layers/conf.xml", "x");
  // Three steps up from conf.xml is the folder "outside", so "/tolvarcache/out/Roads" really means
  // "outside/Roads".
  ASSERT_EQ(symlink(outside.Parent().Parent().Parent().Native().c_str(), (share / "tolvarcache/out").Native().c_str()),
            0);
  // In turn: a folder beside the caches, the same one reached by "..", the folder of all caches
  // itself, and one reached through the link. A deletion must refuse each of them.
  for (const std::string path : {"/other", "/tolvarcache/../other", "/tolvarcache/", "/tolvarcache/out/Roads"}) {
    const JsonObject properties{{"cacheStoreId", id}, {"pathInCachedStore", share.Text() + path}};
    EXPECT_FALSE(Run("DeleteMapCache", kMap, {BeingDeleted(properties)}).Succeeded()) << path;
  }
  EXPECT_TRUE(other.Exists());
  EXPECT_TRUE(outside.Exists());
}

TEST_F(CreateAndDelete, OverAnMxdDocument) {
  Start();
  const FileSystemPath document = WriteSampleMap(TestFolder() / "map");
  ASSERT_OK(document.CopyTo(document.WithExtension(".mxd")));
  server_->CreateMapService("Old", {}, document.WithExtension(".mxd"));
  ExpectLifeCycle("Old:MapServer", kCloud, CloudFolder() / "Old/Layers");

  Create("Old:MapServer", Directory().Text());
  // This succeeds while the document can be read, so the failure below comes from the damage and
  // not from the tool or the service.
  EXPECT_TRUE(Run("ManageMapCacheScales", "Old:MapServer", {"levels=500"}).Succeeded());
  ASSERT_OK(document.WithExtension(".mxd").Write("damaged"));
  EXPECT_TRUE(Run("ManageMapCacheScales", "Old:MapServer", {"levels=400"}).HasMessage(711));
}

TEST_F(CreateAndDelete, AJobRecordsWhatItWasGiven) {
  Start({{"machines", 2}});
  // The arguments go by position. Width and height differ, as do the two coordinates of the
  // origin, so an exchanged pair would show in the cache.
  const JobOutcome job = server_->RunJob(
      "CachingTools", "CreateMapCache",
      {"City/Roads", Directory().Text(), Point{-5, 40005}, "9000.5;4000", "exploded", "JPEG", 60, 72, 128, 512, false});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  EXPECT_THAT(job.results, ElementsAre(GPData("City/Roads")));

  const CacheInfo cache = ReadCache(MapCache());
  EXPECT_THAT(cache.tiling.Scales(), ElementsAre(9000.5, 4000));
  EXPECT_EQ(cache.tiling.origin, (Point{-5, 40005}));
  EXPECT_THAT((std::vector{cache.tiling.dpi, cache.tiling.tile_width, cache.tiling.tile_height}),
              ElementsAre(72, 128, 512));
  EXPECT_EQ(cache.image, (TileImageInfo{"JPEG", 60}));
  EXPECT_EQ(cache.storage.format, StorageFormat::kExploded);
  EXPECT_EQ(cache.extent, SampleExtent());
  EXPECT_EQ(Configuration(kMap).Property("useLocalCacheDir"), "true");
}

TEST_F(CreateAndDelete, AnElevationCacheDescribesItsRaster) {
  Start();
  Create(kImage, Directory().Text(), {"cache_format=lerc", "lerc_error=0.5", "storage_format=COMPACT"});

  const CacheInfo cache = ReadCache(Directory() / "City/Ortho_ImageServer");
  EXPECT_EQ(cache.image.lerc_error, 0.5);
  // "COMPACT" asks for the newer bundles: what is recorded is kCompactV2.
  EXPECT_EQ(cache.storage, (CacheStorageInfo{StorageFormat::kCompactV2, 128}));
  EXPECT_EQ(cache.properties["pixelType"].Text(), "U8");
  EXPECT_EQ(cache.properties["statistics"]["mean"].AsDouble(), 127.5);  // Half of the quarters are full of red.
  // One count for each value that a U8 pixel can have, 0 to 255.
  EXPECT_EQ(cache.properties["histogram"]["counts"].Elements().Size(), 256U);
  EXPECT_EQ(Configuration(kImage).Property("useLocalCacheDir"), "false");
  JsonObject info;
  ASSERT_OK(server_->Admin().GetItemInfo("City/Ortho", "ImageServer", info));
  EXPECT_EQ(info["typeKeywords"].ToString(), R"(["Elevation 3D Layer"])");
}

TEST_F(CreateAndDelete, AFailedCreationLeavesTheServiceAsItWas) {
  Start();
  const std::string directory = Directory().Text();
  ASSERT_OK(CloudFolder().CreateDirectories());
  // A file with the name of the cache's parent folder keeps that folder from being made, which
  // brings about the last case.
  ASSERT_OK((CloudFolder() / "City_Roads").Write("in the way"));
  // The second case needs a service that exists but does not run.
  ASSERT_OK(server_->Admin().StopConfiguration("City/Ortho", "ImageServer"));

  const struct {
    std::string service, directory, argument, error;
  } cases[] = {
      {"City/Nothing", directory, "dpi=96", "cannot be read"},
      {kImage, directory, "dpi=96", "cannot be opened"},
      {"City/Roads:MapServer:..", directory, "dpi=96", "'..' cannot be"},
      {kMap, "", "dpi=96", "cache directory is required"},
      {kMap, directory, "levels=1000;500;", "cannot be set up"},
      {kMap, directory, "dpi=0", "cannot be set up"},
      {kMap, "/cloudStores/unknown", "dpi=96", "no data store"},
      {kMap, kCloud, "dpi=96", MessageText(Message::kCannotWriteCacheConfiguration)},
  };
  // The argument follows the defaults of TryCreate, so a second "levels" is meant to replace the
  // first. The map service is checked after every case, even those that name another service;
  // asking the stopped image service would throw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ToolOutcome outcome = TryCreate(c.service, c.directory, {c.argument});
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_THAT(outcome.Messages("error"), HasSubstr(c.error));
    EXPECT_FALSE(IsServedAsCached(kMap));
    EXPECT_EQ(Configuration(kMap).Property("isCached"), "false");
  }
}

TEST_F(CreateAndDelete, TilesOutliveOnlyACreationThatTheyFit) {
  Start();
  const std::string directory = Directory().Text();
  const std::vector<Tile> tiles{{0, 0, "tile"}};
  Create(kMap, directory);
  ASSERT_OK(Level(MapCache(), 1).Write(tiles));

  // Each change would give the stored tile a wrong meaning. With "levels=500000" that scale
  // becomes level 0, while the tile lies in the folder of level 1.
  for (const char* change : {"levels=500000", "tile_origin=0 50000", "storage_format=EXPLODED", "cache_format=JPEG"}) {
    EXPECT_THAT(TryCreate(kMap, directory, {change}).Messages("error"), HasSubstr("Delete that cache")) << change;
  }
  // Here 500000 is still level 1, so the tile fits and stays. The scales 1000000 and 250000 may
  // go, as they have no tiles.
  Create(kMap, directory, {"levels=2000000;500000"});
  EXPECT_EQ(TilesOf(MapCache(), 1), tiles);
}

TEST_F(CreateAndDelete, DeletionClearsAwayWhatAnInterruptedOneLeft) {
  Start();
  // It stands beside the cache's own folder "City_Roads" under a longer name, so removing that
  // folder alone would leave it there.
  const FileSystemPath leftover = Directory() / "City_Roads§§§ren";
  ASSERT_OK((leftover / "Layers").CreateDirectories());
  ExpectLifeCycle(kMap, Directory().Text(), MapCache());
  EXPECT_FALSE(leftover.Exists());
}

TEST_F(CreateAndDelete, DeletionLeavesAServiceRunningOrStoppedAsItFoundIt) {
  Start();
  // With no cache to delete the tool only gives a message, and the next line would throw if it had
  // left the service stopped.
  EXPECT_TRUE(Run("DeleteMapCache", kMap).HasMessage(1462));
  EXPECT_FALSE(IsServedAsCached(kMap));

  Create(kMap, Directory().Text());
  ASSERT_OK(server_->Admin().StopConfiguration("City/Roads", "MapServer"));
  const JobOutcome job = server_->RunJob("CachingControllers", "DeleteMapCache", {kMap, 3});
  EXPECT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  EXPECT_THAT(job.messages, HasSubstr("Changed the service configuration. Deleting tiles."));
  // The status and the configuration are read from the administration, because IsServedAsCached
  // cannot be used on a stopped service.
  ServiceStatus status;
  ASSERT_OK(server_->Admin().GetConfigurationStatus("City/Roads", "MapServer", status));
  EXPECT_FALSE(status.started);
  EXPECT_EQ(Configuration(kMap).Property("isCached"), "false");
}

TEST_F(CreateAndDelete, AServiceThatIsBeingDeletedLosesItsOwnFolderAndNoOther) {
  Start();
  const FileSystemPath vector_tile = WriteTestFile("root/caches/VectorCache/Town/Base/root.json", "{}");
  const FileSystemPath caches = TestFolder() / "root/caches";
  // The folder in the options does not exist; the deletion at the end succeeds because cache_path
  // goes before it.
  const std::string options = BeingDeleted({{"cacheDir", "/overridden"}});
  const std::string cache_path = "cache_path=" + caches.Text();

  // Names that are empty, climb with "..", stay in place with ".", hold a backslash or end in a
  // slash could lead to a folder other than the service's own. The last one has a type that is
  // refused.
  for (const char* service : {":MapServer", "..:MapServer", ".:VectorTileServer", "Town/..:VectorTileServer",
                              "VectorCache\\Town:MapServer", "Town/:VectorTileServer", "Town/Base:FeatureServer"}) {
    EXPECT_FALSE(Run("DeleteMapCache", service, {options, cache_path}).Succeeded()) << service;
  }
  // Broken JSON, options without any content, and a configuration without properties: none of them
  // may lead to a deletion, even though the service's name is good.
  for (const std::string bad : {"{", "{}", R"({"serviceIsBeingDeleted": true, "serviceConfiguration": {}})"}) {
    EXPECT_FALSE(
        Run("DeleteMapCache", "Town/Base:VectorTileServer", {"in_delete_options=" + bad, cache_path}).Succeeded());
  }
  ASSERT_TRUE(vector_tile.Exists());

  EXPECT_TRUE(Run("DeleteMapCache", "Town/Base:VectorTileServer", {options, cache_path}).Succeeded());
  std::vector<FileSystemPath> left;
  ASSERT_OK((caches / "VectorCache/Town").List(left));
  // Only "Base" is gone; "Town", which other services could share, is still there to be listed.
  EXPECT_THAT(left, ElementsAre());
}

}  // namespace
}  // namespace zandrel
