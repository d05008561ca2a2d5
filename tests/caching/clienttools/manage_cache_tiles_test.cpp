/*
 * Runs the tool that makes and deletes tiles, and judges it mainly by how many tiles the service
 * hands out at each level afterwards. The `ManageCacheTiles` tests work on a cache made by the
 * creation tool, the `HostedTiles` tests on a hosted service whose cache schema is written
 * straight to its folder. Both have the same three levels, so complete ones count 4, 9 and 25
 * tiles. The last two tests need no server and hand JSON directly to the functions that interpret
 * the answers of a hosted service.
 */
#include "caching/clienttools/tiles/manage_cache_tiles.h"

#include "caching/clienttools/tiles/hosted/hosted_jobs.h"
#include "caching/clienttools/tiles/hosted/hosted_service.h"
#include "client_run.h"
#include "platform/tiles/storage/cache_schema.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Manage = ClientRun<GPManageMapServerCacheTiles>;

// Inside the first and the last tile of the finest level.
FeatureSet TwoCorners() {
  // The ring goes up, right and down from the lower left corner, which is clockwise.
  const auto square = [](double x, double y) {
    return Geometry::FromRing({{x, y}, {x, y + 1000}, {x + 1000, y + 1000}, {x + 1000, y}},
                              SpatialReference::WebMercator());
  };
  // Tiles of the finest level are 8467 m wide and counted from (0, 40000). The first square lies
  // in row 0 and column 0. The second starts at x = 38000, and 38000 / 8467 is 4.5, so it is in
  // column 4, and by the same sum downwards in row 4. Neither touches a second tile.
  return {{{1, square(1000, 38000)}, {2, square(38000, 1000)}}};
}

// In degrees, inside the middle tile of the finest level.
constexpr char kMiddle[] = "0.17 0.17 0.18 0.18 4326";

// A hosted service whose portal is an online service, with the cache of `WithCache` but no status tables.
std::string CreateHostedTileService(const TestServer& server, JsonObject extra = {}) {
  CacheInfo cache{.tiling = {SpatialReference::WebMercator(), {0, kSampleSide}}, .extent = SampleExtent()};
  cache.tiling.SetScales({500000, 250000, 125000});
  // Written before the service is created, so that the cache is already there. The folder and the
  // service have to share the name `Tiles`.
  EXPECT_OK(WriteCacheSchema(server.CacheFolder("Tiles"), cache));
  extra.Set("portalProperties", JsonObject{{"isHosted", true}});
  return server.CreateMapService("Tiles", extra);
}

TEST(ManageCacheTiles, ProposesTheLevelsThatStillLackTiles) {
  const TestServer server;
  const std::string url = WithCache(server.CreateMapService("Roads"));
  const Given service{{"input_service", Picked(server, "Roads.MapServer")}};
  // Completes only the middle level, which leaves a gap between two levels that still lack tiles.
  ASSERT_TRUE(Manage(service, {{"scales", "250000"}}).Succeeds());
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 9, 0));

  Manage rest(service);
  ASSERT_TRUE(rest.Succeeds());
  EXPECT_EQ(rest["scales"], "500000;125000");
  // The labels list all three levels, including the complete one that is not proposed.
  EXPECT_THAT(rest.Info("scales").domain.labels,
              ElementsAre(StartsWith("500000.000000 (0."), StartsWith("250000.0"), HasSubstr(" MB)")));
  EXPECT_EQ(rest["num_of_caching_service_instances"], "2");
  EXPECT_TRUE(rest.Info("wait_for_job_completion").enabled);
  EXPECT_THAT(CountTiles(server, url), ElementsAre(4, 9, 25));

  Manage again(service);
  // With nothing left to propose the scales stay empty, which gives the code for a missing value.
  // The message therefore has to explain why, and name the scales that could be given.
  EXPECT_THAT(again.Codes(), ElementsAre(735));
  EXPECT_THAT(again.Told(), HasSubstr("Every level is complete, so none is proposed. The scales are 500000;250000;"));
}

