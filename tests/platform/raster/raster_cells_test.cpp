#include "platform/raster/raster_cells.h"

#include <unistd.h>

#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Cells of `side` by `side` metres whose value is column + 1000 * row, with no data in the cell (1, 1).
Cells Ramp(int columns, int rows, double side = 10) {
  const CellGrid grid{{0, 0, columns * side, rows * side, SpatialReference::WebMercator()}, columns, rows};
  Cells cells = Cells::Filled(grid, 1, 0);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) cells.At(0, column, row) = column + 1000.0 * row;
  }
  cells.At(0, 1, 1) = std::nan("");
  return cells;
}

// 300 rows are two blocks of the writer; what it wrote reads back cell for cell, no data included, as a tiled and
// compressed GeoTIFF that GDAL takes for a cloud-optimised one.
TEST(RasterCells, WritesACloudOptimisedGeoTiffBlockByBlockThatReadsBackCellForCell) {
  const Cells written = Ramp(300, 300);
  const FileSystemPath path = TestFolder() / "out/ramp.tif";
  ASSERT_OK(WriteCells(path, written, PixelType::kF32, -9999));
  EXPECT_FALSE((TestFolder() / "out/ramp.tif.part.tif").Exists());

  Cells read;
  ASSERT_OK(ReadCells(path, read));
  EXPECT_EQ(read.grid.width, 300);
  EXPECT_EQ(read.grid.extent, written.grid.extent);
  EXPECT_TRUE(IsNoData(read.At(0, 1, 1)));
  EXPECT_EQ(read.At(0, 299, 299), 299 + 299000);
  EXPECT_EQ(read.At(0, 7, 260), 7 + 260000);

  const ProcessResult info = RunProgram({"gdalinfo", path.Text()});
  EXPECT_THAT(info.out, HasSubstr("LAYOUT=COG"));
  EXPECT_THAT(info.out, HasSubstr("COMPRESSION=DEFLATE"));
  EXPECT_THAT(info.out, HasSubstr("Block=256x256"));
  EXPECT_THAT(info.out, HasSubstr("NoData Value=-9999"));

  EXPECT_EQ(WriteCells(path, written, PixelType::kF32, -9999), E_ALREADYEXISTS);
}

TEST(RasterCells, AWriterThatIsNotCommittedLeavesNothing) {
  const FileSystemPath path = TestFolder() / "left.tif";
  {
    RasterWriter writer;
    ASSERT_OK(writer.Create(path, Ramp(4, 4).grid, 1, PixelType::kU8, 0));
    EXPECT_EQ(writer.WriteRows(0, 3, 2, std::vector<double>(8).data()), E_INVALIDARG);
  }
  std::vector<FileSystemPath> left;
  ASSERT_OK(TestFolder().List(left));
  EXPECT_THAT(left, ::testing::IsEmpty());
}

// Resampled onto a grid of cells twice as large whose first column lies west of the raster: that column has no data,
// and the centre of each other cell falls on the centre of a cell of the raster.
TEST(RasterCells, ReadsARasterOntoAnotherGridByTheNearestCell) {
  const FileSystemPath path = TestFolder() / "ramp.tif";
  ASSERT_OK(WriteCells(path, Ramp(8, 8), PixelType::kF32, -1));
  const CellGrid coarse{{-25, 5, 55, 85, SpatialReference::WebMercator()}, 4, 4};
  Cells read;
  ASSERT_OK(ReadCells(path, coarse, read));
  ASSERT_EQ(read.bands.size(), 1u);
  for (int row = 0; row < 4; ++row) {
    EXPECT_TRUE(IsNoData(read.At(0, 0, row))) << row;
    for (int column = 1; column < 4; ++column) {
      EXPECT_EQ(read.At(0, column, row), 2 * (column - 1) + 2000.0 * row) << column << ", " << row;
    }
  }
}

