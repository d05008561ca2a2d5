/*
 * Tests how scales are suggested and changed. ListDefaultScales is called directly, while the
 * Scales tests run the tools on a server. A change of scales is followed into the cache's folder
 * and its status tables, to see that a level that stays keeps its data; after bad input the
 * configuration is read again to see that it did not change.
 */
#include "cached_services.h"
#include "caching/wholecache/scales/default_scales.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

TEST(DefaultScales, BeginAboveTheScaleAndStopAtTheEndOfTheTable) {
  // The list begins at the nearest table scale strictly above the one given, so 300000 and 250000
  // both begin at 500000. The table ends at 125: from 1000 it has five scales to give, and asking
  // for seven adds a trailing separator. Nothing in it lies above 500000000.
  const struct {
    double scale;
    int count;
    const char* list;
  } cases[] = {
      {300000, 4, "500000;250000;125000;64000"},
      {250000, 2, "500000;250000"},
      {1000, 5, "2000;1000;500;250;125"},
      {1000, 7, "2000;1000;500;250;125;"},
      {1, 1, "125"},
      {500000000, 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ListDefaultScales(c.scale, c.count), c.list);
}

using Scales = CachedServicesTest;

TEST_F(Scales, AreSuggestedForAnExtentOrForPixelSizes) {
  Start();
  // 40 km on two tiles of 256 pixels is 78 m to the pixel, or about 1:295000.
  EXPECT_EQ(Run("SuggestDefaultScales", kMap, {"num_of_scales=3"}).Output("default_scales"), "500000;250000;125000");
  EXPECT_FALSE(Run("SuggestDefaultScales", kMap).Succeeded());

  const ToolOutcome outcome = Run("SuggestDefaultScales", kImage, {"pixel_sizes=10;5", "num_of_scales=7"});
  EXPECT_TRUE(outcome.HasMessage(86195));
  const std::vector<std::string> scales = Split(outcome.Output("default_scales"), ';');
  ASSERT_EQ(scales.size(), 2U);
  // Two pixel sizes give two scales, although seven were asked for. At 96 pixels to the inch and
  // 39.37 inches to the metre, 5 m is about 1:18898.
  EXPECT_NEAR(ParseDouble(scales[1]).value_or(0), 5 * 96 * 39.37, 0.1);
}

TEST_F(Scales, ThatStayKeepTheirTilesAndTheirCounts) {
  Start();
  const std::vector<Tile> tiles{{0, 0, "a"}, {1, 1, "b"}};
  for (const auto& [service, folder] :
       {std::pair{kMap, MapCache()}, {kImage, Directory() / "City/Ortho_ImageServer"}}) {
    SCOPED_TRACE(service);
    Create(service, Directory().Text());
    ASSERT_OK(Level(folder, 1).Write(tiles));
    CacheUtils::StatusTables tables(folder);
    ASSERT_OK(tables.InitializeStatusTables(/*create=*/false));
    ASSERT_OK(tables.UpdateCacheStatus({.scale = 500000, .tiles = 2}));

    // With 1:1000000 gone, 1:500000 moves from level 1 to level 0, so the tiles written to level 1
    // and their count of 2 are looked for at 0 below.
    const JobOutcome job = server_->RunJob("CachingTools", "ManageMapCacheScales", {service, "500000;100000"});
    ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
    EXPECT_THAT(ReadCache(folder).tiling.Scales(), ElementsAre(500000, 100000));
    EXPECT_EQ(TilesOf(folder, 0), tiles);
    EXPECT_TRUE(IsServedAsCached(service));
    JsonArray levels;
    bool in_progress = false;
    ASSERT_OK(tables.ReportSummaryStatus(0, 0, levels, in_progress));
    EXPECT_EQ(levels.Size(), 2U);
    EXPECT_EQ(levels[0]["tileCount"].AsInt(), 2);

    ASSERT_OK(tables.DeleteCacheStatus());
    EXPECT_TRUE(Run("ManageMapCacheScales", service, {"levels=500000"}).Succeeded());
  }
}

TEST_F(Scales, StayAsTheyWereAfterBadInput) {
  Start();
  Create(kMap, Directory().Text());
  EXPECT_TRUE(Run("ManageMapCacheScales", "City/Nothing:MapServer", {"levels=500"}).HasMessage(1428));
  EXPECT_TRUE(Run("ManageMapCacheScales", kImage, {"levels=500"}).HasMessage(1459));
  // The second value has the letter O in place of zeros. The good value before it must not be
  // applied either.
  EXPECT_TRUE(Run("ManageMapCacheScales", kMap, {"levels=1000;5OO"}).HasMessage(1435));
  ASSERT_OK(server_->Admin().StopConfiguration("City/Roads", "MapServer"));
  EXPECT_TRUE(Run("ManageMapCacheScales", kMap, {"levels=500"}).HasMessage(1458));
  EXPECT_THAT(ReadCache(MapCache()).tiling.Scales(), ElementsAre(1000000, 500000, 250000));
}

}  // namespace
}  // namespace zandrel
