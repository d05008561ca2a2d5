#include <thread>

#include "caching/validation/master/validate_tiles.h"
#include "platform/geoprocessing/tool_run.h"
#include "platform/tiles/storage/tiles_table.h"
#include "stored_cache.h"
#include "support/fake_clock.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"

namespace zandrel {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Over the sample data the levels have 2 x 2, 4 x 4 and 7 x 7 tiles, whose sides are 25000, 12500 and 6250. A bundle is
// four tiles wide. The first level is complete and the second has no folder. The third has 16 of 16 tiles in its
// north-western bundle, 3 of 12 in the north-eastern one, and 10 instead of 9 in the south-eastern one.
class CacheStatusTest : public ::testing::Test {
 protected:
  void Serve(std::string_view type = ServiceType::kMapServer, const JsonObject& properties = {}) {
    folder_ = server_.CacheFolder("City/Roads", type);
    ASSERT_OK(WriteCacheSchema(folder_, cache_));
    StoreTiles(folder_, cache_, 0, {0, 0, 1, 1});
    for (const TileRange& range : {TileRange{0, 0, 3, 3}, {0, 4, 0, 6}, {4, 4, 6, 6}, {7, 7, 7, 7}}) {
      StoreTiles(folder_, cache_, 2, range);
    }
    const JsonObject extra{{"properties", properties}};
    url_ = type == ServiceType::kMapServer ? server_.CreateMapService("City/Roads", extra)
                                           : server_.CreateImageService("City/Roads", extra);
  }

  ToolOutcome RunClient(std::vector<std::string> arguments = {}) const {
    arguments.push_back("input_service=" + url_);
    return server_.Run("ManageMapServerCacheStatus", arguments);
  }
  ToolOutcome RunReport(std::vector<std::string> arguments = {}) const {
    arguments.insert(arguments.end(), {"manage_mode=REPORT_BUNDLE_STATUS", "report_folder=" + report_.Text()});
    return RunClient(arguments);
  }
  JobOutcome RunMaster(const std::string& mode, const std::string& scales, const GPData& area = {},
                       const GPData& output_path = {}) const {
    return server_.RunJob("CachingControllers", "ManageMapCacheStatus",
                          {"City/Roads:MapServer", scales, -1, mode, {}, area, output_path});
  }

  // The folder on the server whose URL a job gave.
  FileSystemPath ReportOf(const JobOutcome& job) const {
    EXPECT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
    ServerDirectory output;
    EXPECT_OK(server_.Admin().GetServerDirectory(ServerDirectoryType::kOutput, output));
    return FileSystemPath(output.physical_path) / "City/Roads_MapServer" /
           FileSystemPath(ToText(job.results.at(0))).FileName();
  }

  std::vector<std::string> Levels() const {
    return StatusRows(folder_, "levelID, tileCount, CAST(tilesSize AS INTEGER), inProgress", "CacheStatus");
  }
  std::vector<std::string> Bundles() const {
    return StatusRows(report_, "levelID, taskId, tileCount, expectedTileCount, bundleStatus", "TaskStatus");
  }
  static std::vector<std::string> LevelStates(const FileSystemPath& folder) {
    return StatusRows(folder, "CAST(scale AS INTEGER), status, succeededTaskCount, failedTaskCount", "JobStatus");
  }

  // Reaches the north-eastern and south-eastern bundles of the third level.
  static Geometry EasternArea() {
    return Geometry::FromRing({{30000, 30000}, {39000, 30000}, {39000, 1000}, {30000, 1000}},
                              SpatialReference::WebMercator());
  }