// A grid that is a window of the raster's own cells reads them as they are, no data included; one that reaches past
// the raster's edge reads no data there.
TEST(RasterCells, ReadsAWindowOfTheRastersOwnGridAndNoDataBeyondItsEdge) {
  const FileSystemPath path = TestFolder() / "ramp.tif";
  const Cells ramp = Ramp(8, 8);
  ASSERT_OK(WriteCells(path, ramp, PixelType::kF32, -1));
  Cells read;
  ASSERT_OK(ReadCells(path, ramp.grid.Rows(1, 3), read));
  ASSERT_EQ(read.grid.height, 3);
  EXPECT_TRUE(IsNoData(read.At(0, 1, 0)));
  EXPECT_EQ(read.At(0, 7, 2), 7 + 3000.0);

  CellGrid wider = ramp.grid.Rows(6, 2);
  wider.extent.xmin -= 10;
  wider.width += 1;
  ASSERT_OK(ReadCells(path, wider, read));
  EXPECT_TRUE(IsNoData(read.At(0, 0, 1)));
  EXPECT_EQ(read.At(0, 1, 1), 7000.0);
}

// Bands of rows written uncompressed, then joined into one raster: cell for cell the whole, cloud-optimised. Bands of
// another width, or that do not fill the grid, are refused.
TEST(RasterCells, JoinsBandsOfRowsIntoOneCloudOptimisedRaster) {
  const Cells whole = Ramp(300, 300);
  std::vector<FileSystemPath> bands;
  for (const auto& [first, count] : {std::pair{0, 100}, {100, 7}, {107, 193}}) {
    Cells band{whole.grid.Rows(first, count), {}};
    const auto begin = whole.bands[0].begin() + first * 300;
    band.bands.emplace_back(begin, begin + count * 300);
    bands.push_back(TestFolder() / fmt::format("band{}.tif", first));
    ASSERT_OK(WriteCells(bands.back(), band, PixelType::kF32, -9999, RasterLayout::kUncompressed));
  }
  EXPECT_THAT(RunProgram({"gdalinfo", bands[0].Text()}).out, ::testing::Not(HasSubstr("COMPRESSION")));
  const FileSystemPath joined = TestFolder() / "joined.tif";
  ASSERT_OK(JoinRows(bands, whole.grid, joined));
  Cells read;
  ASSERT_OK(ReadCells(joined, read));
  EXPECT_EQ(read.grid.extent, whole.grid.extent);
  EXPECT_TRUE(IsNoData(read.At(0, 1, 1)));
  EXPECT_EQ(read.At(0, 299, 299), 299 + 299000);
  EXPECT_EQ(read.At(0, 5, 106), 5 + 106000);
  EXPECT_EQ(read.At(0, 5, 107), 5 + 107000);
  EXPECT_THAT(RunProgram({"gdalinfo", joined.Text()}).out, HasSubstr("LAYOUT=COG"));

  EXPECT_EQ(JoinRows({bands[0], bands[1]}, whole.grid, TestFolder() / "short.tif"), E_INVALIDARG);
  CellGrid narrow = whole.grid;
  narrow.width = 200;
  EXPECT_EQ(JoinRows(bands, narrow, TestFolder() / "narrow.tif"), E_INVALIDARG);
  EXPECT_FALSE((TestFolder() / "short.tif").Exists());
}

// The bands of `whole` between the rows given, each written in `layout`.
std::vector<FileSystemPath> WriteBands(const Cells& whole, const std::vector<std::pair<int, int>>& rows,
                                       RasterLayout layout, const std::string& name) {
  std::vector<FileSystemPath> bands;
  for (const auto& [first, count] : rows) {
    Cells band{whole.grid.Rows(first, count), {}};
    const auto begin = whole.bands[0].begin() + static_cast<ptrdiff_t>(first) * whole.grid.width;
    band.bands.emplace_back(begin, begin + static_cast<ptrdiff_t>(count) * whole.grid.width);
    bands.push_back(TestFolder() / fmt::format("{}{}.tif", name, first));
    EXPECT_OK(WriteCells(bands.back(), band, PixelType::kF32, -9999, layout));
  }
  return bands;
}

