/*
 * Draws small rasters whose cells are known and compares the pixels with values worked out by
 * hand, then checks statistics, cancelling and an image server over a raster. In the cases on
 * bands and colors, WriteGrid puts cells in a text file, WriteBandsOverGrid turns them into a
 * TIFF, and ExpectRow draws that in two projections. These helpers use fixed file names, so the
 * grid must be written before the bands, and a later call replaces the files of an earlier one.
 * GDAL's command line programs must be installed.
 */
#include "platform/raster/raster_dataset.h"

#include "platform/geometry/projection.h"
#include "platform/raster/image_server.h"
#include "support/process.h"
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

// A TIFF whose bands all hold the cells of the last grid. Each of `bands` describes one, in GDAL's XML.
FileSystemPath WriteBandsOverGrid(int columns, int rows, const std::vector<std::string>& bands) {
  // The upper left corner is at (0, rows) and rows run down, so the extent is 0 to columns by 0 to
  // rows.
  std::string xml = fmt::format(
      "<VRTDataset rasterXSize='{}' rasterYSize='{}'><SRS>EPSG:3857</SRS><GeoTransform>0,1,0,{},0,-1</GeoTransform>",
      columns, rows, rows);
  for (const std::string& band : bands) {
    xml += "<VRTRasterBand dataType='Byte'>" + band +
           "<SimpleSource><SourceFilename relativeToVRT='1'>grid.asc</SourceFilename></SimpleSource></VRTRasterBand>";
  }
  WriteTestFile("bands.vrt", xml + "</VRTDataset>");
  // The description becomes a real TIFF, which holds its own cells and to which overviews can be
  // added later.
  EXPECT_EQ(RunProgram({"gdal_translate", "bands.vrt", "bands.tif"}).exit_status, 0);
  return TestFolder() / "bands.tif";
}

// The first row of the whole raster, which is drawn both as it is and projected.
void ExpectRow(const FileSystemPath& path, const std::vector<uint32_t>& expected) {
  RasterDataset raster;
  ASSERT_OK(raster.Open(path));
  for (const SpatialReference& reference : {SpatialReference::WebMercator(), SpatialReference::Wgs84()}) {
    Envelope extent;
    PixelBlock block;
    // The number of expected pixels sets the scale: 2 pixels for a raster of 8 by 4 cells give a
    // block of 2 by 1.
    const int width = static_cast<int>(expected.size());
    ASSERT_OK(Project(raster.Info().extent, reference, extent));
    ASSERT_OK(
        raster.Draw(extent, width, std::max(width * raster.Info().height / raster.Info().width, 1), nullptr, block));
    EXPECT_EQ(std::vector(block.Row(0), block.Row(1)), expected) << reference.Name();
  }
}

