/*
 * Tests how tiles get from one cache level to another, either copied by a CacheTileCopier or
 * converted within a folder by ConvertCacheBlock. The helpers build levels of small tiles in the
 * test folder, fill them through a TileStore and read them back as bytes or single pixels.
 * Comparing bytes shows whether a tile was carried over as it was; comparing pixels shows whether
 * clipping and merging took them from the right side.
 */
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/tile_store.h"
#include "platform/tiles/transfer/cache_converter.h"
#include "platform/tiles/transfer/cache_tile_copier.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

constexpr Pixel kRed = MakePixel(255, 0, 0);
constexpr Pixel kGreen = MakePixel(0, 255, 0);
constexpr Pixel kHalfBlue = MakePixel(0, 0, 255, 128);
constexpr TileRange kBlock{0, 0, 127, 127};

// Tiles of 16 by 16 pixels of one unit, with the origin at (0, 0), so that y is negative on the grid.
CacheLevelFolder Level(const char* name, const char* format, StorageFormat storage = StorageFormat::kCompactV2) {
  CacheInfo cache{.tiling = {.tile_width = 16, .tile_height = 16}, .image = {format, 90}, .storage = {storage}};
  cache.tiling.SetResolutions({1});
  return {TestFolder() / name, cache};
}

std::string Encoded(const TileImage& image, TileEncoding encoding = {TileEncoding::Format::kPng32}) {
  std::string bytes;
  EXPECT_OK(TileEncoder(encoding).Encode(image.View(), bytes));
  return bytes;
}
std::string Plain(Pixel colour) { return Encoded(TileImage(16, 16, colour)); }

void Put(const CacheLevelFolder& level, const std::vector<Tile>& tiles) {
  ASSERT_OK(TileStore(level.path, level.cache).Write(tiles));
}

std::vector<Tile> TilesOf(const CacheLevelFolder& level, TileRange range = kBlock) {
  std::vector<Tile> tiles;
  EXPECT_OK(TileStore(level.path, level.cache).Read(range, tiles));
  return tiles;
}

Pixel PixelAt(const CacheLevelFolder& level, int x, int y) {
  TileImage image;
  // Pixels count across the whole level: x = 20, y = 5 lies in tile row 0, column 1, at index 5 *
  // 16 + 4 = 84. A missing tile makes at(0) throw.
  EXPECT_OK(DecodeTile(TilesOf(level, TileRange::Single(y / 16, x / 16)).at(0).bytes, image));
  return image.pixels.at(y % 16 * 16 + x % 16);
}

// These are no images, so a copy succeeds only if it passes the bytes on without decoding them.
// Together they have 7 + 8 + 9 = 24 bytes.
const std::vector<Tile> kOpaqueBytes = {{0, 0, "Lerc2 a"}, {3, 127, "Lerc2 bb"}, {127, 5, "Lerc2 ccc"}};

TEST(CacheTileCopier, CarriesBytesThroughEveryStorageFormat) {
  const CacheLevelFolder levels[] = {Level("a", "LERC", StorageFormat::kCompact),
                                     Level("b", "LERC", StorageFormat::kExploded), Level("c", "LERC"),
                                     Level("d", "LERC", StorageFormat::kCompact)};
  Put(levels[0], kOpaqueBytes);
  CacheTileCopier copier;
  for (int i = 1; i < 4; ++i) {
    ASSERT_OK(copier.Copy(levels[i - 1], levels[i], {kBlock}, nullptr));
    EXPECT_THAT(TilesOf(levels[i]), UnorderedElementsAreArray(kOpaqueBytes));
    EXPECT_EQ(copier.Change(), (TileTotals{3, 24}));
  }

  ASSERT_OK(copier.Copy(levels[0], levels[3], {kBlock}, nullptr));
  EXPECT_EQ(copier.TilesCopied(), 3);
  EXPECT_EQ(copier.Change(), TileTotals{});

  const Geometry cut = Geometry::FromRing({{0, 0}, {8, 0}, {0, -8}});
  EXPECT_EQ(copier.Copy(levels[0], Level("e", "LERC"), {.block = kBlock, .clip_polygon = cut}, nullptr), E_NOTIMPL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("LERC"));
}

