#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zandrel {

// 0xAARRGGBB in the machine's byte order.
using Pixel = uint32_t;

inline constexpr Pixel kTransparentPixel = 0;
inline constexpr Pixel kWhitePixel = 0xFFFFFFFF;

constexpr Pixel MakePixel(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 255) {
  return alpha << 24 | red << 16 | green << 8 | blue;
}
constexpr uint32_t AlphaOf(Pixel pixel) { return pixel >> 24; }
constexpr uint32_t RedOf(Pixel pixel) { return pixel >> 16 & 0xFF; }
constexpr uint32_t GreenOf(Pixel pixel) { return pixel >> 8 & 0xFF; }
constexpr uint32_t BlueOf(Pixel pixel) { return pixel & 0xFF; }

// `top` painted over `bottom`. Neither is premultiplied, nor is the result.
Pixel BlendOver(Pixel top, Pixel bottom);

// A rectangle of pixels that somebody else owns, top row first.
struct PixelView {
  const Pixel* pixels = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;        // From one row to the next, in pixels.
  bool premultiplied = false;  // The colours have been multiplied by alpha, as drawing leaves them.

  const Pixel* Row(int y) const { return pixels + y * stride; }
  PixelView Window(int x, int y, int window_width, int window_height) const {
    return {Row(y) + x, window_width, window_height, stride, premultiplied};
  }
};

// A decoded tile. Its colours are not premultiplied.
struct TileImage {
  TileImage() = default;
  TileImage(int image_width, int image_height, Pixel fill = kTransparentPixel)
      : width(image_width), height(image_height), pixels(static_cast<size_t>(width) * height, fill) {}

  Pixel& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  Pixel At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  PixelView View() const { return {pixels.data(), width, height, width}; }

  bool IsOpaque() const;
  // Takes the size and the pixels of `view`, and keeps the memory that it already has.
  void Assign(const PixelView& view);

  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
};

}  // namespace zandrel
