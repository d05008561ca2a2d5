#include <unistd.h>

#include "caching/tiles/tile_run.h"
#include "platform/tiles/status/internal/status_database.h"
#include "platform/tiles/storage/cache_configuration.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

Envelope Extent(double xmin, double ymin, double xmax, double ymax) {
  return {xmin, ymin, xmax, ymax, SpatialReference::WebMercator()};
}

struct Deployment {
  const char* name;
  bool is_image_service = false;
  bool in_cloud = false;
  bool is_containerised = false;
  StorageFormat format = StorageFormat::kCompactV2;
};

void PrintTo(const Deployment& deployment, std::ostream* out) { *out << deployment.name; }

class ManageTilesDeploymentTest : public ManageTilesTest, public ::testing::WithParamInterface<Deployment> {};

TEST_P(ManageTilesDeploymentTest, CooksAndDeletes) {
  const Deployment& deployment = GetParam();
  StartServer({{"containerised", deployment.is_containerised}});
  cache_.storage.format = deployment.format;
  JsonObject properties{{"note", "§ 12, in C:\\maps\\"}};
  if (deployment.in_cloud) properties.Set("cacheDir", "/cloudStores/ManagedTiles");
  deployment.is_image_service ? ServeImage(properties) : ServeMap(properties);

  ExpectRuns("RECREATE_ALL_TILES", "500000", {{"constraining_extent", Extent(0, 30000, 20000, 40000)}});
  EXPECT_THAT(TileCounts(), ElementsAre(0, 2, 0));
  ExpectRuns("RECREATE_ALL_TILES", "1000000;500000");
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 0));
  EXPECT_THAT(LevelStates("run2"),
              ElementsAre("DONE 1/0", deployment.format == StorageFormat::kExploded ? "DONE 1/0" : "DONE 4/0"));
  EXPECT_EQ(Configuration().Property("minLOD") + Configuration().Property("maxLOD"), "01");
  EXPECT_EQ(Configuration().Property("useLocalCacheDir") == "true", deployment.in_cloud || deployment.is_containerised);

  ExpectRuns("DELETE_TILES", "500000", {{"constraining_extent", Extent(0, 20000, 30000, 40000)}});
  EXPECT_THAT(TileCounts(), ElementsAre(4, 10, 0));
  ExpectRuns("DELETE_TILES", "1000000;250000");
  EXPECT_THAT(TileCounts(), ElementsAre(0, 10, 0));
  EXPECT_EQ(Configuration().Property("minLOD"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    , ManageTilesDeploymentTest,
    ::testing::Values(Deployment{.name = "Map"}, Deployment{.name = "ExplodedMap", .format = StorageFormat::kExploded},
                      Deployment{.name = "Image", .is_image_service = true, .format = StorageFormat::kCompact},
                      Deployment{.name = "CloudMap", .in_cloud = true},
                      Deployment{.name = "CloudImage", .is_image_service = true, .in_cloud = true},
                      Deployment{.name = "ContainerisedMap", .is_containerised = true},
                      Deployment{.name = "ContainerisedImage", .is_image_service = true, .is_containerised = true}),
    [](const auto& test) { return test.param.name; });

// An image service's cache grows to what is asked of it; a map service's keeps its extent and cooks only inside it.
TEST_F(ManageTilesTest, OnlyAnImageCacheGrowsWithItsUpdateExtent) {
  for (const bool is_image_service : {false, true}) {
    SCOPED_TRACE(is_image_service ? "image" : "map");
    StartServer();
    is_image_service ? ServeImage() : ServeMap();

    ExpectRuns("RECREATE_ALL_TILES", "1000000", {{"constraining_extent", Extent(30000, 30000, 60000, 50000)}});
    Envelope recorded;
    ASSERT_OK(CacheUtils::ReadCacheExtent(folder_ / CacheUtils::kExtentFile, recorded));
    const Envelope expected = is_image_service ? Extent(0, 0, 60000, 50000) : SampleExtent();
    EXPECT_TRUE(recorded.Contains(expected) && expected.Contains(recorded))
        << recorded.xmin << ' ' << recorded.ymin << ' ' << recorded.xmax << ' ' << recorded.ymax;
    if (!is_image_service) {
      EXPECT_THAT(TileCounts(), ElementsAre(1, 0, 0));
    }
  }
}

TEST_F(ManageTilesTest, RunsAsAJobOfTheServer) {
  StartServer();
  ServeMap();
  ASSERT_OK((folder_.Parent() / "mapserver.json").Write(R"({"name": "Roads", "contents": {"minLOD": 7}})"));

  const JobOutcome job =
      server_->RunJob("CachingControllers", "ManageMapCacheTiles", {"City/Roads:MapServer", kAllScales, -1});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  // The count of finished tiles starts at 1, so the 69 tiles end at 70 / 69.
  EXPECT_THAT(job.messages, HasSubstr("Finished:: 101 percent\nEstimated Time Remaining: "));
  EXPECT_THAT(job.results, ElementsAre(GPData("City/Roads:MapServer")));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 16, 49));
  EXPECT_THAT(LevelStates(job.id), ElementsAre("DONE 1/0", "DONE 4/0", "DONE 16/0"));
  EXPECT_EQ(ReadTestFile(folder_.Parent() / "mapserver.json"),
            R"({"name":"Roads","contents":{"minLOD":0,"maxLOD":2}})");
}

