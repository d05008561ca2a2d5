/*
 * Has a crew of threads draw a small cache in which one block fails, and checks what is left
 * behind. The queue hands out blocks, the crew draws them through a source and its copies, and the
 * writer stores tiles and records counts and errors in variables of the test. Although blocks
 * finish out of order, the result must look as if they had been drawn one by one up to the failing
 * one.
 */
#include "platform/cooking/internal/drawing_crew.h"

#include <chrono>
#include <thread>

#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr int kTileSide = 32;
// The side of a block on the ground: 4 tiles of 32 pixels at 62.5 m make 8,000 m, so 40,000 m hold
// 5 blocks each way.
constexpr double kBlockMetres = 4 * kTileSide * 62.5;

// Paints each block grey, but for the eighth, which it cannot draw. The caller's own source takes its time over the
// first block, so that its copies on other threads draw those after it, the eighth among them.
class SlowFirstSource final : public BlockSource {
 public:
  explicit SlowFirstSource(bool is_copy) : is_copy_(is_copy) {}

  // Each copy is marked as one, which exempts it from the delay in Draw.
  HRESULT Copy(std::unique_ptr<BlockSource>& copy) const override {
    copy = std::make_unique<SlowFirstSource>(true);
    return S_OK;
  }
  Envelope FullExtent() const override { return {}; }
  HRESULT FindLayer(std::string_view, const Layer*&) const override { return E_FAIL; }

  HRESULT Draw(const DrawRequest& request, PixelBlock& block, std::vector<CookingError>&) override {
    // std::exchange clears the flag as it reads it, so the delay happens once; a copy stops at the
    // first test and leaves its flag alone.
    if (!is_copy_ && std::exchange(first_, false)) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Rows count down from the top at 40,000 m, and the 0.5 rounds to the nearest whole number. A
    // top edge at 32,000 gives row 1 and a left edge at 16,000 gives column 2: block 1 * 5 + 2 = 7
    // counting from zero, the eighth.
    const int row = static_cast<int>((40000 - request.extent.ymax) / kBlockMetres + 0.5);
    const int column = static_cast<int>(request.extent.xmin / kBlockMetres + 0.5);
    if (row == 1 && column == 2) return Fail(E_FAIL, "The block in row {}, column {} cannot be drawn.", row, column);
    block.Reset(request.width, request.height, MakePixel(128, 128, 128));
    return S_OK;
  }

 private:
  const bool is_copy_;
  bool first_ = true;
};

// 20 by 20 tiles in one bundle, drawn in 25 blocks of 4 by 4.
TEST(DrawingCrew, StoresTheBlocksBeforeAFailureAndNoneAfterItAndTellsTheCallerWhy) {
  CacheInfo cache;
  cache.tiling = {SpatialReference::WebMercator(), {0, 40000}, kTileSide, kTileSide};
  cache.tiling.SetResolutions({62.5});
  cache.image.format = "PNG32";
  cache.storage.packet_size = 128;
  const FileSystemPath layers = TestFolder() / "cache/_alllayers";
  ASSERT_OK(WriteCacheSchema(TestFolder() / "cache", cache));
  TileEncoding encoding;
  ASSERT_OK(TileEncoding::FromName("PNG32", 0, encoding));

  const BlockJob job{.cache = cache,
                     .mirror = nullptr,
                     .layer_folder = layers,
                     .layer_id = kNoLayerId,
                     .mode = CookMode::kAllTiles,
                     .encoding = encoding,
                     .cancel = nullptr};
  BlockQueue queue(cache, Geometry::FromEnvelope({0, 0, 40000, 40000, SpatialReference::WebMercator()}), {0}, 4, {});
  int64_t tile_count = 0;
  TileTotals change;
  std::vector<CookingError> errors;
  BlockWriter writer(job, {tile_count, change, errors});
  SlowFirstSource source(false);
  CookPosition stop;

  // The temporary lender lives until the end of the whole expression, and so outlasts Run.
  const HRESULT hr = DrawingCrew(job, queue, writer, *MakeCoreCount(4)).Run(source, stop);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("row 1, column 2 cannot be drawn"));
  // Flushing first puts into the store whatever the writer still holds, before the tiles are
  // measured.
  ASSERT_OK(writer.Flush());
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0].description, HasSubstr("row 1, column 2"));
  // Row 4, column 8 is the first tile of the failing block: block row 1 and block column 2, each
  // times 4.
  EXPECT_EQ(stop, (CookPosition{0, 4, 8}));
  // The five blocks of the first row and two of the second.
  TileTotals stored;
  ASSERT_OK(TileStore(layers / "L00", cache).Measure({0, 0, 19, 19}, stored));
  EXPECT_EQ(stored.tiles, 5 * 16 + 2 * 16);
  EXPECT_EQ(tile_count, stored.tiles);
  std::string bytes;
  // Tile (7, 7) is the last of the block just before the failing one, and (4, 8) the first of the
  // failing one. A tile that was not stored gives S_FALSE, not an error.
  EXPECT_EQ(TileStore(layers / "L00", cache).Read(7, 7, bytes), S_OK);
  EXPECT_EQ(TileStore(layers / "L00", cache).Read(4, 8, bytes), S_FALSE);
}

}  // namespace
}  // namespace zandrel
