/*
 * Turns blocks of tile positions into encoded tiles and stores them, or deletes what is stored
 * there. Drawing chooses the tiles to make, draws one picture that spans them, then cuts out and
 * encodes each tile. Storing adds them to a batch that belongs to one level and is flushed before
 * another level begins. The caller must flush once more after the last block, since the batch may
 * still hold tiles back.
 */
#include "platform/cooking/internal/block_writer.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

// `tiles` must not be empty, or end iterators would be dereferenced; `Draw` checks this before it
// calls `DrawTiles`.
TileRange BoundsOf(const std::vector<Tile>& tiles) {
  const auto [top, bottom] = std::ranges::minmax_element(tiles, {}, &Tile::row);
  const auto [left, right] = std::ranges::minmax_element(tiles, {}, &Tile::column);
  return {top->row, left->column, bottom->row, right->column};
}

}  // namespace

FileSystemPath BlockJob::LevelFolder(int level) const {
  return layer_folder / CacheUtils::GenerateLevelSubDirName(cache.tiling.lods[level].level);
}

void BlockDrawer::Draw(const TileBlock& block, DrawnBlock& drawn) {
  drawn.position = block.position;
  drawn.hr = ChooseTiles(block, drawn.tiles);
  // A block whose tiles are all stored already succeeds here without drawing anything.
  if (SUCCEEDED(drawn.hr) && !drawn.tiles.empty()) {
    drawn.hr = DrawTiles(job_.cache.tiling.lods[block.position.level], drawn);
  }
  if (FAILED(drawn.hr)) {
    drawn.failure = GetErrorInfo();
    // Encoding may fail partway, so the tiles that did get their bytes are dropped with the rest.
    drawn.tiles.clear();
  }
}

HRESULT BlockDrawer::ChooseTiles(const TileBlock& block, std::vector<Tile>& tiles) const {
  std::optional<TileStore> store;
  // In the other modes there is no store to list, `stored` stays empty and every tile of the block
  // is chosen.
  if (job_.mode == CookMode::kMissingTiles) store.emplace(job_.LevelFolder(block.position.level), job_.cache);
  for (const TileRange& part : block.parts) {
    std::vector<TileEntry> stored;
    if (store) RETURN_IF_FAILED(store->List(part, stored));
    for (int row = part.first_row; row <= part.last_row; ++row) {
      for (int column = part.first_column; column <= part.last_column; ++column) {
        const auto is_here = [&](const TileEntry& entry) { return entry.row == row && entry.column == column; };
        if (std::ranges::none_of(stored, is_here)) tiles.push_back({row, column});
      }
    }
  }
  return S_OK;
}

HRESULT BlockDrawer::DrawTiles(const LODInfo& lod, DrawnBlock& drawn) {
  const TileCacheInfo& tiling = job_.cache.tiling;
  // The picture spans the chosen tiles, not the whole block. With tiles of 256 pixels a side, (4,
  // 10) and (6, 11) need 2 columns by 3 rows, or 512 by 768 pixels, and the second is cut out at x
  // 256, y 512.
  const TileRange range = BoundsOf(drawn.tiles);
  const DrawRequest request{.extent = TileGrid(tiling, lod).ExtentOf(range),
                            .width = range.Columns() * tiling.tile_width,
                            .height = range.Rows() * tiling.tile_height,
                            .scale = lod.scale,
                            .dpi = static_cast<double>(tiling.dpi),
                            .antialiasing = job_.cache.image.antialiasing,
                            .layer_id = job_.layer_id,
                            .cancel = job_.cancel};
  const HRESULT hr = source_.Draw(request, pixels_, drawn.errors);
  // A cancel is not recorded as an error, and a general description is added only when the source
  // has named no cause.
  if (FAILED(hr) && hr != E_ABORT && drawn.errors.empty()) {
    drawn.errors.push_back({CookingError::Kind::kDrawing, DescribeFailure(hr)});
  }
  RETURN_IF_FAILED(hr);

  const PixelView view{pixels_.pixels.data(), pixels_.width, pixels_.height, pixels_.width, true};
  for (Tile& tile : drawn.tiles) {
    const int x = (tile.column - range.first_column) * tiling.tile_width;
    const int y = (tile.row - range.first_row) * tiling.tile_height;
    RETURN_IF_FAILED(encoder_.Encode(view.Window(x, y, tiling.tile_width, tiling.tile_height), tile.bytes));
  }
  return S_OK;
}

HRESULT BlockWriter::Fetch(const TileBlock& block) {
  if (!job_.mirror) return S_OK;
  const FileSystemPath level_folder = job_.LevelFolder(block.position.level);
  for (const TileRange& part : block.parts) RETURN_IF_FAILED(job_.mirror->FetchTiles(level_folder, job_.cache, part));
  return S_OK;
}

HRESULT BlockWriter::Process(const TileBlock& block, BlockDrawer& drawer) {
  RETURN_IF_FAILED(Fetch(block));
  if (job_.mode == CookMode::kDeleteTiles) return Delete(block);
  DrawnBlock drawn;
  drawer.Draw(block, drawn);
  return Store(drawn);
}

HRESULT BlockWriter::Store(DrawnBlock& drawn) {
  // Errors are moved before the result is checked, so that those of a failed block reach the
  // outcome too.
  std::ranges::move(drawn.errors, std::back_inserter(outcome_.errors));
  RETURN_IF_FAILED(drawn.hr);
  RETURN_IF_FAILED(EnterLevel(drawn.position.level));
  for (Tile& tile : drawn.tiles) {
    RETURN_IF_FAILED(batch_->Add(std::move(tile)));
    ++outcome_.tile_count;
  }
  return S_OK;
}

HRESULT BlockWriter::EnterLevel(int level) {
  const LODInfo* lod = &job_.cache.tiling.lods[level];
  // Levels are told apart by their address in the job's cache, and the null at the start makes the
  // first block open a batch.
  if (lod == lod_) return S_OK;
  // Replacing the batch destroys it, so its held tiles must be stored first. If that fails, the
  // old level stays current.
  RETURN_IF_FAILED(Flush());
  lod_ = lod;
  batch_.emplace(TileStore(job_.LevelFolder(level), job_.cache), &outcome_.change);
  return S_OK;
}

HRESULT BlockWriter::Delete(const TileBlock& block) {
  RETURN_IF_FAILED(EnterLevel(block.position.level));
  for (const TileRange& part : block.parts) {
    const int64_t before = outcome_.change.tiles;
    RETURN_IF_FAILED(batch_->Store().Delete(part, &outcome_.change));
    // Deleting lowers the change in tiles, so the drop is what was deleted: from 0 to -4 counts as
    // 4.
    outcome_.tile_count += before - outcome_.change.tiles;
  }
  return S_OK;
}

}  // namespace zandrel