TEST(CacheTileCopier, ClipsPixelsOnThePolygonsEdgeOnly) {
  const CacheLevelFolder source = Level("source", "PNG32");
  // Encoded as PNG8, where Plain makes PNG32, so equal bytes below prove that a tile was not
  // encoded again.
  const std::string red = Encoded(TileImage(16, 16, kRed), {TileEncoding::Format::kPng8});
  Put(source, {{0, 0, red}, {0, 1, red}, {0, 2, red}, {1, 0, red}, {2, 0, red}});
  // The polygon spans 20 by 24 pixels: all of tile (0, 0), the first 4 columns of (0, 1) and the
  // first 8 rows of (1, 0). Tiles (0, 2) and (2, 0) lie outside, which leaves three.
  TileCopyOptions options{.block = kBlock,
                          .clip_polygon = Geometry::FromRing({{0, 0}, {20, 0}, {20, -24}, {0, -24}}),
                          .replace_existing_tiles = true};

  const CacheLevelFolder target = Level("target", "PNG32");
  Put(target, {{1, 0, Plain(kGreen)}});
  ASSERT_OK(CacheTileCopier().Copy(source, target, options, nullptr));
  ASSERT_EQ(TilesOf(target).size(), 3U);
  EXPECT_EQ(TilesOf(target)[0].bytes, red);
  EXPECT_EQ(PixelAt(target, 19, 5), kRed);
  // Outside the polygon the target's own pixel stays, even though existing tiles are to be
  // replaced: green at (5, 24), and transparent here, where the target had no tile.
  EXPECT_EQ(PixelAt(target, 20, 5), kTransparentPixel);
  EXPECT_EQ(PixelAt(target, 5, 23), kRed);
  EXPECT_EQ(PixelAt(target, 5, 24), kGreen);

  options.disable_pixel_clipping = true;
  // The extent takes in row 0 only, since it ends on the border at y = -16, and the polygon leaves
  // out column 2. The two remaining tiles come over whole.
  options.extent = {0, -16, 48, 0};
  const CacheLevelFolder whole = Level("whole", "PNG32");
  ASSERT_OK(CacheTileCopier().Copy(source, whole, options, nullptr));
  EXPECT_EQ(TilesOf(whole), (std::vector<Tile>{{0, 0, red}, {0, 1, red}}));
}

TEST(CacheTileCopier, MergesUnlessToldToReplace) {
  const CacheLevelFolder source = Level("source", "PNG32");
  const CacheLevelFolder target = Level("target", "PNG32");
  Put(source, {{0, 0, Plain(kHalfBlue)}, {0, 1, Plain(kHalfBlue)}});
  Put(target, {{0, 0, Plain(kRed)}, {0, 1, Plain(kHalfBlue)}});

  ASSERT_OK(CacheTileCopier().Copy(source, target, {kBlock}, nullptr));
  // Blue with alpha 128 over opaque red keeps 127/255 of the red, which is 127, and adds 128 of
  // blue.
  EXPECT_EQ(PixelAt(target, 0, 0), MakePixel(127, 0, 128));
  // Here both sides hold the same tile. Laid over itself it would grow more opaque than 128, so a
  // repeated copy must leave it alone.
  EXPECT_EQ(PixelAt(target, 16, 0), kHalfBlue);

  ASSERT_OK(CacheTileCopier().Copy(source, target, {.block = kBlock, .replace_existing_tiles = true}, nullptr));
  EXPECT_EQ(PixelAt(target, 0, 0), kHalfBlue);
}