// What the file's directory says of its first band, as GDAL's Python bindings read it: "IFD_OFFSET", or
// "BLOCK_SIZE_<column>_<row>" and "BLOCK_OFFSET_<column>_<row>" of a tile.
std::string TiffItem(const FileSystemPath& raster, const std::string& item) {
  const std::string script = fmt::format(
      "from osgeo import gdal\ndataset = gdal.Open('{}')\nprint(dataset.GetRasterBand(1).GetMetadataItem('{}', "
      "'TIFF'))",
      raster.Text(), item);
  return std::string(Trim(RunProgram({"/usr/bin/python3", "-c", script}).out));
}

// A cloud-optimised layout without overviews: the directory first, then the tiles in row order, and what GDAL's
// validator of such files finds (with all its checks of the tiles' places and sizes).
void ExpectCloudOptimisedLayout(const FileSystemPath& raster) {
  const std::string script = fmt::format(
      "from osgeo import gdal\n"
      "dataset = gdal.Open('{}')\n"
      "band = dataset.GetRasterBand(1)\n"
      "columns, rows = [(n + s - 1) // s for n, s in zip((band.XSize, band.YSize), band.GetBlockSize())]\n"
      "places = [int(band.GetMetadataItem('IFD_OFFSET', 'TIFF'))] + [int(band.GetMetadataItem(\n"
      "    f'BLOCK_OFFSET_{{c}}_{{r}}', 'TIFF')) for r in range(rows) for c in range(columns)]\n"
      "print('in order' if places == sorted(places) and band.GetOverviewCount() == 0 else places)\n",
      raster.Text());
  const ProcessResult order = RunProgram({"/usr/bin/python3", "-c", script});
  EXPECT_EQ(Trim(order.out), "in order") << order.err;
  const std::string validator = "osgeo_utils.samples.validate_cloud_optimized_geotiff";
  if (RunProgram({"/usr/bin/python3", "-c", "import " + validator}).exit_status != 0) return;
  const ProcessResult valid = RunProgram({"/usr/bin/python3", "-m", validator, "--full-check=yes", raster.Text()});
  EXPECT_THAT(valid.out, HasSubstr("is a valid cloud optimized GeoTIFF")) << valid.out << valid.err;
}

