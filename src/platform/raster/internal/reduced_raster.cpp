#include "platform/raster/internal/reduced_raster.h"

#include <cmath>

namespace zandrel {
namespace {

// Where a projection stretches the raster very unevenly, the piece is read more coarsely rather than grow past this.
constexpr double kMaxPiecePixels = 4e6;
// A scale that is a power of two but for rounding counts as that power.
constexpr double kScaleTolerance = 1.001;

double ChooseReduction(const Envelope& cells, double cells_per_pixel) {
  double reduction = 1;
  while (reduction * 2 <= cells_per_pixel * kScaleTolerance ||
         cells.Width() * cells.Height() > kMaxPiecePixels * reduction * reduction) {
    reduction *= 2;
  }
  return reduction;
}

}  // namespace

HRESULT ReducedRaster::Load(const Envelope& cells, double cells_per_pixel) {
  const Envelope wanted = cells.Intersection({0, 0, raster_size_.x, raster_size_.y});
  if (wanted.IsEmpty()) return S_FALSE;

  const double reduction = ChooseReduction(wanted, std::min(cells_per_pixel, raster_size_.x + raster_size_.y));
  const Point size{std::ceil(raster_size_.x / reduction), std::ceil(raster_size_.y / reduction)};
  const Point step{raster_size_.x / size.x, raster_size_.y / size.y};
  const double left = std::max(std::floor(wanted.xmin / step.x - 0.5), 0.0);
  const double top = std::max(std::floor(wanted.ymin / step.y - 0.5), 0.0);
  const double right = std::min(std::ceil(wanted.xmax / step.x + 0.5), size.x);
  const double bottom = std::min(std::ceil(wanted.ymax / step.y + 0.5), size.y);
  const int width = static_cast<int>(right - left);
  const int height = static_cast<int>(bottom - top);

  const bool blends = !reader_.HasColorTable();
  // Blending measures from the centres of pixels, and rounds to the nearest step.
  const double shift = blends ? 0.5 - kSteps / 2.0 : 0;
  weight_mask_ = blends ? kSteps - 1 : 0;
  scale_ = {kSteps / step.x, kSteps / step.y};
  offset_ = {shift - left * kSteps, shift - top * kSteps};
  limit_ = {(width - 1.0) * kSteps, (height - 1.0) * kSteps};

  const CellWindow window{left * step.x, top * step.y, right * step.x, bottom * step.y};
  if (reduction > 1 && blends && !reader_.HasOverviews()) return ReadAveraged(window, width, height);
  return reader_.Read(window, width, height, piece_);
}

// Four cells for each pixel take out most of the grain, at a cost that does not grow with the reduction.
HRESULT ReducedRaster::ReadAveraged(const CellWindow& window, int width, int height) {
  RETURN_IF_FAILED(reader_.Read(window, 2 * width, 2 * height, fine_));
  piece_.Reset(width, height);
  for (int y = 0; y < height; ++y) {
    const uint32_t* above = fine_.Row(2 * y);
    const uint32_t* below = fine_.Row(2 * y + 1);
    uint32_t* row = piece_.Row(y);
    for (int x = 0; x < width; ++x, above += 2, below += 2) {
      const uint64_t sum = Spread(above[0]) + Spread(above[1]) + Spread(below[0]) + Spread(below[1]);
      row[x] = Pack((sum + 2 * kEachChannel) >> 2 & 0xFF * kEachChannel);
    }
  }
  return S_OK;
}

}  // namespace zandrel
