#pragma once

#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/raster/internal/cell_locator.h"
#include "platform/raster/internal/reduced_raster.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {

// Paints a raster onto blocks, one patch at a time, so that memory stays small at any scale. Only the nodes of a mesh
// over the patch are projected; the pixels between them are interpolated.
class Resampler {
 public:
  // The reader must outlive the resampler.
  Resampler(ColorReader& reader, const RasterInfo& info, const std::array<double, 6>& to_cells);

  // The block must be transparent. S_FALSE when it stays so.
  HRESULT Paint(const Envelope& extent, ITrackCancel* cancel, PixelBlock& block);

 private:
  struct PixelRange {
    int left = 0;
    int top = 0;
    int right = 0;  // These two lie just outside.
    int bottom = 0;
  };

  PixelRange CoveredPixels(const Envelope& extent, const PixelBlock& block) const;
  HRESULT PaintPatch(const PixelRange& patch, PixelBlock& block);
  void LayMesh(const PixelRange& patch);
  double CellsPerPixel() const;
  void PaintSquare(const PixelRange& square, const Point* top_left, PixelBlock& block);
  void PaintExactly(const PixelRange& square, PixelBlock& block);

  RasterInfo info_;
  CellLocator locator_;
  ReducedRaster source_;
  std::vector<Point> mesh_;  // Row by row, in cells.
  size_t mesh_width_ = 0;
  std::vector<Point> positions_;
};

}  // namespace zandrel