// Bands of whole rows of tiles, written with their tiles compressed, are joined by copying their tiles: the output
// holds the cells that the join that compresses again gives, no data included, and is a valid cloud-optimised
// GeoTIFF, whose tiles of the second band are that band's own (recompressed here at another level to tell them
// apart). Bands that end within a row of tiles are compressed again, to the same cells.
TEST(RasterCells, JoinsBandsOfWholeRowsOfTilesByCopyingTheirTiles) {
  const Cells whole = Ramp(600, 700);
  const std::vector<std::pair<int, int>> tiled{{0, 256}, {256, 256}, {512, 188}};
  const FileSystemPath joined = TestFolder() / "joined.tif";
  ASSERT_OK(JoinRows(WriteBands(whole, tiled, RasterLayout::kUncompressed, "plain"), whole.grid, joined));

  std::vector<FileSystemPath> bands = WriteBands(whole, tiled, RasterLayout::kCompressedTiles, "tiles");
  EXPECT_THAT(RunProgram({"gdalinfo", bands[0].Text()}).out, HasSubstr("COMPRESSION=DEFLATE"));
  const FileSystemPath fast = TestFolder() / "fast.tif";
  ASSERT_EQ(RunProgram({"gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", "-co", "ZLEVEL=1", "-co", "TILED=YES",
                        bands[1].Text(), fast.Text()})
                .exit_status,
            0);
  bands[1] = fast;
  const FileSystemPath stitched = TestFolder() / "stitched.tif";
  ASSERT_OK(JoinRows(bands, whole.grid, stitched));
  const std::vector<FileSystemPath> ragged =
      WriteBands(whole, {{0, 100}, {100, 412}, {512, 188}}, RasterLayout::kCompressedTiles, "ragged");
  const FileSystemPath recompressed = TestFolder() / "recompressed.tif";
  ASSERT_OK(JoinRows(ragged, whole.grid, recompressed));

  Cells expected;
  ASSERT_OK(ReadCells(joined, expected));
  for (const FileSystemPath& output : {stitched, recompressed}) {
    SCOPED_TRACE(output.FileName());
    Cells read;
    ASSERT_OK(ReadCells(output, read));
    EXPECT_EQ(read.grid, expected.grid);
    ASSERT_EQ(read.bands.size(), 1U);
    size_t differing = 0;
    for (size_t cell = 0; cell < read.bands[0].size(); ++cell) {
      const double a = read.bands[0][cell];
      const double b = expected.bands[0][cell];
      if (!(a == b || (IsNoData(a) && IsNoData(b)))) ++differing;
    }
    EXPECT_EQ(differing, 0U);
    EXPECT_TRUE(IsNoData(read.At(0, 1, 1)));
    const ProcessResult info = RunProgram({"gdalinfo", output.Text()});
    EXPECT_THAT(info.out, HasSubstr("LAYOUT=COG"));
    EXPECT_THAT(info.out, HasSubstr("COMPRESSION=DEFLATE"));
    EXPECT_THAT(info.out, HasSubstr("NoData Value=-9999"));
    ExpectCloudOptimisedLayout(output);
  }
  EXPECT_EQ(TiffItem(stitched, "BLOCK_SIZE_1_1"), TiffItem(fast, "BLOCK_SIZE_1_0"));
  EXPECT_NE(TiffItem(stitched, "BLOCK_SIZE_1_1"), TiffItem(joined, "BLOCK_SIZE_1_1"));
  EXPECT_EQ(TiffItem(stitched, "BLOCK_SIZE_2_2"), TiffItem(joined, "BLOCK_SIZE_2_2"));
}

// Sets the size that the TIFF's directory gives its first tile, in a classic TIFF or a BigTIFF.
void SetFirstTileSize(const FileSystemPath& tiff, uint64_t size) {
  const std::string script = fmt::format(
      "import struct, sys\n"
      "f = open('{}', 'r+b')\n"
      "head = f.read(16)\n"
      "big = struct.unpack('<H', head[2:4])[0] == 43\n"
      "at = struct.unpack('<Q', head[8:16])[0] if big else struct.unpack('<I', head[4:8])[0]\n"
      "f.seek(at)\n"
      "count = struct.unpack('<Q' if big else '<H', f.read(8 if big else 2))[0]\n"
      "for i in range(count):\n"
      "    entry = f.read(20 if big else 12)\n"
      "    if struct.unpack('<H', entry[:2])[0] != 325: continue\n"
      "    kind = {{3: '<H', 4: '<I', 16: '<Q'}}[struct.unpack('<H', entry[2:4])[0]]\n"
      "    n = struct.unpack('<Q' if big else '<I', entry[4:12] if big else entry[4:8])[0]\n"
      "    place = f.tell() - (8 if big else 4)\n"
      "    if n * struct.calcsize(kind) > (8 if big else 4):\n"
      "        f.seek(place)\n"
      "        place = struct.unpack('<Q' if big else '<I', f.read(8 if big else 4))[0]\n"
      "    f.seek(place)\n"
      "    f.write(struct.pack(kind, {}))\n"
      "    sys.exit(0)\n"
      "sys.exit(1)\n",
      tiff.Text(), size);
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script}).exit_status, 0);
}

