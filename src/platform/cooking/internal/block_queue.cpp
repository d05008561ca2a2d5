/*
 * Cuts an area into blocks of tiles only as they are asked for. The constructor enters the first
 * level and, on a resume, goes straight to the bundle of the start position. `Take` serves blocks
 * from a deque, refills it one bundle at a time and moves to the next level when the bundles run
 * out. The private methods do not lock: they run in the constructor or under the lock that `Take`
 * holds.
 */
#include "platform/cooking/internal/block_queue.h"

#include <map>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/tile_grid.h"

namespace zandrel {

int64_t TileBlock::Count() const {
  int64_t count = 0;
  for (const TileRange& part : parts) count += part.Count();
  return count;
}

BlockQueue::BlockQueue(CacheInfo cache, Geometry area, std::vector<int> levels, int block_side, CookPosition start,
                       int64_t least_blocks)
    : cache_(std::move(cache)),
      area_(std::move(area)),
      most_block_side_(block_side),
      least_blocks_(least_blocks),
      levels_(levels.begin(), levels.end()) {
  std::erase_if(levels_, [&](int level) { return level < start.level; });
  EnterLevel();
  if (levels_.empty() || levels_.front() != start.level) return;

  const int row = start.row / cache_.storage.BundleSize();
  const int column = start.column / cache_.storage.BundleSize();
  if (!bundles_.Contains(row, column)) return;
  // Bundles are numbered row by row: with 5 columns, the one 2 rows down and 3 columns across is
  // number 13.
  next_bundle_ = int64_t{row - bundles_.first_row} * bundles_.Columns() + (column - bundles_.first_column);
  CutNextBundle();
  std::erase_if(blocks_, [&](const TileBlock& block) {
    return std::pair(block.position.row, block.position.column) < std::pair(start.row, start.column);
  });
}

HRESULT BlockQueue::Take(int64_t max_tiles, ITrackCancel* cancel, TileBlock& block) {
  const std::lock_guard lock(mutex_);
  block = {};
  // A bundle may add no blocks, so the loop goes on until one does, and looks for a cancel each
  // time round.
  while (!IsCancelled(cancel)) {
    if (!blocks_.empty()) {
      block.position = blocks_.front().position;
      if (blocks_.front().Count() > max_tiles) return S_FALSE;
      block = std::move(blocks_.front());
      blocks_.pop_front();
      return S_OK;
    }
    if (levels_.empty()) return S_FALSE;
    if (next_bundle_ < bundles_.Count()) {
      CutNextBundle();
    } else {
      levels_.pop_front();
      EnterLevel();
    }
  }
  return Fail(E_ABORT, "Cooking was cancelled.");
}

bool BlockQueue::MayHaveMore() {
  const std::lock_guard lock(mutex_);
  return !blocks_.empty() || levels_.size() > 1 || (!levels_.empty() && next_bundle_ < bundles_.Count());
}

void BlockQueue::EnterLevel() {
  if (levels_.empty()) return;
  const TileGrid grid(cache_.tiling, cache_.tiling.lods[levels_.front()]);
  const TileRange tiles = grid.RangeOf(area_.Extent());
  bundles_ = tiles.InBlocks(cache_.storage.BundleSize());
  next_bundle_ = 0;
  const auto blocks = [&](int side) { return tiles.InBlocks(side).Count(); };
  // Takes the largest side that gives enough blocks, or 1. For tiles 0 to 7 each way and 4 blocks
  // wanted, side 8 gives one block and side 7 gives four, so 7 is used.
  for (block_side_ = most_block_side_; block_side_ > 1 && blocks(block_side_) < least_blocks_;) --block_side_;
}

void BlockQueue::CutNextBundle() {
  const int level = levels_.front();
  const int size = cache_.storage.BundleSize();
  const int top = (bundles_.first_row + static_cast<int>(next_bundle_ / bundles_.Columns())) * size;
  const int left = (bundles_.first_column + static_cast<int>(next_bundle_ % bundles_.Columns())) * size;
  ++next_bundle_;

  // Parts of several ranges that fall in one square join in one block. The sorted keys put the
  // blocks in row, then column order, on which resuming relies.
  std::map<std::pair<int, int>, std::vector<TileRange>> squares;
  const auto cut = [&](const TileRange& range) {
    // Squares are aligned to the bundle's corner, not to the range: with a top of 128, a side of 8
    // and a first row of 139, the loop starts at 136.
    for (int row = range.first_row - (range.first_row - top) % block_side_; row <= range.last_row; row += block_side_) {
      for (int column = range.first_column - (range.first_column - left) % block_side_; column <= range.last_column;
           column += block_side_) {
        const TileRange square{row, column, row + block_side_ - 1, column + block_side_ - 1};
        squares[{row, column}].push_back(range.Intersection(square));
      }
    }
  };
  const TileGrid grid(cache_.tiling, cache_.tiling.lods[level]);
  grid.ForEachCoveredRange(area_, TileRange::BlockAt(top, left, size), cut);
  for (auto& [corner, parts] : squares) blocks_.push_back({{level, corner.first, corner.second}, std::move(parts)});
}

}  // namespace zandrel
