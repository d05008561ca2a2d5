#pragma once

#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace zandrel {

// Settings that hold for a whole run. Names ignore case.
struct IGPEnvironmentManager : IUnknown {
  static constexpr GUID kIid = "{7BF17476-6642-4E37-AB29-FFCD206E24BE}"_guid;

  // Empty when the setting is not made.
  virtual std::string Get(std::string_view name) const = 0;
  virtual void Set(std::string_view name, std::string value) = 0;
};

namespace GPEnvironment {
inline constexpr std::string_view kScratchWorkspace = "scratchWorkspace";
inline constexpr std::string_view kOverwriteOutput = "overwriteOutput";
inline constexpr std::string_view kExtent = "extent";
// The analysis settings of raster tools: a cell size ("30", or "30 20" for x and y), the spatial reference of
// outputs (a WKID or WKT), the workspace of outputs, and the extent's type (0, the default, is an extent as given).
inline constexpr std::string_view kCellSize = "cellSize";
inline constexpr std::string_view kOutputCoordinateSystem = "outputCoordinateSystem";
inline constexpr std::string_view kWorkspace = "workspace";
inline constexpr std::string_view kExtentType = "extentType";
// How many parts of its rows a raster task that can spread its work cuts its output into.
inline constexpr std::string_view kParallelParts = "parallelParts";
// The most cells that a raster task reads or computes at once, in a band of rows.
inline constexpr std::string_view kRasterBlockCells = "rasterBlockCells";
// The most cells of a grid that a raster task holds whole in memory; larger grids are kept in files.
inline constexpr std::string_view kRasterMemoryCells = "rasterMemoryCells";
}  // namespace GPEnvironment

ComPtr<IGPEnvironmentManager> NewGPEnvironment();

}  // namespace zandrel