TEST(ManageCacheTiles, KeepsToTheServicesScalesAndWaitsWhenNoStatusCanBeReported) {
  const TestServer server;
  // The cache has a level at 125000, but the service shows nothing finer than 250000, so that
  // level must not be proposed.
  const std::string url =
      WithCache(server.CreateMapService("Roads", {{"properties", JsonObject{{"maxScale", "250000"}}}}));
  ASSERT_OK(server.Admin().StopConfiguration("System/ReportingTools", "GPServer"));
  Manage run({{"input_service", url}});
  EXPECT_THAT(run.Codes(), ElementsAre());
  EXPECT_EQ(run["scales"], "500000;250000");
  EXPECT_EQ(run["num_of_caching_service_instances"], "-1");
  // Without the reporting service the user has no choice about waiting, and validation still gives
  // neither an error nor a warning.
  EXPECT_FALSE(run.Info("wait_for_job_completion").enabled);
}

TEST(ManageCacheTiles, WorksOnlyInTheAreaOrTheProjectedExtent) {
  const TestServer server;
  const std::string url = WithCache(server.CreateImageService("Ortho"));
  const Given finest{{"input_service", url}, {"scales", "125000"}};
  ASSERT_TRUE(Manage(finest, {{"area_of_interest", TwoCorners()}}).Succeeds());
  // One tile for each of the two small squares, and none at the levels that were not asked for.
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 2));
  ASSERT_TRUE(Manage(finest).Succeeds());
  // The extent of 0.17 to 0.18 degrees is about 18924 to 20038 m in Web Mercator. Divided by 8467
  // that falls in column 2, and measured down from 40000 in row 2, so exactly one of the 25 tiles
  // goes. Read as metres, the same numbers would hit a corner tile instead.
  ASSERT_TRUE(Manage(finest, {{"update_mode", "DELETE_TILES"}, {"update_extent", kMiddle}}).Succeeds());
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 24));

  // An area without features must not be taken for no area at all, which would delete the whole
  // level.
  EXPECT_FALSE(Manage(finest, {{"update_mode", "DELETE_TILES"}, {"area_of_interest", FeatureSet::Of({})}}).Succeeds());
  // Replaces the scales in `finest`. The level at 125000 exists, but the unknown 777 beside it
  // stops the whole run, as the unchanged count below confirms.
  EXPECT_FALSE(Manage(finest, {{"update_mode", "DELETE_TILES"}, {"scales", "125000;777"}}).Succeeds());
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 24));
}

TEST(ManageCacheTiles, NeedNotWait) {
  const TestServer server;
  const std::string url = WithCache(server.CreateMapService("Roads"));
  Manage run({{"input_service", Picked(server, "Roads.MapServer")},
              {"scales", "500000"},
              {"wait_for_job_completion", "DO_NOT_WAIT"}});
  ASSERT_TRUE(run.Succeeds());
  const std::string job = run["out_job_url"];
  EXPECT_THAT(run.Told(), HasSubstr("Submitted job to server. Use " + job + " to check status."));
  // The tool returned without waiting, so the test waits itself. The job's id is what follows the
  // last slash of its URL.
  EXPECT_EQ(server.WaitForJob(job.substr(job.rfind('/') + 1)).status, JobStatus::kSucceeded);
}

TEST(HostedTiles, TheOwnerCooksWhatIsMissingWithinTheServicesScales) {
  const TestServer server({{"isPortal", false}});
  server.CreateUser("ann");
  const std::string url =
      CreateHostedTileService(server, {{"owner", "ann"}, {"properties", JsonObject{{"maxScale", "250000"}}}});
  // Signs in only once the service exists, so that the tool runs as the owner named in the
  // service's properties.
  server.SignInAs("ann");
  const Given service{{"input_service", url}};
  ASSERT_TRUE(Manage(service, {{"scales", "500000"}}).Succeeds());

  Manage rest(service);
  ASSERT_TRUE(rest.Succeeds());
  // 500000 is complete and 125000 is finer than the service allows, which leaves one level.
  EXPECT_EQ(rest["scales"], "250000");
  EXPECT_THAT(rest["out_job_url"], StartsWith(server.AdminUrl() + "/services/Tiles.MapServer/jobs/"));
  EXPECT_THAT(CountTiles(server, url), ElementsAre(4, 9, 0));
}

