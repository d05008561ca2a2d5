/*
 * Opens a raster through GDAL, describes it and draws parts of it into pixel blocks. Open builds a
 * fresh State and installs it only when every step has succeeded, so the other methods need only
 * test `state_` to know that the dataset, the inverse transform and `info_` are ready. Draw
 * prepares the colour reader and the cell locator once, then fits the locator to each requested
 * block and chooses between plain scaling and warping.
 */
#include "platform/raster/raster_dataset.h"

#include <gdal_priv.h>

#include <cmath>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/geometry/gdal_support.h"
#include "platform/raster/internal/band_statistics.h"
#include "platform/raster/internal/scaling.h"
#include "platform/raster/internal/warping.h"

namespace zandrel {

// `dataset` is declared first and so destroyed last, after the reader that was opened on it.
// `to_cells` is the inverse geotransform, from map coordinates to column and row.
struct RasterDataset::State {
  GDALDatasetUniquePtr dataset;
  std::array<double, 6> to_cells{};
  ColorReader reader;
  std::optional<CellLocator>
      locator;  // It and the reader are made ready for the first drawing, which may need statistics.
};

namespace {

// A type outside the table, such as a complex one, gives kUnknown; the raster still opens.
PixelType PixelTypeOf(GDALRasterBand& band) {
  constexpr std::pair<GDALDataType, PixelType> kTypes[] = {
      {GDT_Byte, PixelType::kU8},     {GDT_UInt16, PixelType::kU16}, {GDT_Int16, PixelType::kS16},
      {GDT_UInt32, PixelType::kU32},  {GDT_Int32, PixelType::kS32},  {GDT_Float32, PixelType::kF32},
      {GDT_Float64, PixelType::kF64},
  };
  for (const auto& [theirs, ours] : kTypes) {
    if (theirs == band.GetRasterDataType()) return ours;
  }
  return PixelType::kUnknown;
}

RasterInfo Describe(GDALDataset& dataset, const std::array<double, 6>& to_map) {
  // One column moves by (to_map[1], to_map[4]) on the map and one row by (to_map[2], to_map[5]).
  // The lengths of these steps stay positive for rotated rasters too: a step of (3, -4) gives 5.
  // Band 1 must exist, which Open checks first.
  RasterInfo info{.extent = {.spatial_reference = FromOgr(dataset.GetSpatialRef())},
                  .width = dataset.GetRasterXSize(),
                  .height = dataset.GetRasterYSize(),
                  .band_count = dataset.GetRasterCount(),
                  .pixel_size = {std::hypot(to_map[1], to_map[4]), std::hypot(to_map[2], to_map[5])},
                  .pixel_type = PixelTypeOf(*dataset.GetRasterBand(1))};
  // GDAL returns a number even for a band without a no-data value; only the flag tells the two
  // apart.
  int has_no_data = 0;
  const double no_data = dataset.GetRasterBand(1)->GetNoDataValue(&has_no_data);
  if (has_no_data) info.no_data = no_data;
  // All four corners count, since in a rotated raster any of them may be the outermost. With
  // origin (100, 200), steps 2 and -2 and 10 by 5 cells, the extent is x 100 to 120 and y 190 to
  // 200.
  for (const int column : {0, info.width}) {
    for (const int row : {0, info.height}) {
      const double x = to_map[0] + to_map[1] * column + to_map[2] * row;
      const double y = to_map[3] + to_map[4] * column + to_map[5] * row;
      info.extent = info.extent.Union({x, y, x, y});
    }
  }
  return info;
}

HRESULT FailUnopened() { return Fail(E_UNEXPECTED, "The raster is not open."); }

}  // namespace

// Defaulted here, where State is complete, because unique_ptr needs the whole type to delete it.
RasterDataset::RasterDataset() = default;
RasterDataset::RasterDataset(RasterDataset&&) noexcept = default;
RasterDataset& RasterDataset::operator=(RasterDataset&&) noexcept = default;
RasterDataset::~RasterDataset() = default;

HRESULT RasterDataset::Open(const FileSystemPath& path) {
  // Dropped first, so a failed Open leaves the object closed even if it held a raster before.
  state_.reset();
  if (!path.Exists()) return Fail(E_FILENOTFOUND, "The raster '{}' does not exist.", path.Text());
  InitializeGdal();
  auto state = std::make_unique<State>();
  state->dataset.reset(GDALDataset::Open(path.Native().c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR));
  if (!state->dataset) return FailFromGdal(fmt::format("Cannot open the raster '{}'", path.Text()));
  if (state->dataset->GetRasterCount() == 0) return Fail(E_FAIL, "The raster '{}' has no bands.", path.Text());

  std::array<double, 6> to_map{};
  // Without a geotransform a cell is one unit wide and rows run downwards, so the extent is x 0 to
  // width and y -height to 0.
  if (state->dataset->GetGeoTransform(to_map.data()) != CE_None) to_map = {0, 1, 0, 0, 0, -1};
  if (!GDALInvGeoTransform(to_map.data(), state->to_cells.data())) {
    return Fail(E_FAIL, "The cells of the raster '{}' have no size.", path.Text());
  }
  info_ = Describe(*state->dataset, to_map);
  state_ = std::move(state);
  return S_OK;
}

HRESULT RasterDataset::ComputeStatistics(int band, RasterStatistics& statistics) {
  if (!state_) return FailUnopened();
  if (band < 0 || band >= info_.band_count) return Fail(E_INVALIDARG, "The raster has no band {}.", band);
  // GDAL counts bands from 1.
  return ComputeBandStatistics(*state_->dataset->GetRasterBand(band + 1), statistics);
}

HRESULT RasterDataset::Draw(const Envelope& extent, int width, int height, ITrackCancel* cancel, PixelBlock& block) {
  if (!state_) return FailUnopened();
  RETURN_IF_FAILED(CheckDrawable(extent, width, height));
  // The locator doubles as the mark of readiness: it is set only after the reader has opened, so a
  // failure there is tried again at the next drawing.
  if (!state_->locator) {
    RETURN_IF_FAILED(state_->reader.Open(*state_->dataset));
    state_->locator.emplace(state_->to_cells, info_.extent.spatial_reference);
  }
  CellLocator& locator = *state_->locator;
  RETURN_IF_FAILED(locator.SetBlock(extent, width, height));
  block.Reset(width, height);
  if (!locator.IsAligned()) return PaintWarped(state_->reader, locator, cancel, block);

  // Two opposite corners of the block, in pixels, which Locate turns into cell positions in place.
  // They are enough for an aligned block, where the picture is only scaled.
  double x[] = {0, static_cast<double>(width)};
  double y[] = {0, static_cast<double>(height)};
  locator.Locate(x, y);
  return PaintScaled(state_->reader, {x[0], y[0], x[1], y[1]}, cancel, block);
}

}  // namespace zandrel
