#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "platform/geometry/envelope.h"

class OGRCoordinateTransformation;

namespace zandrel {

// Finds where the pixels of a block fall on a raster.
class CellLocator {
 public:
  // `to_cells` is the affine transformation from the raster's coordinates to its cells, in GDAL's order.
  CellLocator(const std::array<double, 6>& to_cells, SpatialReference reference);
  ~CellLocator();

  // The block shows `extent`, in any spatial reference.
  HRESULT SetBlock(const Envelope& extent, int width, int height);
  // Whether the raster's rows and columns run as the block's do, so that drawing it takes only scaling.
  bool IsAligned() const;

  // Turns positions on the block, in pixels, into positions on the raster, in cells. NaN where there is none.
  void Locate(std::span<double> x, std::span<double> y);

 private:
  std::array<double, 6> to_cells_;
  SpatialReference reference_;
  Envelope extent_;
  Point resolution_;
  std::unique_ptr<OGRCoordinateTransformation> transformation_;
  std::vector<int> found_;
};

}  // namespace zandrel