// A band whose file was cut short, or whose directory gives a tile that lies past the file's end, makes the join fail
// with a message that says so and leaves no output, where the copy of its tiles read a tile of the size given into
// memory first: up to 4 GB for a tile of a classic TIFF.
TEST(RasterCells, AJoinOfDamagedBandsFailsAndLeavesNothing) {
  const Cells whole = Ramp(600, 700);
  const struct {
    const char* name;
    bool big;
    uint64_t tile_size;  // 0 for a file cut short instead.
  } cases[] = {{"cut", false, 0}, {"classic", false, 0x7FFFFFF0}, {"big", true, 0xFFFFFFF0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileSystemPath folder = TestFolder() / c.name;
    ASSERT_OK(folder.CreateDirectories());
    std::vector<FileSystemPath> bands = WriteBands(whole, {{0, 256}, {256, 256}, {512, 188}},
                                                   RasterLayout::kCompressedTiles, std::string(c.name) + "/");
    for (FileSystemPath& band : bands) {
      if (!c.big) break;
      const FileSystemPath big = folder / ("big" + band.FileName());
      ASSERT_EQ(RunProgram({"gdal_translate", "-q", "-co", "COMPRESS=DEFLATE", "-co", "TILED=YES", "-co", "BIGTIFF=YES",
                            band.Text(), big.Text()})
                    .exit_status,
                0);
      band = big;
    }
    if (c.tile_size == 0) {
      int64_t size = 0;
      {
        File file;
        ASSERT_OK(file.Open(bands[1], File::Mode::kRead));
        ASSERT_OK(file.Size(size));
      }
      ASSERT_EQ(truncate(bands[1].Native().c_str(), size * 3 / 4), 0);
    } else {
      SetFirstTileSize(bands[1], c.tile_size);
    }
    const FileSystemPath joined = folder / "joined.tif";
    EXPECT_TRUE(FAILED(JoinRows(bands, whole.grid, joined)));
    EXPECT_THAT(GetErrorDescription(), HasSubstr("is damaged"));
    EXPECT_FALSE(joined.Exists());
    const ProcessResult left = RunProgram({"/bin/sh", "-c", "ls -A " + folder.Text() + " | grep -c tmp"});
    EXPECT_EQ(Trim(left.out), "0");
  }
}

// A join by copying tiles whose writes or rename fail, as on a full disk, says so and leaves no output and no work
// file; once they do not fail, it makes the output.
TEST(RasterCells, AJoinByItsTilesThatCannotWriteLeavesNothing) {
  const Cells whole = Ramp(600, 700);
  const FileSystemPath folder = TestFolder() / "full";
  ASSERT_OK(folder.CreateDirectories());
  const std::vector<FileSystemPath> bands =
      WriteBands(whole, {{0, 256}, {256, 256}, {512, 188}}, RasterLayout::kCompressedTiles, "full/");
  const FileSystemPath joined = folder / "joined.tif";
  int failures = 0;
  for (int count = 1; count < 20; ++count) {
    SCOPED_TRACE(count);
    InjectFaultAt(count);
    const HRESULT hr = JoinRows(bands, whole.grid, joined);
    InjectFaultAt(0);
    const ProcessResult left = RunProgram({"/bin/sh", "-c", "ls -A " + folder.Text() + " | grep -c tmp"});
    EXPECT_EQ(Trim(left.out), "0");
    if (SUCCEEDED(hr)) break;
    ++failures;
    EXPECT_FALSE(joined.Exists());
  }
  EXPECT_GE(failures, 2);  // The write and the rename.
  Cells read;
  ASSERT_OK(ReadCells(joined, read));
  EXPECT_EQ(read.grid.height, 700);
}

TEST(RasterCells, EncodesCellsAsImagesThatHoldThemAndRefusesTypesThatDoNotFit) {
  Cells cells = Ramp(3, 2);
  cells.At(0, 1, 1) = 7;  // Every cell has data, and every value fits a byte.
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) cells.At(0, column, row) = column + 10 * row;
  }
  const struct {
    const char* name;
    PixelType type;
  } cases[] = {{"tiff", PixelType::kF32}, {"PNG", PixelType::kU8}, {"png", PixelType::kU16}, {"jpg", PixelType::kU8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CellFormat format{};
    ASSERT_OK(ParseCellFormat(c.name, format));
    std::string bytes;
    ASSERT_OK(EncodeCells(cells, c.type, format, -1, bytes));
    const FileSystemPath file = WriteTestFile(std::string("cells.") + c.name, bytes);
    Cells read;
    ASSERT_OK(ReadCells(file, read));
    ASSERT_EQ(read.grid.width, 3);
    ASSERT_EQ(read.grid.height, 2);
    if (format == CellFormat::kJpeg) {
      EXPECT_NEAR(read.At(0, 2, 1), 12, 3);  // JPEG loses a little.
    } else {
      EXPECT_EQ(read.bands, cells.bands);
    }
  }
  CellFormat format{};
  EXPECT_EQ(ParseCellFormat("bmp", format), E_INVALIDARG);
  std::string bytes;
  EXPECT_EQ(EncodeCells(cells, PixelType::kF32, CellFormat::kJpeg, 0, bytes), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("ask for a tiff"));
  EXPECT_EQ(EncodeCells(cells, PixelType::kS32, CellFormat::kPng, 0, bytes), E_INVALIDARG);
}

