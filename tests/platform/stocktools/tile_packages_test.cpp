/*
 * Checks how a range of scales becomes a range of tile levels, and which extents vector tiles
 * accept, both against the online tiling scheme.
 */
#include "platform/stocktools/tile_packages.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(TilePackages, TheLevelRangeIsThatOfTheScalesBothIncluded) {
  const TileCacheInfo tiling = OnlineTilingScheme();
  const struct {
    double min_scale, max_scale;
    int lowest, highest;
  } cases[] = {
      {0, 0, 0, 23},
      {577790.554289, 0, 10, 23},
      {577790.554289, 288895.277144, 10, 11},
      {600000, 300000, 10, 10},
  };
  // A scale of 0 leaves its end open. From 600000 to 300000 only level 10, at about 577791, fits,
  // since level 11 is at about 288895.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_scale);
    // No case expects -2, so an output left unwritten shows up.
    int lowest = -2, highest = -2;
    ASSERT_OK(GetLODRange(tiling, c.min_scale, c.max_scale, lowest, highest));
    EXPECT_EQ(lowest, c.lowest);
    EXPECT_EQ(highest, c.highest);
  }
  int lowest = 0, highest = 0;
  // Level 23 is at about 70.5, so no level lies between 20 and 10.
  EXPECT_EQ(GetLODRange(tiling, 20, 10, lowest, highest), E_INVALIDARG);
}

TEST(TilePackages, VectorTilesTakeOnlyExtentsBelowAndRightOfTheOrigin) {
  const TileCacheInfo tiling = OnlineTilingScheme();
  const SpatialReference mercator = SpatialReference::WebMercator();
  // The second extent starts exactly on the left edge of Web Mercator, pi times 6378137 metres
  // west, and still counts as inside.
  const struct {
    Envelope extent;
    bool valid;
  } cases[] = {
      {{0, 0, 40000, 40000, mercator}, true},
      {{-20037508.342789244, -1e7, 0, 1e7, mercator}, true},
      {{0, 0, 40000, 3e7, mercator}, false},            // Above the origin.
      {{-2.1e7, 0, 0, 40000, mercator}, false},         // Left of it.
      {{0, 0, 0, 40000, mercator}, false},              // No area.
      {{1, 1, 2, 2, SpatialReference::Wgs84()}, true},  // Projected first.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extent.ymax);
    EXPECT_EQ(IsValidVectorTileExtent(c.extent, tiling), c.valid);
  }
}

}  // namespace
}  // namespace zandrel
