#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/tiles/images/internal/palette.h"

struct libdeflate_compressor;

namespace zandrel {

inline constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// Frames PNG files around libdeflate. Against libpng at its defaults this takes a sixth of the time for drawn tiles and
// a tenth or less for imagery, for files that are at most 5% larger. libpng cannot be given another compressor.
class PngEncoder {
 public:
  PngEncoder();

  HRESULT EncodeIndexed(const IndexedImage& image, std::string& bytes);
  HRESULT EncodeRgb(const TileImage& image, std::optional<Pixel> transparent_colour, std::string& bytes);
  HRESULT EncodeRgba(const TileImage& image, std::string& bytes);

 private:
  template <int Channels>
  void PackRows(const TileImage& image);
  HRESULT AppendRowsAndEnd(std::string& bytes);

  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor_;
  std::vector<uint8_t> rows_;  // Each after its filter byte.
  // Left unfilled: the compressor writes only a little of its bound, and the rest is never touched, which for a whole
  // page at 300 dpi is some 70 MB.
  std::unique_ptr<char[]> compressed_;
  size_t compressed_capacity_ = 0;
};

HRESULT DecodePng(std::string_view bytes, TileImage& image);

}  // namespace zandrel
