#include "platform/cooking/internal/block_writer.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

TileRange BoundsOf(const std::vector<Tile>& tiles) {
  const auto [top, bottom] = std::ranges::minmax_element(tiles, {}, &Tile::row);
  const auto [left, right] = std::ranges::minmax_element(tiles, {}, &Tile::column);
  return {top->row, left->column, bottom->row, right->column};
}

}  // namespace

HRESULT BlockWriter::Process(const TileBlock& block) {
  RETURN_IF_FAILED(EnterLevel(block.position.level));
  if (job_.mirror) {
    for (const TileRange& part : block.parts) {
      RETURN_IF_FAILED(job_.mirror->FetchTiles(level_folder_, job_.cache, part));
    }
  }
  if (job_.mode == CookMode::kDeleteTiles) return Delete(block);

  std::vector<Tile> tiles;
  RETURN_IF_FAILED(ChooseTiles(block, tiles));
  if (tiles.empty()) return S_OK;
  const TileRange range = BoundsOf(tiles);
  RETURN_IF_FAILED(Draw(range));

  const int width = job_.cache.tiling.tile_width;
  const int height = job_.cache.tiling.tile_height;
  const PixelView drawn{pixels_.pixels.data(), pixels_.width, pixels_.height, pixels_.width, true};
  for (Tile& tile : tiles) {
    const int x = (tile.column - range.first_column) * width;
    const int y = (tile.row - range.first_row) * height;
    RETURN_IF_FAILED(encoder_.Encode(drawn.Window(x, y, width, height), tile.bytes));
    RETURN_IF_FAILED(batch_->Add(std::move(tile)));
    ++outcome_.tile_count;
  }
  return S_OK;
}

HRESULT BlockWriter::EnterLevel(int level) {
  const LODInfo* lod = &job_.cache.tiling.lods[level];
  if (lod == lod_) return S_OK;
  RETURN_IF_FAILED(Flush());
  lod_ = lod;
  level_folder_ = job_.layer_folder / CacheUtils::GenerateLevelSubDirName(lod->level);
  batch_.emplace(TileStore(level_folder_, job_.cache), &outcome_.change);
  return S_OK;
}

HRESULT BlockWriter::Delete(const TileBlock& block) {
  for (const TileRange& part : block.parts) {
    const int64_t before = outcome_.change.tiles;
    RETURN_IF_FAILED(batch_->Store().Delete(part, &outcome_.change));
    outcome_.tile_count += before - outcome_.change.tiles;
  }
  return S_OK;
}

HRESULT BlockWriter::ChooseTiles(const TileBlock& block, std::vector<Tile>& tiles) const {
  for (const TileRange& part : block.parts) {
    std::vector<TileEntry> stored;
    if (job_.mode == CookMode::kMissingTiles) RETURN_IF_FAILED(batch_->Store().List(part, stored));
    for (int row = part.first_row; row <= part.last_row; ++row) {
      for (int column = part.first_column; column <= part.last_column; ++column) {
        const auto is_here = [&](const TileEntry& entry) { return entry.row == row && entry.column == column; };
        if (std::ranges::none_of(stored, is_here)) tiles.push_back({row, column});
      }
    }
  }
  return S_OK;
}

HRESULT BlockWriter::Draw(const TileRange& range) {
  const TileCacheInfo& tiling = job_.cache.tiling;
  const DrawRequest request{.extent = TileGrid(tiling, *lod_).ExtentOf(range),
                            .width = range.Columns() * tiling.tile_width,
                            .height = range.Rows() * tiling.tile_height,
                            .scale = lod_->scale,
                            .dpi = static_cast<double>(tiling.dpi),
                            .antialiasing = job_.cache.image.antialiasing,
                            .layer_id = job_.layer_id,
                            .cancel = job_.cancel};
  const HRESULT hr = job_.source.Draw(request, pixels_, outcome_.errors);
  if (FAILED(hr) && hr != E_ABORT && outcome_.errors.empty()) {
    outcome_.errors.push_back({CookingError::Kind::kDrawing, DescribeFailure(hr)});
  }
  return hr;
}

}  // namespace zandrel
