/*
 * Chooses how a tile is stored and recognises stored tiles by their first bytes.
 * TileEncoder::Encode answers repeated one-colour tiles from memory and passes the others to
 * State::Encode. That copies the pixels into its own image, adjusts them there if the format
 * cannot hold their alpha, and calls the PNG or JPEG codec. Decoding needs no format name, so a
 * cache that mixes PNG and JPEG tiles can be read tile by tile.
 */
#include "platform/tiles/images/tile_codec.h"

#include <cstring>
#include <map>
#include <tuple>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/images/internal/jpeg_codec.h"
#include "platform/tiles/images/internal/palette.h"
#include "platform/tiles/images/internal/png_codec.h"

namespace zandrel {
namespace {

using Format = TileEncoding::Format;

constexpr size_t kMaxRememberedColours = 4096;
// Stands for "transparent" in a PNG24 tile. It is nearly white, for viewers that take no notice of it.
constexpr Pixel kColourKey = MakePixel(253, 253, 253);
// One step of blue away from the key, for visible pixels that would otherwise turn transparent.
constexpr Pixel kNextToColourKey = MakePixel(253, 253, 254);

HRESULT RefuseLerc() {
  return Fail(E_NOTIMPL,
              "Tiles of the format LERC cannot be created, clipped or merged. They can only be copied whole.");
}

bool HasOneColour(const PixelView& tile) {
  const Pixel* first = tile.Row(0);
  // Compares the row with itself shifted by one pixel: at width 4, pixels 0 to 2 against 1 to 3.
  // If all neighbours are equal, so is the row. The width must be at least 1, or the byte count
  // would wrap.
  if (std::memcmp(first, first + 1, (tile.width - 1) * sizeof(Pixel)) != 0) return false;
  for (int y = 1; y < tile.height; ++y) {
    if (std::memcmp(first, tile.Row(y), tile.width * sizeof(Pixel)) != 0) return false;
  }
  return true;
}

void PaintOverWhite(TileImage& image) {
  for (Pixel& pixel : image.pixels) {
    // The result is opaque because white is. Black with alpha 128 becomes the grey 127, 127, 127.
    if (AlphaOf(pixel) != 255) pixel = AlphaOf(pixel) == 0 ? kWhitePixel : BlendOver(pixel, kWhitePixel);
  }
}

void ApplyColourKey(TileImage& image) {
  for (Pixel& pixel : image.pixels) {
    if (AlphaOf(pixel) == 0) {
      pixel = kColourKey;
    } else {
      pixel = BlendOver(pixel, kWhitePixel);
      // Tested after blending, as a translucent pixel may only then reach the key's colour.
      // Afterwards the key occurs in pixels that had alpha 0 and in no others.
      if (pixel == kColourKey) pixel = kNextToColourKey;
    }
  }
}

}  // namespace

HRESULT TileEncoding::FromName(std::string_view name, int quality, TileEncoding& encoding) {
  constexpr std::pair<std::string_view, Format> kFormats[] = {
      {"PNG", Format::kPng},     {"PNG8", Format::kPng8}, {"PNG24", Format::kPng24},
      {"PNG32", Format::kPng32}, {"JPEG", Format::kJpeg}, {"MIXED", Format::kMixed},
  };
  for (const auto& [known_name, known_format] : kFormats) {
    if (!EqualsNoCase(name, known_name)) continue;
    // `encoding` is written on a match alone, so a refused name leaves it as it was. A quality of
    // 0 or 101 becomes 75.
    encoding = {known_format, quality >= 1 && quality <= 100 ? quality : kDefaultQuality};
    return S_OK;
  }
  if (EqualsNoCase(name, "LERC")) return RefuseLerc();
  return Fail(E_INVALIDARG, "'{}' is not a tile format.", name);
}

// The buffers that are kept between tiles. `image` and `indexed` are overwritten by each tile that
// is really encoded.
struct TileEncoder::State {
  HRESULT Encode(const PixelView& tile, std::string& bytes) {
    // Assign also undoes premultiplication, so the codecs get plain colours, and the caller's
    // pixels stay untouched while the copy is edited.
    image.Assign(tile);
    switch (encoding.format) {
      case Format::kPng:
        // The palette can hold alpha, so it is tried first for any tile. A tile with many colours
        // fails as soon as the 257th is met.
        if (IndexColours(image, indexed)) return png.EncodeIndexed(indexed, bytes);
        return image.IsOpaque() ? png.EncodeRgb(image, std::nullopt, bytes) : png.EncodeRgba(image, bytes);
      case Format::kPng8:
        // A failed IndexColours leaves partial indexes behind, and ReduceColours replaces all of
        // them along with the palette.
        if (!IndexColours(image, indexed)) ReduceColours(image, indexed);
        return png.EncodeIndexed(indexed, bytes);
      case Format::kPng24:
        // An opaque tile is written without a key, so its pixels of 253, 253, 253 need no change.
        if (image.IsOpaque()) return png.EncodeRgb(image, std::nullopt, bytes);
        ApplyColourKey(image);
        return png.EncodeRgb(image, kColourKey, bytes);
      case Format::kPng32:
        return png.EncodeRgba(image, bytes);
      case Format::kJpeg:
        if (!image.IsOpaque()) PaintOverWhite(image);
        return EncodeJpeg(image, encoding.quality, bytes);
      case Format::kMixed:
        return image.IsOpaque() ? EncodeJpeg(image, encoding.quality, bytes) : png.EncodeRgba(image, bytes);
    }
    return Fail(E_UNEXPECTED, "The tile format is unknown.");
  }

