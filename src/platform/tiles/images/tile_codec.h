#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/tiles/images/tile_image.h"

namespace zandrel {

// How the pixels of a cache's tiles are stored.
struct TileEncoding {
  enum class Format {
    kPng,    // Lossless, in the fewest bits that hold the tile: a palette, RGB or RGBA.
    kPng8,   // A palette with alpha. A tile of more than 256 colours is reduced to that many.
    kPng24,  // RGB. A pixel is wholly transparent, or else opaque over white.
    kPng32,  // RGBA.
    kJpeg,   // Opaque over white.
    kMixed,  // JPEG for an opaque tile, RGBA PNG for any other.
  };
  static constexpr int kDefaultQuality = 75;

  // `name` is a cache's tile format, such as "PNG32", in any case. A quality outside 1 to 100 stands for the default.
  // E_NOTIMPL for LERC, E_INVALIDARG for an unknown name.
  static HRESULT FromName(std::string_view name, int quality, TileEncoding& encoding);

  Format format = Format::kPng;
  int quality = kDefaultQuality;  // Of JPEG tiles.
};

// Encodes tile after tile. It keeps its buffers, and the bytes of the one-colour tiles it has seen, so each thread
// needs its own.
class TileEncoder {
 public:
  explicit TileEncoder(TileEncoding encoding);
  ~TileEncoder();

  HRESULT Encode(const PixelView& tile, std::string& bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

bool IsJpeg(std::string_view bytes);

// The image in at most 256 colours, by the same median cut as PNG8 tiles: the palette, and for each pixel, row by row,
// the index of its colour in it. An image of few colours keeps them exactly.
void ReduceTo256Colours(const TileImage& image, std::vector<Pixel>& palette, std::vector<uint8_t>& indexes);

// Reads a PNG or JPEG tile, whichever the bytes are. E_NOTIMPL for LERC, E_INVALIDARG for anything else or damaged.
HRESULT DecodeTile(std::string_view bytes, TileImage& image);

}  // namespace zandrel