TEST_F(ManageTilesTest, FindsAContainerisedCacheOnAFileShare) {
  StartServer({{"containerised", true}});
  const JsonObject share{
      {"path", "/fileShares/Tiles"}, {"type", "folder"}, {"info", JsonObject{{"path", TestFolder().Text()}}}};
  const JsonObject item = server_->Post(server_->AdminUrl() + "/data/registerItem", {{"item", share.ToString()}});
  ServeMap({{"cacheStoreId", item["id"]}, {"pathInCachedStore", (TestFolder() / "tolvarcache/Roads").Text()}});

  ExpectRuns("RECREATE_ALL_TILES", "1000000");
  EXPECT_THAT(TileCounts(), ElementsAre(4, 0, 0));
}

// A folder on the share that links out of it takes no tiles.
TEST_F(ManageTilesTest, WritesNoTilesThroughALinkOutOfTheFileShare) {
  StartServer({{"containerised", true}});
  const FileSystemPath share = TestFolder() / "share";
  const FileSystemPath outside = TestFolder() / "outside";
  ASSERT_OK((share / "tolvarcache").CreateDirectories());
  ASSERT_OK(outside.CreateDirectories());
  ASSERT_EQ(symlink(outside.Native().c_str(), (share / "tolvarcache/out").Native().c_str()), 0);
  const JsonObject item = server_->Post(
      server_->AdminUrl() + "/data/registerItem",
      {{"item",
        JsonObject{{"path", "/fileShares/Tiles"}, {"type", "folder"}, {"info", JsonObject{{"path", share.Text()}}}}
            .ToString()}});
  ServeMap({{"cacheStoreId", item["id"]}, {"pathInCachedStore", (share / "tolvarcache/out/Roads").Text()}});
  std::vector<FileSystemPath> before;
  ASSERT_OK(outside.ListFilesRecursively(before));

  const Outcome outcome = Run("RECREATE_ALL_TILES", "1000000");
  EXPECT_TRUE(FAILED(outcome.hr));
  EXPECT_THAT(outcome.Text(), HasSubstr("leads out of its folder"));
  std::vector<FileSystemPath> after;
  ASSERT_OK(outside.ListFilesRecursively(after));
  EXPECT_EQ(after, before);
}

TEST_F(ManageTilesTest, CooksOnlyWhatAnAreaOfInterestOverlaps) {
  StartServer({{"machines", 2}});
  ServeMap();
  ASSERT_OK(Tables().DeleteCacheStatus());

  // Two tiles in the north-west corner, and in degrees the one around (33400, 11100).
  const FeatureSet area{{{1, Geometry::FromEnvelope(Extent(1000, 36000, 8000, 39000))},
                         {2, Geometry()},
                         {3, Geometry::FromRing({{0.3, 0.1}, {0.301, 0.1}, {0.3, 0.101}}, SpatialReference::Wgs84())}}};
  ExpectRuns("RECREATE_EMPTY_TILES", "250000", {{"area_of_interest", area}});

  std::vector<TileEntry> tiles;
  ASSERT_OK(TileStore(CacheUtils::GetLevelFolder(folder_, 2), cache_).List({0, 0, 9, 9}, tiles));
  const auto at = [](int row, int column) { return ::testing::FieldsAre(row, column, ::testing::_); };
  EXPECT_THAT(tiles, ElementsAre(at(0, 0), at(0, 1), at(4, 5)));
  EXPECT_EQ(Configuration().Property("useLocalCacheDir"), "true");
}

TEST_F(ManageTilesTest, CannotTakeUpARunWithoutStatusTables) {
  StartServer();
  ServeMap();
  ASSERT_OK(Tables().DeleteCacheStatus());
  ExpectRuns("RECREATE_ALL_TILES", "1000000");
  EXPECT_TRUE(Run("COMPLETE_JOB", "0", {{"jobid", "run1"}}).Has(Message::kJobNeedsStatusTables));
}

// Units that cannot be told done or not are no end of the units.
TEST_F(ManageTilesTest, FailsATakenUpRunWhoseTasksCannotBeRead) {
  StartServer();
  ServeMap();
  ExpectRuns("RECREATE_ALL_TILES", "500000");
  const auto rename_status_column = [this](std::string_view from, std::string_view to) {
    StatusDatabase status;
    ASSERT_OK(status.Open(folder_ / "Status.gdb/status.gpkg", /*create=*/false));
    ASSERT_OK(status.Execute(fmt::format("ALTER TABLE TaskStatus RENAME COLUMN {} TO {}", from, to)));
  };
  rename_status_column("status", "lostStatus");

  const Outcome outcome = Run("COMPLETE_JOB", "0", {{"jobid", "run1"}});
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_TRUE(outcome.Has(Message::kCannotReadTaskStatus));
  rename_status_column("lostStatus", "status");
  EXPECT_THAT(LevelStates("run1"), ElementsAre(HasSubstr("FAILED")));
}