TEST(HostedTiles, RunsAJobForEachFeatureAndProjectsTheExtent) {
  const TestServer server({{"isPortal", false}});
  const std::string url = CreateHostedTileService(server);
  const Given finest{{"input_service", url}, {"scales", "125000"}};
  ASSERT_TRUE(Manage(finest, {{"area_of_interest", TwoCorners()}}).Succeeds());
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 2));
  ASSERT_TRUE(Manage(finest, {{"update_extent", kMiddle}}).Succeeds());
  // The counts build on each other: two corner tiles, then the middle one as a third, which the
  // deletion below takes away again.
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 3));
  ASSERT_TRUE(Manage(finest, {{"update_mode", "DELETE_TILES"}, {"update_extent", kMiddle}}).Succeeds());
  EXPECT_THAT(CountTiles(server, url), ElementsAre(0, 0, 2));
}

TEST(HostedTiles, RefusesWhatTheServiceCannotDo) {
  const TestServer server({{"isPortal", false}});
  const Given service{{"input_service", CreateHostedTileService(server)}, {"scales", "500000"}};
  EXPECT_THAT(Manage(service, {{"update_mode", "RECREATE_EMPTY_TILES"}}).Codes(), ElementsAre(800));
  // The later `scales` replaces the one in `service`. The count of zero below shows that 500000
  // was not started either, although it is a valid level.
  EXPECT_EQ(Manage(service, {{"scales", "500000;777"}}).Execute(), E_INVALIDARG);
  EXPECT_THAT(CountTiles(server, ToText(service.front().second)), ElementsAre(0, 0, 0));

  // The sample data ends near 40000 in both directions, so this extent misses it entirely.
  Manage far_away(service, {{"update_extent", "900000 900000 910000 910000"}});
  EXPECT_FALSE(far_away.Succeeds());
  EXPECT_THAT(far_away.Told(), HasSubstr("extent"));

  // Names under `.invalid` are reserved and do not resolve, so no real portal can answer.
  Manage elsewhere(service, {{"portal_url", "http://portal.invalid/portal"}});
  EXPECT_FALSE(elsewhere.Succeeds());
  EXPECT_THAT(elsewhere.Codes(), ElementsAre(565));

  // Left to the end, because the cases above need the service running.
  ASSERT_OK(server.Admin().StopConfiguration("Tiles", "MapServer"));
  EXPECT_THAT(Manage({service.front()}).Codes(), ElementsAre(1223));
}

TEST(HostedTiles, CancellingWhileWaitingCancelsTheJob) {
  class CancelAfterStart final : public ComObject<ITrackCancel> {
   public:
    // `std::exchange` returns the old value, so the first call gives true and later ones false.
    // The run gets past its first check, and is cancelled at the next.
    bool Continue() override { return !std::exchange(asked_, true); }
    void Cancel() override {}

   private:
    bool asked_ = false;
  };
  const TestServer server({{"isPortal", false}});
  const std::string url = CreateHostedTileService(server);
  // Far too many tiles to be finished first.
  ASSERT_OK(ReplaceCacheScales(server.CacheFolder("Tiles"), {100}));
  Manage run({{"input_service", url}});
  EXPECT_EQ(run.Execute(MakeComObject<CancelAfterStart>().Get()), E_ABORT);
  // The job's URL has to be set even though the run was aborted. The state is polled, since the
  // server may take a moment to record the cancellation.
  EXPECT_TRUE(Eventually([&] { return server.Get(run["out_job_url"])["jobStatus"] == "CANCELED"; }));
}

