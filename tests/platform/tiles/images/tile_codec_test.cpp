/*
 * Encodes small images in each named format, decodes the bytes again and compares pixels, allowing
 * a difference only where the format loses detail. The helpers Encode and Decode report a failure
 * without stopping the test, and ColourTypeOf reads from the bytes which kind of file the encoder
 * chose.
 */
#include "platform/tiles/images/tile_codec.h"

#include <cstdlib>

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr Pixel kRed = MakePixel(255, 0, 0);
constexpr Pixel kHalfBlue = MakePixel(0, 0, 255, 128);
enum PngColourType { kNotPng = -1, kRgb = 2, kPalette = 3, kRgba = 6 };

std::string Encode(const char* format, const PixelView& tile) {
  TileEncoding encoding;
  EXPECT_OK(TileEncoding::FromName(format, 95, encoding));
  std::string bytes;
  EXPECT_OK(TileEncoder(encoding).Encode(tile, bytes));
  return bytes;
}

TileImage Decode(const std::string& bytes) {
  TileImage image;
  EXPECT_OK(DecodeTile(bytes, image));
  return image;
}

// In a PNG the colour type is byte 25: 8 bytes of signature, 8 of chunk length and type, 8 of
// width and height, and 1 of bit depth come before it.
int ColourTypeOf(const std::string& bytes) { return IsJpeg(bytes) ? int{kNotPng} : int{bytes.at(25)}; }

// The largest difference in any one of the four 8-bit channels, alpha included.
int Distance(Pixel a, Pixel b) {
  int largest = 0;
  for (const int shift : {0, 8, 16, 24}) {
    largest = std::max(largest, std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)));
  }
  return largest;
}

// Its 63 x 40 pixels have 2520 different colours, too many for a palette of 256, and the channels
// stay below 255: red ends at 186, green at 117.
TileImage Gradient(uint32_t alpha) {
  TileImage image(63, 40);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) image.At(x, y) = MakePixel(x * 3, y * 3, 90, alpha);
  }
  return image;
}

TEST(TileCodec, EachFormatTreatsTransparencyInItsOwnWay) {
  TileImage stripes(96, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) stripes.At(x, y) = x < 32 ? kRed : kHalfBlue;
  }
  // Half blue laid over white: red and green become 255 - 128 = 127, and blue stays 255.
  const Pixel pale_blue = MakePixel(127, 127, 255);
  const struct {
    const char* format;
    int colour_type;
    Pixel half_blue;
    uint32_t clear_alpha;
  } cases[] = {
      {"png", kPalette, kHalfBlue, 0}, {"PNG8", kPalette, kHalfBlue, 0},  {"PNG24", kRgb, pale_blue, 0},
      {"PNG32", kRgba, kHalfBlue, 0},  {"JPEG", kNotPng, pale_blue, 255}, {"MIXED", kRgba, kHalfBlue, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string bytes = Encode(c.format, stripes.View());
    EXPECT_EQ(ColourTypeOf(bytes), c.colour_type);
    const TileImage image = Decode(bytes);
    // The samples lie in the middle of stripes 32 pixels wide, away from the edges that JPEG
    // blurs. The third stripe is never painted and stands for clear pixels.
    const int tolerance = IsJpeg(bytes) ? 3 : 0;
    EXPECT_LE(Distance(image.At(16, 16), kRed), tolerance);
    EXPECT_LE(Distance(image.At(48, 16), c.half_blue), tolerance);
    EXPECT_EQ(AlphaOf(image.At(80, 16)), c.clear_alpha);
  }
}