// A transparent PNG lets what lies beneath show through where the cells have no data, and only there.
TEST(RasterCells, ATransparentPngHidesTheCellsWithoutData) {
  Cells cells = Ramp(3, 2);
  cells.bands = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, std::nan(""), 6}, {1, 2, 3, 4, 5, 6}};
  const struct {
    PixelType type;
    int bands;
    double opaque;
  } cases[] = {{PixelType::kU8, 3, 255}, {PixelType::kU16, 1, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bands);
    Cells given = cells;
    given.bands.resize(c.bands);
    given.bands[0][4] = std::nan("");
    std::string bytes;
    ASSERT_OK(EncodeCells(given, c.type, CellFormat::kPng, -1, bytes, NoDataCells::kTransparent));
    Cells read;
    ASSERT_OK(ReadCells(WriteTestFile("transparent.png", bytes), read));
    ASSERT_EQ(read.BandCount(), c.bands + 1);
    EXPECT_EQ(read.bands.back(), (std::vector<double>{c.opaque, c.opaque, c.opaque, c.opaque, 0, c.opaque}));
    EXPECT_EQ(read.At(0, 4 - 3, 1), 0);
  }
  std::string bytes;
  ASSERT_OK(EncodeCells(cells, PixelType::kU8, CellFormat::kPng, -1, bytes));
  Cells read;
  ASSERT_OK(ReadCells(WriteTestFile("opaque.png", bytes), read));
  EXPECT_EQ(read.BandCount(), 3);
}

TEST(RasterCells, AGridCoversAnExtentWithWholeCellsFromItsNorthWestCorner) {
  CellGrid grid;
  ASSERT_OK(CellGrid::Cover({0, 0, 25, 10}, 10, grid));
  EXPECT_EQ(grid.width, 3);
  EXPECT_EQ(grid.height, 1);
  EXPECT_EQ(grid.extent, (Envelope{0, 0, 30, 10}));
  int column = 0;
  int row = 0;
  EXPECT_TRUE(grid.Locate({29, 0.5}, column, row));
  EXPECT_EQ(column, 2);
  EXPECT_FALSE(grid.Locate({30.5, 5}, column, row));
  EXPECT_EQ(CellGrid::Cover({0, 0, 25, 10}, 0, grid), E_INVALIDARG);
  EXPECT_EQ(CellGrid::Cover({0, 0, 1e9, 1e9}, 1, grid), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