  CacheInfo cache_ = SampleCache(4);
  TestServer server_{{}, {"TMPDIR=" + TestFolder().Text()}};
  const FileSystemPath report_ = TestFolder() / "report";
  FileSystemPath folder_;
  std::string url_;
};

TEST_F(CacheStatusTest, TheServiceAloneRebuildsTheStatusEvenOverDamagedTables) {
  Serve();
  ASSERT_OK(CacheUtils::StatusTables::DatabaseFile(folder_).Parent().CreateDirectories());
  ASSERT_OK(CacheUtils::StatusTables::DatabaseFile(folder_).Write(std::string(4096, 'x')));
  for (int run = 0; run < 2; ++run) {
    const ToolOutcome outcome = RunClient();
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
    EXPECT_EQ(outcome.Parameter("num_of_caching_service_instances"), "3");
    EXPECT_THAT(outcome.Messages(), HasSubstr("CachingControllers/GPServer/Manage Map Cache Status/jobs/"));
    EXPECT_THAT(Levels(), ElementsAre("0 4 40 0", "1 0 0 0", "2 29 290 0"));
    EXPECT_THAT(LevelStates(folder_), ElementsAre("1000000 DONE 1 0", "250000 DONE 3 0"));
  }

  EXPECT_TRUE(RunClient({"manage_mode=DELETE_CACHE_STATUS"}).Succeeded());
  EXPECT_FALSE((folder_ / "Status.gdb").Exists());
  const ToolOutcome again = RunClient({"manage_mode=DELETE_CACHE_STATUS"});
  EXPECT_FALSE(again.Succeeded());
  EXPECT_THAT(again.Messages("error"), HasSubstr(MessageText(Message::kCannotOpenStatusTables)));
}

TEST_F(CacheStatusTest, AnExplodedImageCacheIsRebuiltWithinItsScaleRangeButHasNoBundleReport) {
  cache_.storage = {StorageFormat::kExploded, 0};
  Serve(ServiceType::kImageServer, {{"minScale", "0"}, {"maxScale", "300000"}});
  const ToolOutcome outcome = RunClient();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(outcome.Parameter("scales"), "1000000;500000");
  EXPECT_THAT(Levels(), ElementsAre("0 4 40 0", "1 0 0 0", "2 0 0 0"));
  EXPECT_TRUE(RunReport().HasMessage(1299));
}

TEST_F(CacheStatusTest, TheBundleReportIsDownloadedAndLeavesTheCacheAlone) {
  Serve();
  ASSERT_OK((folder_ / "_alllayers/L02/R0004C0000.bundle").Write("rubbish"));
  const ToolOutcome outcome = RunReport();
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_EQ(outcome.Output("output_folder"), report_.Text());
  EXPECT_THAT(Bundles(), ElementsAre("0 R0000C0000.bundle 4 4 Complete", "2 R0000C0000.bundle 16 16 Complete",
                                     "2 R0000C0004.bundle 3 12 Partial", "2 R0004C0000.bundle 0 12 Empty",
                                     "2 R0004C0004.bundle 10 9 TileCountError"));
  EXPECT_THAT(server_.Log(), HasSubstr("returned with 0 tiles."));
  EXPECT_FALSE((folder_ / "Status.gdb").Exists());
  EXPECT_TRUE(RunReport().HasMessage(695));
}

TEST_F(CacheStatusTest, ValuesGivenTogetherWithTheServiceLimitTheReport) {
  Serve();
  ToolOutcome outcome =
      RunReport({"scales=250000", "report_extent=0 20000 40000 40000", "num_of_caching_service_instances=1"});
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_THAT(Bundles(), ElementsAre("2 R0000C0000.bundle 16 16 Complete", "2 R0000C0004.bundle 3 12 Partial"));
  EXPECT_THAT(StatusRows(report_, "threadCount, levels", "Jobs"), ElementsAre("1 250000"));

  // Two squares in degrees, in the north-western and the south-eastern bundle.
  const FileSystemPath area = WriteTestFile("area.geojson", R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0.01,0.3],[0.02,0.3],[0.02,0.31],[0.01,0.31],[0.01,0.3]]]}},
    {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0.3,0.01],[0.31,0.01],[0.31,0.02],[0.3,0.02],[0.3,0.01]]]}}]})");
  ASSERT_OK(report_.DeleteTree());
  outcome = RunReport({"scales=250000", "area_of_interest=" + area.Text()});
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  EXPECT_THAT(Bundles(), ElementsAre("2 R0000C0000.bundle 16 16 Complete", "2 R0004C0004.bundle 10 9 TileCountError"));

  // A level with nothing to examine is done, not waiting.
  ASSERT_OK(report_.DeleteTree());
  ASSERT_TRUE(RunReport({"scales=250000", "report_extent=0 0 10000 10000"}).Succeeded());
  EXPECT_THAT(LevelStates(report_), ElementsAre("250000 DONE 0 0"));
}

TEST_F(CacheStatusTest, TheClientRefusesBadInput) {
  Serve();
  const std::string report = "manage_mode=REPORT_BUNDLE_STATUS";
  const struct {
    std::vector<std::string> arguments;
    Message error;
  } cases[] = {
      {{report}, Message::kValueRequired},
      {{report, "report_folder=" + (report_ / "no/parent").Text()}, Message::kCannotCreateReportFolder},
      {{report, "report_folder=" + report_.Text(), "scales=123"}, Message::kNotInDomain},
      {{"manage_mode=REPORT_TILE_STATUS"}, Message::kNotInDomain},
      {{"num_of_caching_service_instances=0"}, Message::kTooFewInstances},
  };
  for (const auto& c : cases) {
    const ToolOutcome outcome = RunClient(c.arguments);
    EXPECT_FALSE(outcome.Succeeded()) << c.arguments.back();
    EXPECT_TRUE(outcome.HasMessage(static_cast<int>(c.error))) << outcome.Messages();
  }
  url_ = server_.CreateMapService("Uncached");
  EXPECT_TRUE(RunClient().HasMessage(1160));
}