TEST(CacheTileCopier, RecompressesOnlyJpegTiles) {
  TileImage noise(16, 16);
  // Noise compresses badly, so quality 10 has much to drop compared with quality 100 and the sizes
  // below differ clearly.
  for (size_t i = 0; i < noise.pixels.size(); ++i) noise.pixels[i] = 0xFF000000 | i * 2654435761U;
  const CacheLevelFolder source = Level("source", "MIXED");
  const CacheLevelFolder target = Level("target", "MIXED");
  Put(source, {{0, 0, Encoded(noise, {TileEncoding::Format::kJpeg, 100})}, {0, 1, Plain(kHalfBlue)}});

  ASSERT_OK(CacheTileCopier().Copy(source, target, {.block = kBlock, .recompress_quality = 10}, nullptr));
  EXPECT_TRUE(IsJpeg(TilesOf(target)[0].bytes));
  EXPECT_LT(TilesOf(target)[0].bytes.size(), TilesOf(source)[0].bytes.size());
  EXPECT_EQ(TilesOf(target)[1], TilesOf(source)[1]);
}

TEST(CacheTileCopier, RefusesWhatCannotBeRight) {
  const CacheLevelFolder source = Level("source", "PNG32");
  CacheLevelFolder target = Level("target", "PNG32");
  Put(source, {{0, 0, Encoded(TileImage(4, 4))}});
  Put(target, {{0, 0, Plain(kRed)}});
  CacheTileCopier copier;
  EXPECT_EQ(copier.Copy(source, target, {kBlock}, nullptr), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("4 by 4"));
  // Rows 0 to 0x7FFFFFFF are 2^31 in number, one more than a signed 32-bit integer holds.
  EXPECT_EQ(copier.Copy(source, target, {{0, 0, 0x7FFFFFFF, 0x7FFFFFFF}}, nullptr), E_INVALIDARG);
  EXPECT_EQ(copier.Copy(source, target, {{-1, 0, 5, 5}}, nullptr), E_INVALIDARG);
  EXPECT_EQ(copier.Copy(source, target, {.block = kBlock, .level = 7}, nullptr), E_INVALIDARG);
  target.cache.tiling.origin.x = 5;
  EXPECT_EQ(copier.Copy(source, target, {.block = kBlock, .replace_existing_tiles = true}, nullptr), E_INVALIDARG);
  EXPECT_EQ(PixelAt(target, 0, 0), kRed);
}

TEST(CacheConverter, ConvertsInPlaceAndCleansUpWithoutLosingATile) {
  const CacheLevelFolder exploded = Level("L00", "LERC", StorageFormat::kExploded);
  // Both levels name the same folder, so bundles and single tile files lie side by side until a
  // conversion cleans up.
  const CacheLevelFolder compact = Level("L00", "LERC", StorageFormat::kCompact);
  Put(compact, kOpaqueBytes);
  CacheConversion conversion{CacheConversion::Direction::kCompactToExploded, exploded.path, compact.path, kBlock,
                             "LERC"};
  ASSERT_OK(ConvertCacheBlock(conversion, nullptr));
  EXPECT_THAT(TilesOf(compact), UnorderedElementsAreArray(kOpaqueBytes));
  conversion.clean_up = true;
  ASSERT_OK(ConvertCacheBlock(conversion, nullptr));
  EXPECT_THAT(TilesOf(compact), IsEmpty());
  EXPECT_THAT(TilesOf(exploded), UnorderedElementsAreArray(kOpaqueBytes));

  // As if the first pass had failed for this block, and one tile had been cooked anew since.
  std::vector<Tile> expected = kOpaqueBytes;
  expected[0].bytes = "Lerc2 new";
  // Written as a bundle beside the exploded tiles, where tile (0, 0) still reads "Lerc2 a". The
  // conversion has to keep the newer bytes of the bundle and fill in the other two tiles.
  Put(Level("L00", "LERC"), {expected[0]});
  conversion.direction = CacheConversion::Direction::kExplodedToCompactV2;
  CancelTracker cancelled;
  cancelled.Cancel();
  EXPECT_EQ(ConvertCacheBlock(conversion, &cancelled), E_ABORT);
  ASSERT_OK(ConvertCacheBlock(conversion, nullptr));
  EXPECT_THAT(TilesOf(compact), UnorderedElementsAreArray(expected));
  std::vector<FileSystemPath> left;
  ASSERT_OK(compact.path.List(left));
  EXPECT_EQ(left, std::vector{compact.path / "R0000C0000.bundle"});
}

}  // namespace
}  // namespace zandrel