TEST(RasterDataset, DrawsEachQuarterWhereItLiesAtAnyScaleAndProjection) {
  RasterDataset raster;
  ASSERT_OK(raster.Open(WriteSampleRaster(TestFolder(), 250)));
  EXPECT_TRUE(raster.Info().extent == SampleExtent());

  for (const SpatialReference& reference : {SpatialReference::WebMercator(), SpatialReference::Wgs84()}) {
    for (const int side : {40, 500, 1200}) {
      SCOPED_TRACE(fmt::format("{} at {}", reference.Name(), side));
      Envelope extent;
      // The extent is twice the raster's, so the raster fills the middle half of the block: at
      // side 40 that is pixels 10 to 29, and pixels 9 and 30 must stay transparent.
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
  // Values stay within 0 to 250, which fits a byte. Neighbors in a row differ by 138 or 113, so a
  // pixel taken from the wrong cell stands out.
  for (int i = 0; i < 301 * 301; ++i) noise += std::to_string(i * 7919LL % 251) + " ";
  RasterDataset raster;
  WriteGrid(301, 301, noise);
  ASSERT_OK(raster.Open(WriteBandsOverGrid(301, 301, {""})));

  for (const SpatialReference& reference : {SpatialReference::WebMercator(), SpatialReference::Wgs84()}) {
    // Spread over 64 pixels, these run from a fraction of a cell in all, through one cell per
    // pixel at 64.0, to 333, which passes the raster's edge at 301.
    for (const double reach : {0.3, 13.7, 63.5, 64.0, 90.0, 290.0, 333.0}) {
      SCOPED_TRACE(fmt::format("{} cells in {}", reach, reference.Name()));
      Envelope extent;
      ASSERT_OK(Project({3.4, 3.4, 3.4 + reach, 3.4 + reach, SpatialReference::WebMercator()}, reference, extent));
      PixelBlock whole;
      PixelBlock east;
      ASSERT_OK(raster.Draw(extent, 64, 64, nullptr, whole));
      // Half the extent on half the pixels keeps the scale, so column x here must match column 32
      // + x of the whole. A difference of 1 is left for rounding.
      extent.xmin += extent.Width() / 2;
      ASSERT_OK(raster.Draw(extent, 32, 64, nullptr, east));
      for (int i = 0; i < 32 * 64; ++i) {
        ASSERT_NEAR(east.At(i % 32, i / 32) & 0xFF, whole.At(32 + i % 32, i / 32) & 0xFF, 1) << i;
      }
    }
  }
}

TEST(RasterDataset, BlendsShadesButNotTheClassesOfAColorTable) {
  WriteGrid(2, 1, "0 200");
  // Pixel centers fall at 0.25, 0.75, 1.25 and 1.75 cells, cell centers at 0.5 and 1.5. The second
  // pixel is thus a quarter of the way from 0 to 200, 50 or 0x32, and the third 150 or 0x96.
  ExpectRow(WriteBandsOverGrid(2, 1, {""}), {0xFF000000, 0xFF323232, 0xFF969696, 0xFFC8C8C8});

  WriteGrid(3, 1, "0 2 1");
  // A blend of classes 0 and 2 would show a color that is in neither. Class 1 has a green entry
  // but is no data, so its pixels are transparent.
  ExpectRow(WriteBandsOverGrid(3, 1,
                               {"<NoDataValue>1</NoDataValue><ColorInterp>Palette</ColorInterp><ColorTable>"
                                "<Entry c1='255' c2='0' c3='0'/><Entry c1='0' c2='255' c3='0'/>"
                                "<Entry c1='0' c2='0' c3='255'/></ColorTable>"}),
            {kRed, kRed, kBlue, kBlue, 0, 0});
}

TEST(RasterDataset, TakesTransparencyFromAnAlphaBand) {
  WriteGrid(3, 1, "255 51 0");
  const std::string alpha = "<ColorInterp>Alpha</ColorInterp>";
  // Premultiplied, 51 is 51 * 51 / 255 = 10.
  ExpectRow(WriteBandsOverGrid(3, 1, {"", alpha}), {0xFFFFFFFF, 0x330A0A0A, 0});
  // Three color bands with alpha must look like one gray band with alpha, since all of them hold
  // the same cells.
  ExpectRow(WriteBandsOverGrid(3, 1, {"", "", "", alpha}), {0xFFFFFFFF, 0x330A0A0A, 0});
}

TEST(RasterDataset, AveragesAllCellsThatHaveDataUnlessThereIsAnOverview) {
  WriteGrid(8, 4, "160 0 0 0 9 9 64 64  0 0 0 0 9 64 64 64  0 0 0 0 64 64 64 64  0 0 0 0 64 64 64 64");
  const FileSystemPath path = WriteBandsOverGrid(8, 4, {"<NoDataValue>9</NoDataValue>"});
  // Each pixel covers 4 by 4 cells. On the left, one 160 among zeros averages 160 / 16 = 10, or
  // 0x0A. On the right, the three 9s are left out and the other 13 cells are 64, or 0x40.
  ExpectRow(path, {0xFF0A0A0A, 0xFF404040});

  // The overview holds the commonest value of each 4 by 4 cells, 0 on the left. Getting 0 and not
  // 10 shows that it was read in place of the full cells.
  ASSERT_EQ(RunProgram({"gdaladdo", "-r", "mode", path.Text(), "4"}).exit_status, 0);
  ExpectRow(path, {0xFF000000, 0xFF404040});
}

TEST(RasterDataset, StretchesValuesAndLeavesOutNoData) {
  RasterDataset raster;
  ASSERT_OK(raster.Open(WriteGrid(4, 1, "1000 -1 1400 3000")));
  PixelBlock block;
  ASSERT_OK(raster.Draw(raster.Info().extent, 4, 1, nullptr, block));
  // The range 1000 to 3000 is stretched over 0 to 255, so 1400 becomes 400 / 2000 * 255 = 51, or
  // 0x33.
  EXPECT_THAT(block.pixels, testing::ElementsAre(0xFF000000, 0, 0xFF333333, 0xFFFFFFFF));

  RasterStatistics statistics;
  ASSERT_OK(raster.ComputeStatistics(0, statistics));
  EXPECT_EQ(statistics.minimum, 1000);
  // The cell without data is not counted: (1000 + 1400 + 3000) / 3 = 1800.
  EXPECT_EQ(statistics.mean, 1800);
  EXPECT_EQ(statistics.histogram.at(51), 1);
  // Bands count from 0, so 1 is past the only one.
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
  // The server activated a moment ago, so this failure shows that Activate checks the raster anew
  // and does not rely on Construct.
  EXPECT_TRUE(FAILED(server.Activate()));
  EXPECT_TRUE(FAILED(server.Load(WriteTestFile("broken.tif", "no raster"))));
  EXPECT_THAT(GetErrorDescription(), testing::HasSubstr("broken.tif"));
}

}  // namespace
}  // namespace zandrel