TEST_F(CacheStatusTest, ACacheInACloudStoreIsRefusedNotReportedAsEmpty) {
  DataStoreItem store;
  ASSERT_OK(server_.Admin().GetManagedObjectStore4Tiles(store));
  const FileSystemPath top = FileSystemPath(store.ConnectionString()) / store.Info()["objectStore"].Text();
  ASSERT_OK(WriteCacheSchema(top / "tolvarcache/Roads/Layers", cache_));
  url_ = server_.CreateMapService("Roads", {{"properties", JsonObject{{"cacheDir", store.Path()}}}});
  EXPECT_THAT(RunReport().Messages("error"), HasSubstr("keeps its cache in a store"));
  EXPECT_THAT(RunClient().Messages("error"), HasSubstr("keeps its cache in a store"));
}

TEST_F(CacheStatusTest, ReportsOnBundleFilesAndOnTiles) {
  cache_.storage.format = StorageFormat::kCompact;
  Serve();
  const FileSystemPath bundle = folder_ / "_alllayers/L00/R0000C0000.bundle";
  const JobOutcome sizes = RunMaster("REPORT_BUNDLE_SIZE", "1000000;500000;123");
  EXPECT_THAT(StatusRows(ReportOf(sizes), "levelID, bundlePath, CAST(bundleSize AS INTEGER)", "BundleSize"),
              ElementsAre(fmt::format("0 {} {}", bundle.Text(),
                                      bundle.FileSize() + bundle.WithExtension(".bundlx").FileSize())));

  const FileSystemPath folder =
      ReportOf(RunMaster("REPORT_BUNDLE_TIME", "250000", FeatureSet::Of(EasternArea()), sizes.results.at(0)));
  EXPECT_EQ(folder, ReportOf(sizes));
  EXPECT_THAT(
      StatusRows(folder, "substr(bundlePath, -17), abs(julianday(bundleTime) - julianday('now', 'localtime')) < 0.01",
                 "BundleTime"),
      ElementsAre("R0000C0004.bundle 1", "R0004C0004.bundle 1"));

  // The area covers rows 1 to 6 and columns 4 to 6.
  const FileSystemPath tiles = ReportOf(RunMaster("REPORT_TILE_STATUS", "250000", FeatureSet::Of(EasternArea())));
  for (const auto& [name, expected] : {std::pair{"L02_R0000C0004", "9 Missing"}, {"L02_R0004C0004", "9 Exists"}}) {
    EXPECT_THAT(Rows(tiles / fmt::format("{}.bundle_validation.gpkg", name), "count(*), status",
                     fmt::format("{}_bundle_validation GROUP BY status", name)),
                ElementsAre(expected));
  }
  EXPECT_THAT(StatusRows(tiles, "taskId", "TaskStatus"), IsEmpty());

  EXPECT_FALSE((ReportOf(RunMaster("REPORT_BUNDLE_STATUS", "0")) / "Status.gdb").Exists());
  for (const char* path : {"x/..", "x/..\\Roads_MapServer", "x/absent"}) {
    EXPECT_EQ(RunMaster("REPORT_BUNDLE_SIZE", "250000", {}, path).status, JobStatus::kFailed) << path;
  }
}

TEST_F(CacheStatusTest, ARebuildFailsWhenSomebodyCancelsOneOfItsWorkerJobs) {
  Serve();
  // Both instances wait for a bundle that the test holds, so that the rebuild's jobs stay in the queue.
  const std::string held = (TestFolder() / "held").Text();
  CacheUtils::TilesTable bundle;
  ASSERT_OK(bundle.OpenOrCreate(held, 0, 0, {}));
  const GPServer tools = server_.SystemService("CachingTools");
  std::string id;
  for (int instance = 0; instance < 2; ++instance) {
    ASSERT_OK(tools.SubmitJob("ConvertCacheStorageFormatWorker", {held, held, 0, 0, 127, 127, 128, 0}, id));
  }
  ASSERT_OK(server_.SystemService("CachingControllers")
                .SubmitJob("ManageMapCacheStatus", {"City/Roads:MapServer", "0", 1, "REBUILD_CACHE_STATUS"}, id));

  std::vector<std::string> queued;
  ASSERT_TRUE(Eventually([&] {
    queued = Rows(server_.Root() / "state.sqlite", "key", "records WHERE json LIKE '%Cache Status Worker%'");
    return !queued.empty();
  }));
  ASSERT_OK(tools.CancelJob(queued.front()));
  bundle.Close();

  const JobOutcome job = server_.WaitForJob(id);
  EXPECT_EQ(job.status, JobStatus::kFailed);
  EXPECT_THAT(job.messages, HasSubstr("at scale 1000000"));
  EXPECT_THAT(LevelStates(folder_), ElementsAre("1000000 PARTIALERROR 0 1", "250000 DONE 3 0"));
}

