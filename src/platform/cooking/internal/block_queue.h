#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/cooking/cook_request.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// Tiles that are drawn together. They lie in one bundle.
struct TileBlock {
  CookPosition position;         // Of the square that the block was cut from.
  std::vector<TileRange> parts;  // What the area covers of that square.

  int64_t Count() const;
};

// Hands out the blocks of an area, to any number of threads: level by level, bundle by bundle, and within a bundle row
// by row. Only one bundle's blocks are in memory at a time.
class BlockQueue {
 public:
  // `area` is in the cache's spatial reference, and `levels` are ascending positions in its scheme. Blocks before
  // `start` are left out, unless that says "done". Blocks have at most `block_side` tiles along each side, and fewer
  // at a level whose tiles would otherwise make fewer than `least_blocks` of them.
  BlockQueue(CacheInfo cache, Geometry area, std::vector<int> levels, int block_side, CookPosition start,
             int64_t least_blocks = 0);

  // S_OK with the next block. S_FALSE when there is none, or when it has more than `max_tiles` tiles and so stays in
  // the queue; `block.position` tells which. E_ABORT on a cancel.
  HRESULT Take(int64_t max_tiles, ITrackCancel* cancel, TileBlock& block);
  // Whether a block may be left after those taken so far: false once the last level has no more bundles to cut.
  bool MayHaveMore();

 private:
  void EnterLevel();
  void CutNextBundle();

  const CacheInfo cache_;
  const Geometry area_;
  const int most_block_side_;
  const int64_t least_blocks_;

  std::mutex mutex_;
  std::deque<int> levels_;  // The first is the current one.
  TileRange bundles_;       // Of the current level, by their numbers.
  int block_side_ = 1;      // Of the current level.
  int64_t next_bundle_ = 0;
  std::deque<TileBlock> blocks_;
};

}  // namespace zandrel
