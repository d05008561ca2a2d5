#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/envelope.h"
#include "platform/raster/pixel_type.h"

namespace zandrel {

// Rows of square or oblong cells, north up, over an extent that holds them exactly.
struct CellGrid {
  Envelope extent;  // With the grid's spatial reference.
  int width = 0;
  int height = 0;

  // As many whole cells of `cell_size` as cover `extent`, from its north-west corner; the extent grows to hold them.
  static HRESULT Cover(const Envelope& extent, double cell_size, CellGrid& grid);
  // E_INVALIDARG unless both counts are above 0, the extent is not empty and the grid has at most `kMaxCells` cells.
  HRESULT Check() const;

  double CellWidth() const { return extent.Width() / width; }
  double CellHeight() const { return extent.Height() / height; }
  int64_t CellCount() const { return static_cast<int64_t>(width) * height; }
  Point CellCentre(int column, int row) const {
    return {extent.xmin + (column + 0.5) * CellWidth(), extent.ymax - (row + 0.5) * CellHeight()};
  }
  // False when the point lies outside the grid.
  bool Locate(Point point, int& column, int& row) const;
  // The rows from `first` to `first + count`, as a grid of their own.
  CellGrid Rows(int first, int count) const;

  static constexpr int64_t kMaxCells = 400'000'000;

  friend bool operator==(const CellGrid&, const CellGrid&) = default;
};

// The cells of a raster in memory, band after band, each row after row. A cell without data is NaN.
struct Cells {
  CellGrid grid;
  std::vector<std::vector<double>> bands;

  static Cells Filled(const CellGrid& grid, int band_count, double value);
  double& At(int band, int column, int row) { return bands[band][static_cast<size_t>(row) * grid.width + column]; }
  double At(int band, int column, int row) const { return bands[band][static_cast<size_t>(row) * grid.width + column]; }
  int BandCount() const { return static_cast<int>(bands.size()); }
};

inline bool IsNoData(double value) { return std::isnan(value); }

// The whole raster, cell for cell, in its own grid.
HRESULT ReadCells(const FileSystemPath& raster, Cells& cells);
// The raster resampled onto `grid` (nearest cell, projected when the references differ). Cells outside it have no data.
HRESULT ReadCells(const FileSystemPath& raster, const CellGrid& grid, Cells& cells);

// How a raster is laid out: for readers anywhere, as a tiled, compressed GeoTIFF that they can fetch in parts (a
// cloud-optimised GeoTIFF); for a raster that is read once more and soon, as tiles that are not compressed; or, for a
// band of rows that JoinRows puts into a cloud-optimised GeoTIFF, as a plain GeoTIFF of tiles compressed as that one's
// are, which are copied into it as they are.
enum class RasterLayout { kCloudOptimised, kUncompressed, kCompressedTiles };

// Writes a raster, by default a cloud-optimised GeoTIFF. Rows are written a block at a time into a work file beside
// the target, which `Commit` turns into the target; a writer that is not committed leaves nothing. The work file is
// uncompressed, but for `RasterLayout::kCompressedTiles`, whose tiles are compressed as each row of them is whole when
// rows are written in order, every band's before the next rows. No-data cells are stored as `no_data`.
class RasterWriter {
 public:
  RasterWriter();
  RasterWriter(RasterWriter&&) noexcept;
  RasterWriter& operator=(RasterWriter&&) noexcept;
  ~RasterWriter();

  // Fails when the target exists.
  HRESULT Create(const FileSystemPath& target, const CellGrid& grid, int band_count, PixelType type, double no_data,
                 RasterLayout layout = RasterLayout::kCloudOptimised);
  // `values` holds `count` whole rows of the band, from row `first`.
  HRESULT WriteRows(int band, int first, int count, const double* values);
  HRESULT Commit();

  static constexpr int kBlockSide = 256;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes all the cells at once, through the writer.
HRESULT WriteCells(const FileSystemPath& target, const Cells& cells, PixelType type, double no_data,
                   RasterLayout layout = RasterLayout::kCloudOptimised);

// The rasters as one cloud-optimised GeoTIFF over `grid` at `target`: bands of its rows, in order from the top, of
// its width and of one cell type and band count, which together hold all its rows. Bands written with
// `RasterLayout::kCompressedTiles` in the grid's place, each above the last a whole number of rows of tiles, give
// their tiles as they are; other bands are read and compressed again.
HRESULT JoinRows(const std::vector<FileSystemPath>& bands, const CellGrid& grid, const FileSystemPath& target);

enum class CellFormat { kGeoTiff, kPng, kJpeg };
// "tiff", "png" or "jpg" ("jpeg" too), in any case.
HRESULT ParseCellFormat(std::string_view name, CellFormat& format);
// How an image without a no-data value shows cells without data: as 0, or (PNG only) as 0 under an alpha band that
// is transparent there and opaque elsewhere, so that what is drawn beneath the image shows through.
enum class NoDataCells { kZero, kTransparent };
// The cells as the bytes of an image file. PNG takes cells of 8 or 16 bits, JPEG of 8; any other type is refused
// with a sentence that says to ask for a GeoTIFF. No-data cells are 0 in PNG and JPEG, as `shown` says; a GeoTIFF
// band that has any stores them as `no_data`, and names that value. A transparent PNG of 1 or 3 bands gains an alpha
// band; one of other band counts stays as it is.
HRESULT EncodeCells(const Cells& cells, PixelType type, CellFormat format, double no_data, std::string& bytes,
                    NoDataCells shown = NoDataCells::kZero);

}  // namespace zandrel
