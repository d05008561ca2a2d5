/*
 * Draws a small sample map and checks single pixels of the result. The fixture writes the sample
 * to the test's folder and keeps its map and a request, which the tests alter before they draw:
 * wells lie on top, then roads, then parcels. Two tests cut a picture into blocks and compare them
 * with the picture drawn whole. Others cover labels, scale and filters, kept shapes, and what a
 * failing or cancelled draw leaves behind.
 */
#include "platform/mapping/drawing/map_renderer.h"

#include <set>

#include "platform/geodatabase/workspace.h"
#include "platform/geometry/projection.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Packed as 0xAARRGGBB: the tests shift by 24 for alpha and by 16 for red, and mask the low byte
// for blue.
constexpr uint32_t kWell = 0xFFFF0000;
constexpr uint32_t kRoad = 0xFF000000;
constexpr uint32_t kPark = 0xFF00C800;
constexpr uint32_t kTown = 0xFFF0DCB4;
constexpr uint32_t kOutline = 0xFF808080;

// In the channel where it is greatest.
int Difference(uint32_t a, uint32_t b) {
  int greatest = 0;
  // Both colours lose their lowest byte on each pass, so every channel is compared, alpha too.
  // Park against road, 0xFF00C800 and 0xFF000000, gives 0, 200, 0 and 0, hence 200.
  for (; a != 0 || b != 0; a >>= 8, b >>= 8) {
    greatest = std::max(greatest, std::abs(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF)));
  }
  return greatest;
}

class MapRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    MapDocument document;
    ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder()), document));
    map_ = document.maps.front();
  }

  // A new renderer for each call, so changes to map_ count and no shapes stay from the draw
  // before. Tests about one renderer's memory or errors make their own.
  HRESULT Draw() { return MapRenderer(map_).Draw(request_, block_); }
  Layer& Wells() { return map_.layers[0]; }
  Layer& Roads() { return map_.layers[1]; }
  Layer& Parcels() { return map_.layers[2]; }

  Map map_;
  DrawRequest request_{.extent = SampleExtent(), .width = 400, .height = 400};  // 100 metres to a pixel.
  PixelBlock block_;
};

TEST_F(MapRendererTest, PutsEachShapeOnItsPixelsInAnyProjection) {
  for (const SpatialReference& reference : {SpatialReference::WebMercator(), SpatialReference::Wgs84()}) {
    SCOPED_TRACE(reference.Name());
    ASSERT_OK(Project(SampleExtent(), reference, request_.extent));
    ASSERT_EQ(Draw(), S_OK);
    // The well at (15000, 35000) is 12 pixels across, and the roads are 4 wide.
    EXPECT_EQ(block_.At(145, 50), kWell);
    // At 100 metres to a pixel the well's centre falls on column 150 and row 50, counted from the
    // top. Its 12 pixels are columns 144 to 155, so 156 is park again.
    EXPECT_EQ(block_.At(154, 50), kWell);
    EXPECT_EQ(block_.At(156, 50), kPark);
    EXPECT_EQ(block_.At(250, 197), kTown);
    EXPECT_EQ(block_.At(250, 198), kRoad);
    EXPECT_EQ(block_.At(250, 201), kRoad);
    EXPECT_EQ(block_.At(100, 20), kOutline);
  }
}

TEST_F(MapRendererTest, LeavesNoSeamBetweenBlocks) {
  // The edges of the blocks pass just beside wells and roads, whose symbols must show on both sides.
  request_.extent = {-4830, -4830, 45170, 45170, SpatialReference::WebMercator()};
  request_.width = request_.height = 500;
  ASSERT_OK(Draw());

  MapRenderer renderer(map_);
  // A block covers 5000 metres. One edge falls on -4830 + 4 * 5000 = 15170, not 2 pixels from the
  // well at 15000, which reaches 6 to each side. The block on the right must therefore draw a well
  // whose centre is outside its extent.
  for (int index = 0; index < 100; ++index) {
    const int left = index % 10 * 50;
    const int top = index / 10 * 50;
    const double x = request_.extent.xmin + left * 100;
    const double y = request_.extent.ymax - top * 100;
    PixelBlock part;
    ASSERT_OK(renderer.Draw({.extent = {x, y - 5000, x + 5000, y}, .width = 50, .height = 50}, part));
    for (int i = 0; i < 50 * 50; ++i) {
      // Antialiasing shades an edge a little differently once it is cut.
      ASSERT_LE(Difference(part.At(i % 50, i / 50), block_.At(left + i % 50, top + i / 50)), 64) << index << ", " << i;
    }
  }
}

TEST_F(MapRendererTest, LabelsFeaturesWithTheirFieldOrAText) {
  const TextSymbol blue{.color = {0, 0, 255}, .font_family = "DejaVu Sans", .font_style = "Bold", .size = 12};
  // Right of the well at (15000, 35000), whose marker ends at pixel 155, the park shows until it is labelled.
  const auto blue_pixels = [&] {
    int count = 0;
    for (int y = 35; y < 65; ++y) {
      // Counts pixels of strong blue and weak red. The park has no blue, and the town's 0xB4, or
      // 180, is too little, so neither can pass for lettering.
      for (int x = 157; x < 260; ++x) count += (block_.At(x, y) & 0xFF) > 200 && (block_.At(x, y) >> 16 & 0xFF) < 100;
    }
    return count;
  };
  ASSERT_OK(Draw());
  EXPECT_EQ(blue_pixels(), 0);
  for (const LabelClass& label :
       {LabelClass{.symbol = blue, .field = "name"}, LabelClass{.symbol = blue, .text = "Well"}}) {
    SCOPED_TRACE(label.text);
    Wells().labels = {label};
    ASSERT_OK(Draw());
    EXPECT_GT(blue_pixels(), 40);
  }
  Wells().labels = {{.symbol = blue, .field = "depth"}};
  EXPECT_EQ(Draw(), E_INVALIDARG);
}