TEST(TileCodec, KeepsImageryAsCloselyAsTheFormatAllows) {
  // "PNG" follows the content, dropping the alpha channel when the image is opaque, while "PNG32"
  // keeps it regardless. "MIXED" turns to JPEG for an opaque image.
  const struct {
    const char* format;
    uint32_t alpha;
    int colour_type;
    int tolerance;
  } cases[] = {
      {"PNG", 255, kRgb, 0},    {"PNG", 200, kRgba, 0},     {"PNG24", 255, kRgb, 0},
      {"PNG32", 255, kRgba, 0}, {"PNG8", 200, kPalette, 9}, {"MIXED", 255, kNotPng, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const TileImage original = Gradient(c.alpha);
    const std::string bytes = Encode(c.format, original.View());
    EXPECT_EQ(ColourTypeOf(bytes), c.colour_type);
    const TileImage image = Decode(bytes);
    ASSERT_EQ(image.pixels.size(), original.pixels.size());
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      ASSERT_LE(Distance(image.pixels[i], original.pixels[i]), c.tolerance) << i;
    }
  }
}

TEST(TileCodec, ReducingColoursKeepsFlatAreasAndHolesExact) {
  TileImage original = Gradient(255);
  // Not a colour of the gradient, whose red and green are multiples of 3 and whose blue is 90, but
  // close to several of them, so merging it with its neighbours would shift it.
  const Pixel flat = MakePixel(61, 62, 91);
  std::fill_n(original.pixels.begin(), 100, flat);
  original.pixels.back() = kTransparentPixel;
  const TileImage image = Decode(Encode("PNG8", original.View()));
  EXPECT_EQ(image.pixels.front(), flat);
  EXPECT_EQ(image.pixels.back(), kTransparentPixel);
}

TEST(TileCodec, APixelOfTheKeyColourStaysOpaque) {
  // The second pixel stays clear, so the tile needs a way to mark transparency; only the alpha of
  // the first is checked, as its colour may move.
  TileImage original(2, 1);
  original.At(0, 0) = MakePixel(253, 253, 253);
  EXPECT_EQ(AlphaOf(Decode(Encode("PNG24", original.View())).At(0, 0)), 255U);
}

TEST(TileCodec, TellsWindowsOfOneColourFromThoseThatDifferInTheirLastPixel) {
  // Premultiplied half blue: 255 * 128 / 255 = 128. Decoding has to give back the full 255.
  TileImage block(12, 4, MakePixel(0, 0, 128, 128));
  block.At(7, 3) = kRed;
  PixelView view = block.View();
  view.premultiplied = true;
  TileEncoder encoder({TileEncoding::Format::kPng32});
  // One encoder serves all three windows, so nothing kept from a plain window may stand in for the
  // middle one, which differs only at (7, 3), its last pixel.
  for (const auto& [x, last] : {std::pair{0, kHalfBlue}, {4, kRed}, {8, kHalfBlue}}) {
    std::string bytes;
    ASSERT_OK(encoder.Encode(view.Window(x, 0, 4, 4), bytes));
    EXPECT_EQ(Decode(bytes).At(0, 0), kHalfBlue);
    EXPECT_EQ(Decode(bytes).At(3, 3), last);
  }
}

TEST(TileCodec, RefusesLercAndDamagedTiles) {
  TileEncoding encoding;
  TileImage image;
  EXPECT_EQ(TileEncoding::FromName("lerc", 0, encoding), E_NOTIMPL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("LERC"));
  EXPECT_EQ(TileEncoding::FromName("GIF", 0, encoding), E_INVALIDARG);
  EXPECT_EQ(DecodeTile("Lerc2 ....", image), E_NOTIMPL);
  EXPECT_EQ(DecodeTile("", image), E_INVALIDARG);
  for (const char* format : {"PNG32", "JPEG"}) {
    const std::string bytes = Encode(format, Gradient(255).View());
    // Twelve bytes hold the PNG signature but no complete header. The longer cut keeps the start
    // whole and loses the end, and must fail too rather than give part of an image.
    EXPECT_EQ(DecodeTile(bytes.substr(0, 12), image), E_INVALIDARG) << format;
    EXPECT_EQ(DecodeTile(bytes.substr(0, bytes.size() - 60), image), E_INVALIDARG) << format;
  }
}

}  // namespace
}  // namespace zandrel