TEST_F(ManageTilesTest, RefusesBadRequestsAndLeavesTheCache) {
  StartServer();
  server_->CreateMapService("Uncached");
  server_->CreateMapService("Stopped");
  ASSERT_OK(server_->Admin().StopConfiguration("Stopped", "MapServer"));
  ServeMap();
  ExpectRuns("RECREATE_ALL_TILES", "1000000");

  const struct {
    Values values;
    const char* error;
  } cases[] = {
      {{{"service_url", "Nowhere:MapServer"}}, "The service cannot be read"},
      {{{"service_url", "City/Roads"}}, "as in 'City/Roads:MapServer'"},
      {{{"service_url", "Stopped:MapServer"}}, "The service cannot be read"},
      {{{"service_url", "Uncached:MapServer"}}, "has no cache"},
      {{{"levels", "123;x"}}, "The scale 123 is not a level"},
      {{{"constraining_extent", Extent(50000, 0, 60000, 100)}}, "covers no part of the cache"},
      {{{"area_of_interest", FeatureSet::Of(Geometry())}}, "The area of interest is empty."},
      {{{"update_mode", "FIX_JOB"}}, "needs the ID of the job"},
      {{{"update_mode", "resume_job"}, {"jobid", "unknown"}}, "The job cannot be resumed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome outcome = Run("DELETE_TILES", kAllScales, c.values);
    EXPECT_TRUE(FAILED(outcome.hr));
    EXPECT_THAT(outcome.Text(), HasSubstr(c.error));
  }
  EXPECT_THAT(TileCounts(), ElementsAre(4, 0, 0));
}

// An edit of the service may take away a property that the run needs; the run then fails and says which.
TEST_F(ManageTilesTest, FailsOnAServiceWithoutAPropertyThatItNeeds) {
  StartServer();
  ServeMap();
  const std::string url = server_->AdminUrl() + "/services/City/Roads.MapServer";
  const JsonObject configuration = server_->Get(url);
  for (const auto& [property, error] : {std::pair{"provider", "Failed ot find tag `provider`"},
                                        std::pair{"useLocalCacheDir", "Failed to find `useLocalCacheDir` property"}}) {
    SCOPED_TRACE(property);
    JsonObject edited;
    ASSERT_OK(JsonObject::Parse(configuration.ToString(), edited));
    JsonObject properties = edited["properties"].Members();
    properties.Remove(property);
    edited.Set("properties", properties);
    server_->Post(url + "/edit", {{"service", edited.ToString()}});
    ASSERT_FALSE(server_->Get(url)["properties"].Members().Has(property));
    const Outcome outcome = Run("RECREATE_ALL_TILES");
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_THAT(outcome.Text(), HasSubstr(error));
  }
  EXPECT_THAT(TileCounts(), ElementsAre(0, 0, 0));
}

TEST_F(ManageTilesTest, DeletesTheOtherLevelsWhenOneCannotBeMoved) {
  StartServer();
  ServeMap();
  ExpectRuns("RECREATE_ALL_TILES", "1000000;500000");
  ASSERT_OK((folder_ / "_alllayers/L00§§§ren").Write("in the way"));

  const Outcome outcome = Run("DELETE_TILES");
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_THAT(outcome.Text(), HasSubstr("Failed to rename 0 to "));
  EXPECT_THAT(TileCounts(), ElementsAre(4, 0, 0));
}

TEST_F(ManageTilesTest, ReportsStatusTablesThatCannotBeUploaded) {
  StartServer();
  ServeMap({{"cacheDir", "/cloudStores/ManagedTiles"}});
  clock_.on_wait = [this](Duration) {
    EXPECT_OK((folder_ / "Status.gdb").DeleteTree());
    EXPECT_OK((folder_ / "Status.gdb").Write("no folder"));
    return true;
  };
  EXPECT_TRUE(Run("RECREATE_ALL_TILES", "500000").Has(Message::kCloudStoreFailed));
  EXPECT_EQ(Configuration().Property("maxLOD"), "1");
}

TEST_F(ManageTilesTest, ReportsWhyAWorkerFailed) {
  StartServer();
  ServeMap();
  ASSERT_OK((folder_ / "_alllayers/L00").Write("no folder"));

  const Outcome outcome = Run("RECREATE_ALL_TILES", "1000000");
  EXPECT_THAT(outcome.Text(), HasSubstr("\nOutput failure, error string = "));
  EXPECT_THAT(outcome.Text(),
              HasSubstr("Failed to cache extent: 1250.000000 0.000000 40000.000000 38750.000000 at scale 1000000 "));
  EXPECT_THAT(outcome.Text(), Not(HasSubstr("Failed to execute (Manage Map Cache Tiles Worker).")));
  EXPECT_THAT(LevelStates(outcome.job_id), ElementsAre("PARTIALERROR 0/1"));
}

}  // namespace
}  // namespace zandrel