TEST_F(MapRendererTest, LabelsLeaveNoSeamBetweenBlocks) {
  Wells().labels = {{.symbol = {.font_family = "DejaVu Sans", .size = 10}, .field = "name"}};
  request_.width = request_.height = 200;
  ASSERT_OK(Draw());
  MapRenderer renderer(map_);
  for (int index = 0; index < 16; ++index) {
    const int left = index % 4 * 50;
    const int top = index / 4 * 50;
    const double x = request_.extent.xmin + left * 200;
    const double y = request_.extent.ymax - top * 200;
    PixelBlock part;
    ASSERT_OK(renderer.Draw({.extent = {x, y - 10000, x + 10000, y}, .width = 50, .height = 50}, part));
    for (int i = 0; i < 50 * 50; ++i) {
      ASSERT_LE(Difference(part.At(i % 50, i / 50), block_.At(left + i % 50, top + i / 50)), 64) << index << ", " << i;
    }
  }
}

TEST_F(MapRendererTest, DrawsShapesMillionsOfPixelsLong) {
  // A pixel is 0.04 / 400 = 0.0001 metres wide here, so a kilometre of road would be ten million
  // pixels long.
  request_.extent = {24999.98, 19999.98, 25000.02, 20000.02};
  ASSERT_OK(Draw());
  EXPECT_EQ(block_.At(0, 0), kTown);
  EXPECT_EQ(block_.At(399, 200), kRoad);
  EXPECT_EQ(block_.At(399, 399), kTown);
}

TEST_F(MapRendererTest, DrawsOnlyWhatIsAskedFor) {
  Wells().scales = {.min_scale = 5000};
  Roads().visible = false;
  Parcels().definition_query = "zone = 'town'";
  Parcels().area_of_interest = Geometry::FromEnvelope({0, 0, kSampleSide, 15000});
  Parcels().opacity = 0.5;
  request_.scale = 5001;
  ASSERT_OK(Draw());
  // The well at (5000, 5000) is at this pixel, but 5001 is just beyond its smallest scale of 5000,
  // which itself still counts, as the last draw shows. The next pixel lies north of the area of
  // interest, and opacity 0.5 gives an alpha of 127.5, rounded to 128.
  EXPECT_EQ(block_.At(50, 350), 0U);
  EXPECT_EQ(block_.At(250, 50), 0U);
  EXPECT_EQ(block_.At(250, 350) >> 24, 128U);

  request_.layer_id = Wells().id;
  EXPECT_EQ(Draw(), S_FALSE);
  request_.scale = 5000;
  request_.antialiasing = false;
  EXPECT_EQ(Draw(), S_OK);
  EXPECT_THAT(std::set(block_.pixels.begin(), block_.pixels.end()), testing::ElementsAre(0, kWell));
}

// A renderer that lets each layer's shapes go reads them again for the next picture, and sees what changed since.
TEST_F(MapRendererTest, KeepsTheShapesForTheNextBlockUnlessAskedNotTo) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    MapDocument document;
    // Each round gets its own folder because it deletes the wells from the data that it draws.
    ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / (keep ? "kept" : "let-go")), document));
    map_ = document.maps.front();
    request_.keep_shapes = keep;
    MapRenderer renderer(map_);
    ASSERT_OK(renderer.Draw(request_, block_));
    EXPECT_EQ(block_.At(150, 50), kWell);

    WorkspacePtr data;
    ASSERT_OK(Workspace::Open(Wells().data.path, data));
    ASSERT_OK(data->ExecuteSql("DELETE FROM wells"));
    ASSERT_OK(renderer.Draw(request_, block_));
    EXPECT_EQ(block_.At(150, 50) == kWell, keep);
  }
}

TEST_F(MapRendererTest, NamesTheLayersThatFailAndDrawsTheOthers) {
  Roads().data.dataset = "gone";
  Parcels() = {.name = "Photo", .type = LayerType::kRaster, .data = {WriteSampleRaster(TestFolder())}};
  MapRenderer renderer(map_);
  EXPECT_TRUE(FAILED(renderer.Draw(request_, block_)));
  EXPECT_THAT(renderer.Errors(), testing::ElementsAre(testing::FieldsAre("Roads", testing::HasSubstr("gone"), true)));
  EXPECT_EQ(block_.At(50, 350), kWell);
  EXPECT_EQ(block_.At(20, 380), 0xFF0000FF);

  CancelTracker cancel;
  cancel.Cancel();
  request_.cancel = &cancel;
  EXPECT_EQ(renderer.Draw(request_, block_), E_ABORT);
  // A cancelled draw keeps no errors of the one before, so Roads is no longer listed.
  EXPECT_THAT(renderer.Errors(), testing::IsEmpty());
}

}  // namespace
}  // namespace zandrel
