#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/raster_cells.h"

// The raster library's own algorithms, over cells in memory.
namespace zandrel {

enum class DemProduct { kSlope, kAspect, kHillshade };

struct DemOptions {
  double z_factor = 1;
  bool slope_in_percent = false;
  double azimuth = 315;  // Of the light, for a hillshade, in degrees from north.
  double altitude = 45;
};

// From the first band of an elevation surface. The cells on its edge, whose neighbours are not all known, have no
// data. A surface in degrees is taken to have its heights in metres.
HRESULT ProcessDem(const Cells& dem, DemProduct product, const DemOptions& options, Cells& result);

// The shapes of a vector dataset burnt into a grid: each cell whose centre lies in a shape (on a line's path, at a
// point) takes the value of `value_field`, or 1 without one, and later shapes win. Other cells have no data.
HRESULT RasterizeFeatures(const FileSystemPath& dataset, std::string_view layer, std::string_view value_field,
                          const CellGrid& grid, Cells& result);

struct ValuePoint {
  double x = 0;
  double y = 0;
  double value = 0;
};

// The inverse distance weighted mean of the points at each cell centre, by the distance to the power `power`.
HRESULT InterpolateInverseDistance(const std::vector<ValuePoint>& points, const CellGrid& grid, double power,
                                   Cells& result);

// 1 where an eye `observer_height` above the surface at `observer` sees the surface (raised by `target_height`), 0
// where it does not, no data beyond the surface.
HRESULT ComputeViewshed(const Cells& dem, Point observer, double observer_height, double target_height, Cells& visible);
// The same from the first band of the raster `dem`, whose cells without data hold `-3.4028234663852886e38` as those
// of the surface above are held, into a new GeoTIFF at `view` of the raster's grid: the surface is read and the view
// written a row at a time, and neither is held whole.
HRESULT ComputeViewshed(const FileSystemPath& dem, Point observer, double observer_height, double target_height,
                        const FileSystemPath& view);

}  // namespace zandrel
