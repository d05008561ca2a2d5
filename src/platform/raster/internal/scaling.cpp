#include "platform/raster/internal/scaling.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// The side of what is read at once. All bands of so many cells fit into GDAL's cache, so each is decoded only once.
constexpr double kPatchCells = 1024;
constexpr double kMinPatchPixels = 16;
constexpr double kMaxPatchPixels = 512;
// In pixels: what is off by less than this is off only through rounding.
constexpr double kTolerance = 1e-3;

// Pixels along one side of the block, and the cells that they show.
struct Stretch {
  int first_pixel = 0;
  int pixels = 0;
  double from_cell = 0;
  double to_cell = 0;
};

// Cuts up the pixels whose centres lie on the raster. A pixel that hangs over the raster's edge is a stretch of its
// own, so that fitting it in does not shift the others.
std::vector<Stretch> CutSide(double from_cell, double cells_per_pixel, int pixels, int cells) {
  const auto cell_at = [&](int pixel) {
    const double cell = from_cell + pixel * cells_per_pixel;
    const double whole = std::round(cell);
    return std::abs(cell - whole) < kTolerance * std::min(cells_per_pixel, 1.0) ? whole : cell;
  };
  const auto pixel_at = [&](double cell) {
    return static_cast<int>(std::clamp<double>(std::round((cell - from_cell) / cells_per_pixel), 0, pixels));
  };
  const int step = static_cast<int>(std::clamp(kPatchCells / cells_per_pixel, kMinPatchPixels, kMaxPatchPixels));
  const int end = pixel_at(cells);
  const int end_inside = cell_at(end) > cells ? end - 1 : end;

  std::vector<Stretch> stretches;
  for (int pixel = pixel_at(0); pixel < end; pixel += stretches.back().pixels) {
    const int count = cell_at(pixel) < 0 ? 1 : std::clamp(end_inside - pixel, 1, step);
    stretches.push_back({pixel, count, std::max(cell_at(pixel), 0.0), std::min<double>(cell_at(pixel + count), cells)});
  }
  return stretches;
}

}  // namespace

HRESULT PaintScaled(ColorReader& reader, const CellWindow& window, ITrackCancel* cancel, PixelBlock& block) {
  const Point cells_per_pixel{(window.right - window.left) / block.width, (window.bottom - window.top) / block.height};
  const Sampling sampling = reader.HasColorTable()                                            ? Sampling::kNearest
                            : std::min(cells_per_pixel.x, cells_per_pixel.y) < 1 - kTolerance ? Sampling::kBilinear
                                                                                              : Sampling::kAverage;
  const std::vector<Stretch> columns = CutSide(window.left, cells_per_pixel.x, block.width, reader.Width());
  const std::vector<Stretch> rows = CutSide(window.top, cells_per_pixel.y, block.height, reader.Height());

  PixelBlock patch;
  for (const Stretch& down : rows) {
    for (const Stretch& across : columns) {
      if (IsCancelled(cancel)) return Fail(E_ABORT, "Drawing was cancelled.");
      patch.Reset(across.pixels, down.pixels);
      RETURN_IF_FAILED(reader.Read({across.from_cell, down.from_cell, across.to_cell, down.to_cell}, sampling, patch));
      for (int y = 0; y < patch.height; ++y) {
        std::copy_n(patch.Row(y), patch.width, block.Row(down.first_pixel + y) + across.first_pixel);
      }
    }
  }
  return rows.empty() || columns.empty() ? S_FALSE : S_OK;
}

}  // namespace zandrel
