/*
 * Blends pixels and copies views into tiles whose colours are not premultiplied. Assign copies row
 * by row and converts only rows that are premultiplied and not wholly opaque.
 */
#include "platform/tiles/images/tile_image.h"

#include <algorithm>
#include <cstring>

namespace zandrel {
namespace {

// The bits that all the pixels have.
Pixel CommonBits(const Pixel* pixels, size_t count) {
  // Starts with all bits set, so the alpha of the result is 255 only if every pixel's is. No
  // pixels at all count as opaque.
  Pixel common = kWhitePixel;
#pragma omp simd reduction(& : common)
  for (size_t i = 0; i < count; ++i) common &= pixels[i];
  return common;
}

Pixel Unpremultiply(Pixel pixel) {
  const uint32_t alpha = AlphaOf(pixel);
  // Rounds to nearest: 64 at alpha 128 gives 16384 / 128 = 128. The limit catches colours larger
  // than their alpha. Alpha must not be 0.
  const auto restore = [alpha](uint32_t value) { return std::min(255U, (value * 255 + alpha / 2) / alpha); };
  return MakePixel(restore(RedOf(pixel)), restore(GreenOf(pixel)), restore(BlueOf(pixel)), alpha);
}

void UnpremultiplyRow(Pixel* row, int width) {
  Pixel from = kTransparentPixel;
  Pixel to = kTransparentPixel;
  for (int x = 0; x < width; ++x) {
    // Runs of equal pixels reuse the last result, which saves the divisions.
    if (row[x] != from) {
      from = row[x];
      to = AlphaOf(from) == 0 || AlphaOf(from) == 255 ? from : Unpremultiply(from);
    }
    row[x] = to;
  }
}

}  // namespace

Pixel BlendOver(Pixel top, Pixel bottom) {
  // Past this line the bottom has some weight, so `total` is never 0.
  if (AlphaOf(top) == 255 || AlphaOf(bottom) == 0) return top;
  const uint32_t top_weight = AlphaOf(top) * 255;
  const uint32_t bottom_weight = AlphaOf(bottom) * (255 - AlphaOf(top));
  const uint32_t total = top_weight + bottom_weight;
  const auto mix = [&](uint32_t a, uint32_t b) { return (a * top_weight + b * bottom_weight + total / 2) / total; };
  return MakePixel(mix(RedOf(top), RedOf(bottom)), mix(GreenOf(top), GreenOf(bottom)), mix(BlueOf(top), BlueOf(bottom)),
                   (total + 127) / 255);
}

bool TileImage::IsOpaque() const { return AlphaOf(CommonBits(pixels.data(), pixels.size())) == 255; }

void TileImage::Assign(const PixelView& view) {
  width = view.width;
  height = view.height;
  pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    Pixel* row = &At(0, y);
    std::memcpy(row, view.Row(y), width * sizeof(Pixel));
    if (view.premultiplied && AlphaOf(CommonBits(row, width)) != 255) UnpremultiplyRow(row, width);
  }
}

}  // namespace zandrel
