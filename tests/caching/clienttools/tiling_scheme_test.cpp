#include "caching/clienttools/scheme/generate_tiling_scheme.h"
#include "caching/clienttools/scheme/scale_list.h"
#include "client_run.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using Generate = ClientRun<GPGenerateMapServerCacheTilingScheme>;

FileSystemPath Output() { return TestFolder() / "scheme.xml"; }
Given MapAndOutput() {
  return {{"in_map", WriteSampleMap(TestFolder()).Text()}, {"output_tiling_scheme", Output().Text()}};
}
TileCacheInfo Written() {
  TilingSchemeFile file;
  EXPECT_OK(ReadTilingSchemeFile(Output(), file));
  return file.tiling;
}

TEST(StandardScales, HalveFromTheNextLargerRoundScale) {
  const std::pair<double, std::vector<double>> cases[] = {
      {3000, {4000, 2000, 1000}},
      {500000, {1000000, 500000, 250000}},
      {1, {125, 62.5, 31.25}},
      {100000, {125000, 62500, 31250}},
      {500000000, {}},
  };
  for (const auto& [fitting, scales] : cases) EXPECT_EQ(ScaleList::Standard(fitting, 3), scales) << fitting;
}

TEST(GenerateTilingScheme, TakesOriginAndScalesFromTheMap) {
  WriteTestFile("scheme.xml", "an older file");
  ASSERT_TRUE(Generate(MapAndOutput(), {{"num_of_scales", 3}}).Succeeds());
  const TileCacheInfo scheme = Written();
  EXPECT_EQ(scheme.spatial_reference, SpatialReference::WebMercator());
  EXPECT_NEAR(scheme.origin.x, -20037508.34, 0.01);
  EXPECT_NEAR(scheme.origin.y, 20037508.34, 0.01);
  // 40 km on 512 pixels at 96 dpi is 1:295276.
  EXPECT_THAT(scheme.Scales(), ElementsAre(500000, 250000, 125000));
}

TEST(GenerateTilingScheme, KeepsWhatIsGivenTogetherWithTheMap) {
  Generate run(
      MapAndOutput(),
      {{"tile_origin", "-5 7"}, {"scales", "1000;4000;2000"}, {"dots_per_inch", 254}, {"tile_size", "512 X 512"}});
  EXPECT_THAT(run.Codes(), ElementsAre());
  ASSERT_TRUE(run.Succeeds());
  EXPECT_EQ(run["num_of_scales"], "3");
  const TileCacheInfo scheme = Written();
  EXPECT_EQ(scheme.origin, (Point{-5, 7}));
  EXPECT_EQ(scheme.tile_height, 512);
  EXPECT_THAT(scheme.Scales(), ElementsAre(4000, 2000, 1000));
  EXPECT_NEAR(scheme.lods[0].resolution, 0.4, 1e-5);
}

TEST(GenerateTilingScheme, FailsWhereItCannotWrite) {
  // A host that skips validation.
  Generate nowhere({{"output_tiling_scheme", (TestFolder() / "missing" / "scheme.xml").Text()}});
  EXPECT_TRUE(FAILED(MakeComObject<GPGenerateMapServerCacheTilingScheme>(nullptr)->Execute(
      nowhere.Values(), nullptr, nowhere.Environment(), nowhere.Messages())));
  EXPECT_FALSE((TestFolder() / "missing").Exists());
}

TEST(GenerateTilingScheme, ReportsBadValues) {
  const std::pair<Given, int> cases[] = {
      {{{"num_of_scales", 41}}, 693},
      {{{"num_of_scales", -1}}, 693},
      {{{"num_of_scales", 2}, {"dots_per_inch", 0}}, 689},
      {{{"scales", "4000;2000;2000"}}, 1007},
      {{{"scales", "4000;3000"}}, 1858},
      {{{"scales", "4000"}, {"in_map", "missing.msd"}}, 0},
      {{{"scales", "4000;0"}}, static_cast<int>(E_INVALIDARG.code)},
  };
  const Given map_and_output = MapAndOutput();
  for (const auto& [values, code] : cases) {
    EXPECT_THAT(Generate(map_and_output, values).Codes(), ::testing::Contains(code));
  }
}

}  // namespace
}  // namespace zandrel
