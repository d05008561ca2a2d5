/*
 * Counts the tiles stored in a job's area, level by level and block by block. FindBlocks names the
 * blocks to look at, the store lists what is in each, and the grid then tells which of those tiles
 * the area covers. Working by blocks keeps the lists small and lets the count stop early at the
 * limit.
 */
#include "platform/tiles/storage/stored_size.h"

#include <map>

#include "platform/tiles/scheme/internal/work_area.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel::CacheUtils {
namespace {

// Up to this many blocks are tried one by one; for more, the level is asked which it has.
constexpr int64_t kMostBlocksToProbe = 1024;

HRESULT FindBlocks(const TileStore& store, const TileRange& range, int size, std::vector<TileRange>& blocks) {
  const TileRange numbers = range.InBlocks(size);
  // ListBlocks knows nothing of the range and answers for the whole level; the caller's
  // intersection cuts the surplus away.
  if (numbers.Count() > kMostBlocksToProbe) return store.ListBlocks(blocks);
  for (int row = numbers.first_row; row <= numbers.last_row; ++row) {
    for (int column = numbers.first_column; column <= numbers.last_column; ++column) {
      blocks.push_back(TileRange::BlockAt(row * size, column * size, size));
    }
  }
  return S_OK;
}

HRESULT AddCoveredTiles(const TileStore& store, const TileGrid& grid, const Geometry& area, const TileRange& range,
                        TileTotals& totals) {
  std::vector<TileEntry> entries;
  RETURN_IF_FAILED(store.List(range, entries));
  if (entries.empty()) return S_OK;
  std::map<std::pair<int, int>, int64_t> sizes;
  for (const TileEntry& entry : entries) sizes[{entry.row, entry.column}] = entry.size;
  grid.ForEachCoveredRange(area, range, [&](const TileRange& covered) {
    // Keys sort by row, then column, so this span also takes in tiles beside the covered range.
    // For rows 2 to 3 and columns 5 to 6 it includes (2, 9), which Contains() rejects.
    const auto end = sizes.upper_bound({covered.last_row, covered.last_column});
    for (auto tile = sizes.lower_bound({covered.first_row, covered.first_column}); tile != end; ++tile) {
      if (covered.Contains(tile->first.first, tile->first.second)) totals += {1, tile->second};
    }
  });
  return S_OK;
}

}  // namespace

HRESULT EstimateJobTilesSize(const FileSystemPath& tiles_folder, const CacheInfo& cache, const Envelope& extent,
                             const Geometry& area, const std::vector<double>& scales, int64_t tile_limit,
                             TileTotals& totals) {
  RETURN_IF_FAILED(CheckWorkArea(cache.tiling, extent, area));
  totals = {};
  for (const double scale : scales) {
    const LODInfo* lod = cache.tiling.FindScale(scale);
    // A scale that the cache does not have adds nothing and is no error.
    if (!lod) continue;
    const TileGrid grid(cache.tiling, *lod);
    const TileRange range = RangeOfWork(grid, extent, area);
    const TileStore store(tiles_folder / GenerateLevelSubDirName(lod->level), cache);
    std::vector<TileRange> blocks;
    RETURN_IF_FAILED(FindBlocks(store, range, cache.storage.BundleSize(), blocks));
    for (const TileRange& block : blocks) {
      RETURN_IF_FAILED(AddCoveredTiles(store, grid, area, block.Intersection(range), totals));
      // Checked after a whole block: 900 tiles plus a block of 300 end as 1200 under a limit of
      // 1000.
      if (tile_limit > 0 && totals.tiles > tile_limit) return S_OK;
    }
  }
  return S_OK;
}

}  // namespace zandrel::CacheUtils
