/*
 * Cooks a sample map into vector tiles and checks the result from outside, by listing tiles with
 * ogrinfo and reading the style as JSON. The first test alters the saved map, so that each change
 * shows up as features present in or absent from a given tile. The second makes cooking fail in
 * three ways and expects no tile folder afterwards. Both start from SampleRequest, which writes a
 * map and data of their own to the test folder.
 */
#include "platform/cooking/vector_tile_cooker.h"

#include "platform/mapping/document/map_document.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Level 0 is one tile of 40,960 m, with its lower left corner at (0, 0): 10 m to a unit of the tile.
VectorCookRequest SampleRequest() {
  VectorCookRequest request{WriteSampleMap(TestFolder() / "data"),
                            TestFolder() / "cache",
                            {SpatialReference::WebMercator(), {0, 40960}, 512, 512}};
  // The resolutions halve from level to level. At 80 m, the 512 pixels of a tile cover 40,960 m,
  // which is why level 0 is a single tile.
  request.tiling.SetResolutions({80, 40, 20, 10});
  return request;
}

// The features of a tile, as another program lists them: in units of the tile, from its lower left corner.
std::string ListTile(const char* level, int row, int column) {
  std::string bytes;
  // The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value; after a failed read the listing goes on with whatever bytes there are.
  EXPECT_EQ(TileStore(TestFolder() / "cache/tile" / level, {}, "PBF").Read(row, column, bytes), S_OK);
  return RunProgram({"ogrinfo", "-al", "-q", WriteTestFile("tile.pbf", bytes).Text()}).out;
}

TEST(VectorTileCooker, WritesTilesThatOtherProgramsReadAndAStyleForThem) {
  VectorCookRequest request = SampleRequest();
  MapDocument document;
  ASSERT_OK(MapDocument::Load(request.input_map_path, document));
  // A limit just above the scale of level 1 hides this layer at level 0, whose scale is twice as
  // large, and shows it from level 1 on.
  document.maps[0].layers[0].scales.min_scale = request.tiling.lods[1].scale + 1;
  document.maps[0].layers[1].visible = false;
  document.maps[0].layers[2].definition_query = "zone = 'park'";
  ASSERT_OK(document.Save(request.input_map_path));
  // The limit need not match a level exactly: this one still ends the cooking at level 2, so the
  // 10 m level is left out.
  request.maximum_cached_scale = 75591;  // Level 2, rounded up.

  VectorCookResult result;
  ASSERT_OK(CookVectorTiles(request, nullptr, nullptr, result));
  EXPECT_EQ(result.min_lod, 0);
  EXPECT_EQ(result.max_lod, 2);
  EXPECT_EQ(result.full_extent.xmax, kSampleSide);

  EXPECT_THAT(ListTile("L00", 0, 0),
              AllOf(HasSubstr("park"), Not(HasSubstr("town")), Not(HasSubstr("Wells")), Not(HasSubstr("Roads"))));
  // The well at (5000, 5000), at 5 m to a unit.
  EXPECT_THAT(ListTile("L01", 1, 0), HasSubstr("POINT (1000 1000)"));

  std::vector<FileSystemPath> entries;
  ASSERT_OK(request.staging_location.List(entries));
  // The list is exact, so a working file left in the staging folder would fail the test too.
  EXPECT_THAT(entries, ElementsAre(TestFolder() / "cache/resources", TestFolder() / "cache/tile",
                                   TestFolder() / "cache/tilemap"));
  JsonObject style;
  ASSERT_OK(JsonObject::ReadFile(TestFolder() / "cache/resources/styles/root.json", style));
  const JsonArray layers = style["layers"].Elements();
  // A style draws its layers in order, so the parcels lie at the bottom and the circles, last in
  // the list, on top.
  EXPECT_EQ(layers[0]["source-layer"].Text(), "Parcels");
  EXPECT_EQ(layers[layers.Size() - 1]["paint"]["circle-color"].Text(), "rgba(255,0,0,1)");
}

TEST(VectorTileCooker, AFailureLeavesNoTileFolder) {
  VectorCookRequest request = SampleRequest();
  VectorCookResult result;
  CancelTracker cancelled;
  cancelled.Cancel();
  EXPECT_EQ(CookVectorTiles(request, nullptr, &cancelled, result), E_ABORT);

  // The map still loads, but the data behind its layers are gone; the error has to name a layer
  // that needs them.
  ASSERT_OK((TestFolder() / "data/sample.gpkg").Delete());
  EXPECT_TRUE(FAILED(CookVectorTiles(request, nullptr, nullptr, result)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Wells"));

  // A step from 80 to 30 is no halving, and is refused as a bad argument.
  request.tiling.SetResolutions({80, 30});
  EXPECT_EQ(CookVectorTiles(request, nullptr, nullptr, result), E_INVALIDARG);
  // All three runs used this cache folder, so one look at the end covers them.
  EXPECT_FALSE((TestFolder() / "cache/tile").Exists());
}

}  // namespace
}  // namespace zandrel
