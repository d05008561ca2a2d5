/*
 * Checks that a range of tiles can be one block, and walks the stored tiles of a range row by row
 * for a visitor, stopping at the first failure or cancel.
 */
#include "platform/tiles/transfer/internal/block_rows.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT CheckBlock(const TileRange& block) {
  // A range that sticks out of the grid is cut by the intersection and so no longer equals itself.
  const bool on_grid = !block.IsEmpty() && block.Intersection(TileRange::All()) == block;
  if (on_grid && block.Rows() <= kMaxBundleSize && block.Columns() <= kMaxBundleSize) return S_OK;
  return Fail(E_INVALIDARG, "Columns {} to {} and rows {} to {} are not a block of at most {} by {} tiles.",
              block.first_column, block.last_column, block.first_row, block.last_row, kMaxBundleSize, kMaxBundleSize);
}

HRESULT ForEachStoredRow(const TileStore& store, const TileRange& range, ITrackCancel* cancel,
                         const std::function<HRESULT(const TileRange& row, std::vector<Tile>& tiles)>& visit) {
  if (range.IsEmpty()) return S_OK;
  for (int number = range.first_row; number <= range.last_row; ++number) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The transfer of tiles was cancelled.");
    const TileRange row{number, range.first_column, number, range.last_column};
    // A fresh vector for each row, so the visitor may change or move out what it is given.
    std::vector<Tile> tiles;
    RETURN_IF_FAILED(store.Read(row, tiles));
    if (!tiles.empty()) RETURN_IF_FAILED(visit(row, tiles));
  }
  return S_OK;
}

}  // namespace zandrel
