#pragma once

#include <algorithm>

#include "platform/geometry/envelope.h"
#include "platform/raster/internal/color_reader.h"

namespace zandrel {

// A piece of a raster in memory, reduced by a power of two. All pieces of one reduction lie on the same grid, so a
// position has the same colour whichever piece it is looked up in.
class ReducedRaster {
 public:
  ReducedRaster(ColorReader& reader, int raster_width, int raster_height)
      : reader_(reader), raster_size_{static_cast<double>(raster_width), static_cast<double>(raster_height)} {}

  // Reads what is needed to look up the positions inside `cells`, as coarsely as `cells_per_pixel` allows. S_FALSE when
  // they all lie outside the raster.
  HRESULT Load(const Envelope& cells, double cells_per_pixel);

  // The colour at a position given in cells: a blend of the four nearest pixels, and transparent outside the raster.
  uint32_t ColorAt(Point cell) const {
    if (!(cell.x >= 0 && cell.x < raster_size_.x && cell.y >= 0 && cell.y < raster_size_.y)) return 0;
    const auto x = static_cast<uint32_t>(std::clamp(cell.x * scale_.x + offset_.x, 0.0, limit_.x));
    const auto y = static_cast<uint32_t>(std::clamp(cell.y * scale_.y + offset_.y, 0.0, limit_.y));
    const uint32_t* above = piece_.Row(static_cast<int>(y / kSteps)) + x / kSteps;
    const uint32_t right_weight = x & weight_mask_;
    const uint32_t below_weight = y & weight_mask_;
    if ((right_weight | below_weight) == 0) return *above;

    // A neighbour without weight may lie past the edge of the piece.
    const uint32_t* below = below_weight ? above + piece_.width : above;
    const int right = right_weight ? 1 : 0;
    return Pack(Blend(Blend(Spread(above[0]), Spread(above[right]), right_weight),
                      Blend(Spread(below[0]), Spread(below[right]), right_weight), below_weight));
  }

 private:
  static constexpr uint32_t kSteps = 256;  // Of position, from one pixel to the next.
  static constexpr uint64_t kEachChannel = 0x0001000100010001;

  // Gives each channel 16 bits, so that one multiplication serves all four.
  static uint64_t Spread(uint32_t pixel) { return (pixel | uint64_t{pixel} << 24) & 0xFF * kEachChannel; }
  static uint32_t Pack(uint64_t channels) { return static_cast<uint32_t>(channels | channels >> 24); }
  static uint64_t Blend(uint64_t a, uint64_t b, uint32_t weight) {
    return (a * (kSteps - weight) + b * weight + kSteps / 2 * kEachChannel) >> 8 & 0xFF * kEachChannel;
  }

  HRESULT ReadAveraged(const CellWindow& window, int width, int height);

  ColorReader& reader_;
  Point raster_size_;
  PixelBlock piece_;
  PixelBlock fine_;
  Point scale_;  // These three lead from cells to steps on the piece.
  Point offset_;
  Point limit_;
  uint32_t weight_mask_ = 0;
};

}  // namespace zandrel
