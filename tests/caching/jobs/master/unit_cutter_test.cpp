#include "caching/jobs/master/unit_cutter.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// At level 0 a tile is 100 map units and a block 400; at level 1 half of that.
UnitCutter::Plan PlanFor(const Envelope& extent) {
  const TileCacheInfo scheme{.tile_width = 100, .tile_height = 100, .lods = {{0, 4000, 1}, {1, 2000, 0.5}}};
  return {.scheme = scheme, .levels = {scheme.lods[0]}, .block_size = 4, .extent = extent};
}

std::vector<CacheUnit> CutAll(UnitCutter::Plan plan) {
  UnitCutter cutter(std::move(plan));
  std::vector<CacheUnit> units;
  CacheUnit unit;
  HRESULT hr = S_OK;
  while ((hr = cutter.Next(unit)) == S_OK) units.push_back(unit);
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(cutter.Next(unit), S_FALSE);
  return units;
}

// "level:row,column=tiles"
std::vector<std::string> Summaries(UnitCutter::Plan plan) {
  std::vector<std::string> summaries;
  for (const CacheUnit& unit : CutAll(std::move(plan))) {
    summaries.push_back(
        fmt::format("{}:{},{}={}", unit.level, unit.block.first_row, unit.block.first_column, unit.tile_count));
  }
  return summaries;
}

TEST(UnitCutter, WalksEachLevelByColumnsOfBlocks) {
  UnitCutter::Plan plan = PlanFor({310, -490, 590, -310});
  plan.levels = plan.scheme.lods;
  EXPECT_THAT(Summaries(plan), ElementsAre("0:0,0=1", "0:4,0=1", "0:0,4=2", "0:4,4=2",  //
                                           "1:4,4=4", "1:8,4=4", "1:4,8=8", "1:8,8=8"));
}

TEST(UnitCutter, KeepsToTheGridAtItsEdges) {
  using enum UnitCutter::FarEdge;
  const struct {
    const char* what;
    Envelope extent;
    UnitCutter::FarEdge far_edge;
    std::vector<std::string> units;
  } cases[] = {
      {"ends on a tile's edge", {0, -200, 200, 0}, kHalfPixelIn, {"0:0,0=4"}},
      {"touches the next tiles", {0, -200, 200, 0}, kTouching, {"0:0,0=9"}},
      {"touches the next blocks", {0, -400, 400, 0}, kTouching, {"0:0,0=16"}},
      {"takes the tiles that it touches", {0, -200, 200, 0}, kTouchingInUnits, {"0:0,0=9"}},
      {"takes the blocks that it touches",
       {0, -400, 400, 0},
       kTouchingInUnits,
       {"0:0,0=16", "0:4,0=4", "0:0,4=4", "0:4,4=1"}},
      {"reaches past the origin", {-900, -150, 150, 900}, kHalfPixelIn, {"0:0,0=4"}},
      {"lies left of the origin", {-90, -150, -10, 0}, kTouching, {}},
      {"is empty", {}, kTouching, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnitCutter::Plan plan = PlanFor(c.extent);
    plan.far_edge = c.far_edge;
    EXPECT_EQ(Summaries(plan), c.units);
  }
}

TEST(UnitCutter, InsetsAUnitUnlessNothingWouldBeLeft) {
  UnitCutter::Plan plan = PlanFor({0, -300, 403, 0});
  plan.inset = true;
  const std::vector<CacheUnit> units = CutAll(plan);
  ASSERT_EQ(units.size(), 2);
  EXPECT_EQ(units[0].Description(), "5.000000 -300.000000 395.000000 -5.000000 at scale 4000");
  EXPECT_EQ(units[1].ExtentText(), "400.000000 -300.000000 403.000000 0.000000");
  EXPECT_EQ(units[1].name, "R0000C0004.bundle");
}

// A copy of a unit takes the tiles under its extent, which must be those that it counts.
TEST(UnitCutter, ReachesAcrossTheFarEdgeForTheTilesItTouches) {
  UnitCutter::Plan plan = PlanFor({0, -300, 400, 0});
  plan.far_edge = UnitCutter::FarEdge::kTouchingInUnits;
  const std::vector<CacheUnit> units = CutAll(plan);
  ASSERT_EQ(units.size(), 2);
  EXPECT_EQ(units[0].ExtentText(), "0.000000 -300.500000 400.000000 0.000000");
  EXPECT_EQ(units[1].Description(), "400.000000 -300.500000 400.500000 0.000000 at scale 4000");
  EXPECT_EQ(units[1].BlockDescription(), "400.000000 -400.000000 800.000000 0.000000 at scale 4000");
  EXPECT_EQ(units[1].tile_count, 4);
}

TEST(UnitCutter, PassesOverBlocksOutsideTheArea) {
  UnitCutter::Plan plan = PlanFor({});
  plan.area = Geometry::FromRing({{0, 0}, {700, 0}, {0, -700}});
  const std::vector<CacheUnit> units = CutAll(plan);
  ASSERT_EQ(units.size(), 3);
  EXPECT_DOUBLE_EQ(units[0].area_part.Area(), 400 * 400 - 100 * 100 / 2.0);
  EXPECT_DOUBLE_EQ(units[2].area_part.Area(), 300 * 300 / 2.0);
}

TEST(UnitCutter, FindsBundleFiles) {
  WriteTestFile("_alllayers/L01/R0000C0000.bundle", "");
  WriteTestFile("_alllayers/L01/R0000C0000.bundlx", "");
  WriteTestFile("_alllayers/L01/R0008C0004.bundle", "");
  UnitCutter::Plan plan = PlanFor({0, -100, 100, 0});
  plan.levels = plan.scheme.lods;
  plan.cache_folder = TestFolder();

  plan.source = UnitCutter::Source::kAllBundleFiles;
  EXPECT_THAT(Summaries(plan), ElementsAre("1:0,0=4", "1:8,4=0"));
  plan.source = UnitCutter::Source::kBundleFiles;
  plan.counting_extent = Envelope{0, -150, 900, 0};
  EXPECT_THAT(Summaries(plan), ElementsAre("1:0,0=12"));
}

TEST(UnitCutter, TellsAFailureFromTheEnd) {
  WriteTestFile("_alllayers/L00/copy.bundle", "");
  UnitCutter::Plan misnamed = PlanFor({0, -100, 100, 0});
  misnamed.source = UnitCutter::Source::kAllBundleFiles;
  misnamed.cache_folder = TestFolder();
  UnitCutter::Plan flat = PlanFor({0, -100, 100, 0});
  flat.scheme.tile_height = 0;

  CacheUnit unit;
  EXPECT_EQ(UnitCutter(misnamed).Next(unit), E_INVALIDARG);
  EXPECT_EQ(UnitCutter(flat).Next(unit), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