TEST(HostedTiles, RefusesAServiceWhoseStateOrLevelsLackAMember) {
  // Gives the result of a reader together with the code of its first message, or 0 if no error was
  // reported. What the reader found is dropped, as only acceptance is tested.
  const auto read = [](const char* text, auto reader) {
    JsonObject json;
    EXPECT_OK(JsonObject::Parse(text, json));
    const ComPtr<IGPMessages> messages = NewGPMessages();
    const HRESULT hr = reader(json, *messages);
    return std::pair(hr, messages->HasError() ? messages->All()[0].code : 0);
  };
  const auto state = [](const JsonObject& json, IGPMessages& messages) {
    TileManagement::HostedState found;
    return TileManagement::ReadHostedState(json, messages, found);
  };
  // Only scales from 1000 on are shown.
  const auto levels = [](const JsonObject& json, IGPMessages& messages) {
    std::vector<LODInfo> lods;
    return TileManagement::ReadHostedLevels(json, {.max_scale = 1000}, messages, lods);
  };
  const std::pair<HRESULT, int> refused{E_FAIL, 565}, taken{S_OK, 0};
  // The first two cases each lack one of the two members, `status` and `url`. The other two have
  // both, so the status decides, whatever its case.
  EXPECT_EQ(read(R"({"url": "u"})", state), refused);
  EXPECT_EQ(read(R"({"status": "started"})", state), refused);
  EXPECT_EQ(read(R"({"status": "Stopped", "url": "u"})", state), std::pair(E_FAIL, 1223));
  EXPECT_EQ(read(R"({"status": "STARTED", "url": "u"})", state), taken);

  EXPECT_EQ(read(R"({})", levels), refused);
  EXPECT_EQ(read(R"({"tileInfo": {}})", levels), refused);
  EXPECT_EQ(read(R"({"tileInfo": {"lods": [{"level": 0}]}})", levels), refused);
  // 5000 is within the range that is shown, so this level must have a number.
  EXPECT_EQ(read(R"({"tileInfo": {"lods": [{"scale": 5000}]}})", levels), refused);
  // A level outside the range needs no number.
  EXPECT_EQ(read(R"({"tileInfo": {"lods": [{"scale": 500}, {"scale": 5000, "level": 1}]}})", levels), taken);
}

TEST(HostedTiles, JudgesAJobByItsStatusAndTasks) {
  // Of the 10 tasks, 2 failed and 1 was cancelled, so the job is complete when 7 are done: 7 + 2 +
  // 1 = 10.
  const auto job = [](const char* status, int done) {
    return JsonObject{
        {"jobStatus", status}, {"numTasks", 10}, {"numDoneTasks", done}, {"numErrorTasks", 2}, {"numCanceledTasks", 1}};
  };
  // `S_FALSE` means that the job is still going. With `PARTIALERROR` the counts decide: 6 done
  // makes 9 of 10, so it goes on, while 7 done makes 10 and the job has failed with 1390. A queued
  // job may lack the counts, but a status that is not known, or none at all, is a failure. A code
  // of 0 stands for no error message.
  const struct {
    JsonObject job;
    HRESULT hr;
    int code = 0;
  } cases[] = {
      {job("done", 7), S_OK},
      {job("ERROR", 7), E_FAIL},
      {job("CANCELED", 7), E_ABORT},
      {job("PROCESSING", 7), S_FALSE},
      {job("PARTIALERROR", 6), S_FALSE},
      {job("PARTIALERROR", 7), E_FAIL, 1390},
      {{{"jobStatus", "QUEUED"}}, S_FALSE},
      {{{"jobStatus", "SUBMITTED"}}, E_FAIL},
      {{}, E_FAIL, 1426},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job.ToString());
    const ComPtr<IGPMessages> messages = NewGPMessages();
    ProgressBar bar(nullptr);
    // Compares the exact value, because `SUCCEEDED` holds for `S_FALSE` as well and could not tell
    // a finished job from a running one.
    EXPECT_EQ(TileManagement::JudgeHostedJob(c.job, bar, *messages), c.hr);
    EXPECT_EQ(messages->HasError() ? messages->All()[0].code : 0, c.code);
  }
}

}  // namespace
}  // namespace zandrel
