#include "platform/raster/raster_dataset.h"

#include "platform/geometry/projection.h"
#include "platform/raster/image_server.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kYellow = 0xFFFFFF00;

// A raster in plain text, of cells 1 unit wide, in which -1 is no data.
FileSystemPath WriteGrid(int columns, int rows, std::string_view cells) {
  return WriteTestFile("grid.asc",
                       fmt::format("ncols {}\nnrows {}\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n{}\n",
                                   columns, rows, cells));
}

TEST(RasterDataset, DrawsEachQuarterWhereItLiesAtAnyScaleAndProjection) {
  RasterDataset raster;
  ASSERT_OK(raster.Open(WriteSampleRaster(TestFolder(), 250)));
  EXPECT_TRUE(raster.Info().extent == SampleExtent());

  for (const SpatialReference& reference : {SpatialReference::WebMercator(), SpatialReference::Wgs84()}) {
    for (const int side : {40, 500, 1200}) {
      SCOPED_TRACE(fmt::format("{} at {}", reference.Name(), side));
      Envelope extent;
      ASSERT_OK(Project(SampleExtent().Scaled(2), reference, extent));
      PixelBlock block;
      ASSERT_EQ(raster.Draw(extent, side, side, nullptr, block), S_OK);
      const int first = side / 4;
      const int last = side * 3 / 4 - 1;
      EXPECT_EQ(block.At(first, first), kRed);
      EXPECT_EQ(block.At(last, first), kGreen);
      EXPECT_EQ(block.At(first, last), kBlue);
      EXPECT_EQ(block.At(last, last), kYellow);
      EXPECT_EQ(block.At(first - 1, first), 0U);
      EXPECT_EQ(block.At(last, last + 1), 0U);
    }
  }
  PixelBlock block;
  EXPECT_EQ(raster.Draw({-9, -9, -1, -1}, 8, 8, nullptr, block), S_FALSE);
}

TEST(RasterDataset, LeavesNoSeamBetweenBlocks) {
  std::string noise;
  for (int i = 0; i < 301 * 301; ++i) noise += std::to_string(i * 7919LL % 251) + " ";
  RasterDataset raster;
  ASSERT_OK(raster.Open(WriteGrid(301, 301, noise)));

  for (const double reach : {13.7, 90.0, 290.0}) {
    PixelBlock whole;
    PixelBlock east;
    ASSERT_OK(raster.Draw({3, 3, 3 + reach, 3 + reach}, 64, 64, nullptr, whole));
    ASSERT_OK(raster.Draw({3 + reach / 2, 3, 3 + reach, 3 + reach}, 32, 64, nullptr, east));
    for (int i = 0; i < 32 * 64; ++i) {
      ASSERT_NEAR(east.At(i % 32, i / 32) & 0xFF, whole.At(32 + i % 32, i / 32) & 0xFF, 1) << reach << ", " << i;
    }
  }
}

TEST(RasterDataset, StretchesValuesAndLeavesOutNoData) {
  RasterDataset raster;
  ASSERT_OK(raster.Open(WriteGrid(4, 1, "1000 -1 1400 3000")));
  PixelBlock block;
  ASSERT_OK(raster.Draw(raster.Info().extent, 4, 1, nullptr, block));
  EXPECT_THAT(block.pixels, testing::ElementsAre(0xFF000000, 0, 0xFF333333, 0xFFFFFFFF));

  RasterStatistics statistics;
  ASSERT_OK(raster.ComputeStatistics(0, statistics));
  EXPECT_EQ(statistics.minimum, 1000);
  EXPECT_EQ(statistics.mean, 1800);
  EXPECT_EQ(statistics.histogram.at(51), 1);
  EXPECT_EQ(raster.ComputeStatistics(1, statistics), E_INVALIDARG);

  CancelTracker cancel;
  cancel.Cancel();
  EXPECT_EQ(raster.Draw(raster.Info().extent, 4, 1, &cancel, block), E_ABORT);
}

TEST(ImageServer, DescribesItsRasterUntilThatIsGone) {
  const FileSystemPath path = WriteSampleRaster(TestFolder(), 100);
  ImageServer server;
  ASSERT_OK(server.Construct({{"path", path.Text()}, {"minScale", "5000"}}));
  const JsonObject json = server.ServiceJson("Image");
  EXPECT_EQ(json["pixelType"].Text(), "U8");
  EXPECT_EQ(json["pixelSizeX"].AsDouble(), 400);
  EXPECT_EQ(json["minScale"].AsDouble(), 5000);
  EXPECT_EQ(json["extent"]["spatialReference"]["wkid"].AsInt(), 102100);

  EXPECT_OK(server.Activate());
  ASSERT_OK(path.Delete());
  EXPECT_TRUE(FAILED(server.Activate()));
  EXPECT_TRUE(FAILED(server.Load(WriteTestFile("broken.tif", "no raster"))));
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("broken.tif"));
}

}  // namespace
}  // namespace zandrel
