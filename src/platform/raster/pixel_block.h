#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/geometry/envelope.h"

namespace zandrel {

// What a map or a raster is drawn into: rows from the top, without padding. Each pixel is 0xAARRGGBB in the machine's
// byte order, its colours premultiplied by alpha. Use one block again and again, so that its memory is kept.
struct PixelBlock {
  // Takes this size, all of one colour: by default, transparent.
  void Reset(int new_width, int new_height, uint32_t fill = 0) {
    width = new_width;
    height = new_height;
    pixels.assign(static_cast<size_t>(width) * height, fill);
  }

  uint32_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
  const uint32_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
  uint32_t At(int x, int y) const { return Row(y)[x]; }

  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// E_INVALIDARG unless the extent has an area, and each side of the block from 1 to 16384 pixels.
HRESULT CheckDrawable(const Envelope& extent, int width, int height);

constexpr uint32_t PremultipliedPixel(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  const auto scaled = [alpha](uint32_t value) { return (value * alpha + 127) / 255; };
  return alpha << 24 | scaled(red) << 16 | scaled(green) << 8 | scaled(blue);
}

}  // namespace zandrel