  TileEncoding encoding;
  PngEncoder png;
  TileImage image;
  IndexedImage indexed;
  // Keyed by colour, premultiplied flag, width and height. The flag matters because the same bits
  // can mean two colours: 0x80404040 is 0x80808080 once premultiplication is undone. The format is
  // left out, as it is fixed for each encoder.
  std::map<std::tuple<Pixel, bool, int, int>, std::string> one_colour_tiles;
};

TileEncoder::TileEncoder(TileEncoding encoding) : state_(std::make_unique<State>()) { state_->encoding = encoding; }

TileEncoder::~TileEncoder() = default;

HRESULT TileEncoder::Encode(const PixelView& tile, std::string& bytes) {
  // Must come first, since HasOneColour and the key both read the first pixel.
  if (tile.width < 1 || tile.height < 1) return Fail(E_INVALIDARG, "A tile must have at least one pixel.");
  if (!HasOneColour(tile)) return state_->Encode(tile, bytes);

  auto& remembered = state_->one_colour_tiles;
  const std::tuple key{*tile.pixels, tile.premultiplied, tile.width, tile.height};
  if (const auto found = remembered.find(key); found != remembered.end()) {
    bytes = found->second;
    return S_OK;
  }
  RETURN_IF_FAILED(state_->Encode(tile, bytes));
  // A full map is emptied and fills again, which bounds the memory without tracking use. Failed
  // tiles have returned above and are not remembered.
  if (remembered.size() == kMaxRememberedColours) remembered.clear();
  remembered.emplace(key, bytes);
  return S_OK;
}

// The image must have at least one pixel, because IndexColours reads the first one. The palette
// may come out shorter than 256.
void ReduceTo256Colours(const TileImage& image, std::vector<Pixel>& palette, std::vector<uint8_t>& indexes) {
  IndexedImage indexed;
  if (!IndexColours(image, indexed)) ReduceColours(image, indexed);
  palette = std::move(indexed.palette);
  indexes = std::move(indexed.indexes);
}

bool IsJpeg(std::string_view bytes) { return bytes.starts_with("\xFF\xD8\xFF"); }

HRESULT DecodeTile(std::string_view bytes, TileImage& image) {
  if (bytes.starts_with(kPngSignature)) return DecodePng(bytes, image);
  if (IsJpeg(bytes)) return DecodeJpeg(bytes, image);
  // These signatures get an answer of their own, so that a caller can tell an unsupported tile
  // from a damaged one. Empty input matches nothing and ends in E_INVALIDARG.
  if (bytes.starts_with("CntZImage") || bytes.starts_with("Lerc2")) return RefuseLerc();
  return Fail(E_INVALIDARG, "The tile is neither a PNG nor a JPEG image.");
}

}  // namespace zandrel