// The master runs in this process, one job at a time, and the test steps in once: at the first wait after the second
// unit was submitted.
class SteppedRebuildTest : public CacheStatusTest, private FakeClock {
 protected:
  // `first_wait` comes at the master's first wait, `step` at its first wait after the second unit was submitted.
  HRESULT Rebuild(std::function<void()> step, std::function<void()> first_wait = {}) {
    server_.Enter();
    step_ = std::move(step);
    first_wait_ = std::move(first_wait);
    EXPECT_OK(run_.SetInOrder({"City/Roads:MapServer", "0", 0, "REBUILD_CACHE_STATUS"}));
    return run_.Execute(cancel_.Get());
  }

  ToolRun run_{MakeComObject<GPServerCachingValidateMapCacheTiles>(nullptr)};
  ComPtr<ITrackCancel> cancel_ = MakeComObject<CancelTracker>();

 private:
  void Sleep(Duration) override {
    if (first_wait_) std::exchange(first_wait_, {})();
    if (step_ && StatusRows(folder_, "taskId", "TaskStatus").size() == 2) std::exchange(step_, {})();
    std::this_thread::sleep_for(3ms);
  }

  std::function<void()> step_;
  std::function<void()> first_wait_;
};

TEST_F(SteppedRebuildTest, AFailedUnitIsToldAndMarksItsLevelThoughALaterOneSucceeds) {
  Serve();
  ASSERT_OK(CacheUtils::GetLevelFolder(folder_, 0).DeleteTree());
  // Both instances wait for a bundle that the test holds, so that the first two units wait in the queue. They then
  // find the cache's configuration damaged, and the third finds it whole again.
  const std::string held = (TestFolder() / "held").Text();
  CacheUtils::TilesTable bundle;
  ASSERT_OK(bundle.OpenOrCreate(held, 0, 0, {}));
  const GPServer tools = server_.SystemService("CachingTools");
  std::string id;
  for (int instance = 0; instance < 2; ++instance) {
    ASSERT_OK(tools.SubmitJob("ConvertCacheStorageFormatWorker", {held, held, 0, 0, 127, 127, 128, 0}, id));
  }
  const FileSystemPath configuration = folder_ / "conf.xml";
  std::string whole;
  ASSERT_OK(configuration.Read(whole));
  const auto units_ended = [&] {
    int ended = 0;
    for (const std::string& unit :
         Rows(server_.Root() / "state.sqlite", "key", "records WHERE json LIKE '%Cache Status Worker%'")) {
      JobStatus status = JobStatus::kSubmitted;
      ended += SUCCEEDED(tools.GetJobStatus(unit, status)) && !IsUnderway(status);
    }
    return ended;
  };

  const auto first_two_fail = [&] {
    EXPECT_OK(configuration.Write("rubbish"));
    bundle.Close();
  };
  const auto third_succeeds = [&] {
    EXPECT_TRUE(Eventually([&] { return units_ended() == 2; }));
    EXPECT_OK(configuration.Write(whole));
  };
  EXPECT_EQ(Rebuild(third_succeeds, first_two_fail), E_FAIL);
  EXPECT_THAT(run_.Messages().All(),
              ::testing::Contains(::testing::Field(&GPMessage::text,
                                                   "Failed to report status for extent: 0.000000 15000.000000 "
                                                   "25000.000000 40000.000000 at scale 250000")));
  EXPECT_THAT(StatusRows(folder_, "taskId, status, tileCount", "TaskStatus"),
              ElementsAre("R0000C0000.bundle Failed 0", ::testing::_, "R0004C0004.bundle Succeeded 10"));
  EXPECT_THAT(LevelStates(folder_), ElementsAre(HasSubstr("250000 PARTIALERROR")));
}

TEST_F(SteppedRebuildTest, ACancelledRebuildLeavesNoStatus) {
  Serve();
  EXPECT_EQ(Rebuild([&] { cancel_->Cancel(); }), E_ABORT);
  EXPECT_FALSE((folder_ / "Status.gdb").Exists());
}

}  // namespace
}  // namespace zandrel
