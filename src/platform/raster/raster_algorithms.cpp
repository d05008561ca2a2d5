/*
 * Runs GDAL's terrain, rasterizing, gridding and viewshed algorithms over cells held as doubles,
 * in which NaN marks a cell without data. Input cells are copied into a GDAL dataset in memory,
 * with one stored number in place of NaN; GDAL computes from it, and the outcome is read back into
 * `Cells`. Interpolation skips the datasets and works on plain arrays, and one form of the
 * viewshed goes from raster file to raster file. Grids handed in by the caller are checked before
 * anything is allocated for them.
 */
#include "platform/raster/raster_algorithms.h"

#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_utils.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/geometry/gdal_support.h"
#include "platform/raster/internal/gdal_cells.h"

namespace zandrel {
namespace {

// The lowest finite 32-bit float. It has the same exact value in 32 and in 64 bits, so `==` still
// finds it after a trip through either type.
constexpr double kStoredNoData = -3.4028234663852886e38;

// The result takes the caller's grid, not one read back from the dataset, so the dataset must have
// just the rows and columns of `grid`.
HRESULT ReadResult(GDALDatasetH dataset, const CellGrid& grid, Cells& result) {
  result = {grid, {}};
  return ReadBands(dataset, "result", result);
}

// The view from `observer` over the first band of `source`: 1 where the surface is seen, 0 where it is not.
GDALDatasetH GenerateViewshed(GDALDatasetH source, const char* driver, const char* target, Point observer,
                              double observer_height, double target_height) {
  // The observer is in map coordinates, not in cells. The 1.0 before the mode applies the earth's
  // curvature in full, with no allowance for refraction, and the 0 after it sets no limit on
  // distance.
  return GDALViewshedGenerate(GDALGetRasterBand(source, 1), driver, target, nullptr, observer.x, observer.y,
                              observer_height, target_height, 1, 0, kStoredNoData, kStoredNoData, 1.0, GVM_Edge, 0,
                              nullptr, nullptr, GVOT_NORMAL, nullptr);
}

}  // namespace

HRESULT ProcessDem(const Cells& dem, DemProduct product, const DemOptions& options, Cells& result) {
  RETURN_IF_FAILED(dem.grid.Check());
  if (dem.BandCount() == 0) return Fail(E_INVALIDARG, "The surface has no band.");
  // The first band alone is the surface. GDAL computes over cells of 32 bits, so they are held so.
  DatasetHandle source;
  // A surface of one band is passed as it is; the other branch first copies its band into new
  // `Cells`.
  if (dem.BandCount() == 1) {
    RETURN_IF_FAILED(CellsToMemory(dem, GDT_Float32, kStoredNoData, kStoredNoData, source));
  } else {
    RETURN_IF_FAILED(CellsToMemory(Cells{dem.grid, {dem.bands[0]}}, GDT_Float32, kStoredNoData, kStoredNoData, source));
  }
  GDALSetRasterNoDataValue(GDALGetRasterBand(source.get(), 1), kStoredNoData);
  OptionList arguments;
  arguments.Add("-of").Add("MEM").Add("-alg").Add("Horn");
  // A factor on the heights makes a slope steeper but does not turn it, so the aspect goes
  // without.
  if (product != DemProduct::kAspect) arguments.Add("-z").Add(options.z_factor);
  // Metres of height to a degree of distance: a cell 0.01 degrees wide counts as 1111.2 metres.
  // Without this, slopes would come out far too steep.
  if (dem.grid.extent.spatial_reference.IsGeographic()) arguments.Add("-s").Add(111120.0);
  // In percent a slope of 45 degrees is 100; otherwise it is given as 45.
  if (product == DemProduct::kSlope && options.slope_in_percent) arguments.Add("-p");
  if (product == DemProduct::kHillshade) arguments.Add("-az").Add(options.azimuth).Add("-alt").Add(options.altitude);
  const char* mode = product == DemProduct::kSlope ? "slope" : product == DemProduct::kAspect ? "aspect" : "hillshade";
  std::unique_ptr<GDALDEMProcessingOptions, decltype(&GDALDEMProcessingOptionsFree)> parsed(
      GDALDEMProcessingOptionsNew(arguments.list, nullptr), GDALDEMProcessingOptionsFree);
  if (!parsed) return FailFromGdal("Cannot process the surface");
  int usage_error = 0;
  DatasetHandle processed(GDALDEMProcessing("", source.get(), mode, nullptr, parsed.get(), &usage_error));
  if (!processed) return FailFromGdal(fmt::format("Cannot compute the {} of the surface", mode));
  return ReadResult(processed.get(), dem.grid, result);
}

HRESULT RasterizeFeatures(const FileSystemPath& dataset, std::string_view layer, std::string_view value_field,
                          const CellGrid& grid, Cells& result) {
  RETURN_IF_FAILED(grid.Check());
  InitializeGdal();
  DatasetHandle source(
      GDALOpenEx(dataset.Native().c_str(), GDAL_OF_VECTOR | GDAL_OF_VERBOSE_ERROR, nullptr, nullptr, nullptr));
  if (!source) return FailFromGdal(fmt::format("Cannot open the features '{}'", dataset.Text()));
  // The grid starts without data and the shapes are burnt over it, so cells that no shape reaches
  // stay NaN in the result.
  Cells empty = Cells::Filled(grid, 1, std::numeric_limits<double>::quiet_NaN());
  DatasetHandle target;
  RETURN_IF_FAILED(CellsToMemory(empty, GDT_Float64, kStoredNoData, kStoredNoData, target));
  OptionList arguments;
  if (!layer.empty()) arguments.Add("-l").Add(layer);
  if (value_field.empty()) {
    arguments.Add("-burn").Add("1");
  } else {
    arguments.Add("-a").Add(value_field);
  }
  std::unique_ptr<GDALRasterizeOptions, decltype(&GDALRasterizeOptionsFree)> parsed(
      GDALRasterizeOptionsNew(arguments.list, nullptr), GDALRasterizeOptionsFree);
  if (!parsed) return FailFromGdal("Cannot rasterize the features");
  int usage_error = 0;
  // GDAL burns into the dataset it is given and returns that same handle. `target` still owns it,
  // so the return value is tested but not kept, or it would be closed twice.
  if (!GDALRasterize(nullptr, target.get(), source.get(), parsed.get(), &usage_error)) {
    return FailFromGdal(fmt::format("Cannot rasterize the features '{}'", dataset.Text()));
  }
  return ReadResult(target.get(), grid, result);
}

// Weights each point by 1 over its distance to `power`. With power 2, a value of 10 at distance 1
// and one of 20 at distance 2 weigh 1 and 0.25, which gives (10 + 5) / 1.25 = 12.
HRESULT InterpolateInverseDistance(const std::vector<ValuePoint>& points, const CellGrid& grid, double power,
                                   Cells& result) {
  RETURN_IF_FAILED(grid.Check());
  if (points.empty()) return Fail(E_INVALIDARG, "There are no points to interpolate between.");
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> z;
  for (const ValuePoint& point : points) {
    x.push_back(point.x);
    y.push_back(point.y);
    z.push_back(point.value);
  }
  // The zeroed search radii and point limits mean no search: all points count towards each cell.
  // GDAL checks the structure's size and refuses the options when it is not set.
  GDALGridInverseDistanceToAPowerOptions options{};
  options.nSizeOfStructure = sizeof(options);
  options.dfPower = power;
  options.dfSmoothing = 0;
  options.dfNoDataValue = kStoredNoData;
  std::vector<double> cells(grid.CellCount());
  // The grid's rows run from its southern edge; ours from its northern one.
  if (GDALGridCreate(GGA_InverseDistanceToAPower, &options, static_cast<GUInt32>(points.size()), x.data(), y.data(),
                     z.data(), grid.extent.xmin, grid.extent.xmax, grid.extent.ymax, grid.extent.ymin, grid.width,
                     grid.height, GDT_Float64, cells.data(), nullptr, nullptr) != CE_None) {
    return FailFromGdal("Cannot interpolate between the points");
  }
  for (double& value : cells) {
    if (value == kStoredNoData) value = std::numeric_limits<double>::quiet_NaN();
  }
  result = {grid, {std::move(cells)}};
  return S_OK;
}

HRESULT ComputeViewshed(const FileSystemPath& dem, Point observer, double observer_height, double target_height,
                        const FileSystemPath& view) {
  DatasetHandle source;
  RETURN_IF_FAILED(OpenForReading(dem, source));
  CellGrid grid;
  RETURN_IF_FAILED(GridOf(source.get(), dem.Text(), grid));
  int column = 0;
  int row = 0;
  // An observer off the surface is refused before GDAL creates the output, so this failure leaves
  // no file at `view`.
  if (!grid.Locate(observer, column, row)) {
    return Fail(E_INVALIDARG, "The observer at ({}, {}) stands outside the surface.", observer.x, observer.y);
  }
  DatasetHandle written(
      GenerateViewshed(source.get(), "GTiff", view.Native().c_str(), observer, observer_height, target_height));
  if (!written) return FailFromGdal("Cannot compute the viewshed");
  // Closing the dataset writes out the blocks GDAL still holds in its cache.
  written.reset();
  return S_OK;
}

HRESULT ComputeViewshed(const Cells& dem, Point observer, double observer_height, double target_height,
                        Cells& visible) {
  RETURN_IF_FAILED(dem.grid.Check());
  int column = 0;
  int row = 0;
  if (!dem.grid.Locate(observer, column, row)) {
    return Fail(E_INVALIDARG, "The observer at ({}, {}) stands outside the surface.", observer.x, observer.y);
  }
  // The surface is held once more, in GDAL's memory, and the view once; a surface of one band is not copied first.
  DatasetHandle source;
  if (dem.BandCount() == 1) {
    RETURN_IF_FAILED(CellsToMemory(dem, GDT_Float64, kStoredNoData, kStoredNoData, source));
  } else {
    RETURN_IF_FAILED(
        CellsToMemory(Cells{dem.grid, {dem.bands.at(0)}}, GDT_Float64, kStoredNoData, kStoredNoData, source));
  }
  DatasetHandle view(GenerateViewshed(source.get(), "MEM", "", observer, observer_height, target_height));
  // The surface is released before the view is read into doubles, so that both are not held at
  // once. The view does not need it any more.
  source.reset();
  if (!view) return FailFromGdal("Cannot compute the viewshed");
  CellGrid grid;
  RETURN_IF_FAILED(GridOf(view.get(), "viewshed", grid));
  const auto no_data_to_nan = [](double& value) {
    if (value == kStoredNoData) value = std::nan("");
  };
  // With equal grids the cells correspond one to one, so the view is read straight into the result
  // and changed in place.
  if (grid == dem.grid) {
    visible = {grid, {}};
    RETURN_IF_FAILED(ReadBands(view.get(), "viewshed", visible));
    std::ranges::for_each(visible.bands[0], no_data_to_nan);
    return S_OK;
  }
  Cells seen{grid, {}};
  RETURN_IF_FAILED(ReadBands(view.get(), "viewshed", seen));
  // The view covers less than the surface; it is put back onto the surface's grid.
  visible = Cells::Filled(dem.grid, 1, std::numeric_limits<double>::quiet_NaN());
  // Cells are matched by their centres, which lie half a cell from any edge, so a small rounding
  // error cannot tip one into its neighbour. Surface cells outside the view keep their NaN.
  for (int r = 0; r < grid.height; ++r) {
    for (int c = 0; c < grid.width; ++c) {
      int target_column = 0;
      int target_row = 0;
      if (dem.grid.Locate(grid.CellCentre(c, r), target_column, target_row)) {
        double value = seen.At(0, c, r);
        no_data_to_nan(value);
        visible.At(0, target_column, target_row) = value;
      }
    }
  }
  return S_OK;
}

}  // namespace zandrel
