/*
 * Checks the arithmetic of tiling schemes: scales against resolutions, the tiles under an extent
 * or polygon, and the counts and times that jobs are estimated by. Most cases use SmallCache,
 * whose level 2 has 10 by 10 tiles of 100 metres at 1 metre a pixel. Rows count downwards from the
 * upper left corner at (0, 1000).
 */
#include "platform/tiles/scheme/tile_grid.h"

#include "platform/tiles/scheme/estimates.h"
#include "support/small_cache.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

Geometry Shape(std::string_view wkt) {
  Geometry shape;
  EXPECT_OK(Geometry::FromWkt(wkt, SpatialReference::WebMercator(), shape));
  return shape;
}

TEST(TilingScheme, ConvertsBetweenScalesAndResolutions) {
  TileCacheInfo scheme{.spatial_reference = SpatialReference::WebMercator()};
  // At 96 dpi one metre a pixel is a scale of 3779.52, and 591657527.59 / 3779.52 gives 156543.03.
  scheme.SetScales({591657527.591555});
  EXPECT_NEAR(scheme.lods[0].resolution, 156543.033928, 1e-6);

  ASSERT_OK(GenerateLevels({0, 0, 5120, 100}, 3, scheme));
  ASSERT_EQ(scheme.lods.size(), 3);
  EXPECT_EQ(scheme.lods[2].resolution, 2.5);
  // Level 0 has 10 metres a pixel, as 10 * 3779.52 = 37795.2, and level 2 a quarter of that.
  EXPECT_NEAR(scheme.lods[0].scale, 37795.2, 1e-6);
  EXPECT_EQ(GenerateLevels({}, 3, scheme), E_INVALIDARG);
  EXPECT_EQ(GenerateLevels({0, 0, 1, 1}, 0, scheme), E_INVALIDARG);
}

TEST(TileGrid, FindsTheTilesUnderAnExtent) {
  const TileCacheInfo scheme = SmallCache().tiling;
  const TileGrid grid(scheme, scheme.lods[2]);
  // Ranges include both ends. From x 100 to 300 lie columns 1 and 2, as merely touching the edge
  // at 300 doesn't count; 0.4 pixels beyond it are forgiven, 0.5 bring in column 3. A point on a
  // corner belongs to the tile at its lower right.
  const struct {
    const char* name;
    Envelope extent;
    TileRange range;
  } cases[] = {
      {"on edges", {100, 700, 300, 900}, {1, 1, 2, 2}},
      {"under half a pixel over", {100, 699.6, 300.4, 900}, {1, 1, 2, 2}},
      {"half a pixel over", {100, 699.5, 300.5, 900}, {1, 1, 3, 3}},
      {"a point on a corner", {200, 800, 200, 800}, {2, 2, 2, 2}},
      {"around the origin", {-500, 950, 50, 2000}, {0, 0, 0, 0}},
      {"left of the origin", {-500, 0, -1, 1000}, {}},
      {"endless", {0, -1e300, 1e300, 1000}, TileRange::All()},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(grid.RangeOf(c.extent), c.range) << c.name;

  Geometry block;
  ASSERT_OK(GetSuperTileShape(scheme, 2, 4, 8, 4, block));
  // Four by four tiles from row 4, column 8: x starts at 800, and y runs from 1000 - 400 = 600
  // down to 200.
  EXPECT_EQ(block.Extent(), (Envelope{800, 200, 1200, 600, scheme.spatial_reference}));
  EXPECT_EQ(GetTileShape(scheme, 3, 0, 0, block), E_INVALIDARG);
}

TEST(TileGrid, CountsTheTilesThatAPolygonOverlaps) {
  const TileCacheInfo scheme = SmallCache().tiling;
  const TileGrid grid(scheme, scheme.lods[2]);
  // A diagonal half covers 10 tiles on the diagonal and 45 beside it. The hole takes exactly one
  // tile out of nine. The strip one metre high misses the tile centres and still counts ten tiles.
  const std::pair<const char*, int> cases[] = {
      {"POLYGON((0 0,0 1000,1000 1000,0 0))", 55},
      {"POLYGON((0 0,0 1000,1000 0,0 0))", 55},
      {"POLYGON((100 100,100 400,400 400,400 100,100 100),(200 200,300 200,300 300,200 300,200 200))", 8},
      {"MULTIPOLYGON(((10 10,10 20,20 20,10 10)),((910 910,910 920,920 920,910 910)))", 2},
      {"POLYGON((10 510,10 511,990 511,990 510,10 510))", 10},
      {"POLYGON EMPTY", 0},
  };
  for (const auto& [wkt, count] : cases) EXPECT_EQ(grid.CountCovered(Shape(wkt), TileRange::All()), count) << wkt;
}

TEST(Estimates, CountTilesAndBundlesInBothExtentAndArea) {
  const CacheInfo cache = SmallCache();
  int64_t count = 0;
  ASSERT_OK(EstimateJobTiles(cache.tiling, cache.extent, {}, cache.tiling.Scales(), count));
  EXPECT_EQ(count, 1 + 4 + 100);
  const Geometry west = Geometry::FromEnvelope({-5000, -5000, 450, 5000});
  ASSERT_OK(EstimateCacheTileCount(cache.tiling, cache.extent, west, {2}, count));
  // x 450 lies in column 4, so five columns of ten rows remain.
  EXPECT_EQ(count, 50);
  ASSERT_OK(EstimateJobTasks(cache.tiling, cache.extent, west, cache.tiling.Scales(), count, 4));
  // Tasks are blocks of 4 by 4 tiles. At level 2, five columns and ten rows need 2 * 3 blocks.
  EXPECT_EQ(count, 1 + 1 + 6);

  // This scale means 1 metre tiles over a million metres each way, a count that 32 bits can't
  // hold.
  ASSERT_OK(EstimateJobTiles(cache.tiling, {0, -999000, 1e6, 1000}, {}, {37.7952}, count));
  EXPECT_EQ(count, 1'000'000'000'000);
  EXPECT_EQ(EstimateJobTiles(cache.tiling, {}, {}, {1000}, count), E_INVALIDARG);
}

TEST(Estimates, TellTheRemainingTime) {
  // 25 percent took 10 seconds, so the other 75 take 30. Progress above 100 gives 0 and not a
  // negative time, and progress of 0 gives no rate to go by.
  EXPECT_EQ(GetExpectedTimeStr(std::chrono::seconds(10), 25), "30 sec");
  EXPECT_EQ(GetExpectedTimeStr(std::chrono::seconds(3725), 50), "1 hr 2 min 5 sec");
  EXPECT_EQ(GetExpectedTimeStr(std::chrono::seconds(10), 140), "0 sec");
  EXPECT_EQ(GetExpectedTimeStr(std::chrono::seconds(10), 0), "Unknown");
}

}  // namespace
}  // namespace zandrel
