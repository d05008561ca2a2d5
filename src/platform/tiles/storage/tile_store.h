#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// The tiles of one level folder, in any storage format. The object holds nothing open, and any number of threads and
// processes may read and write one folder at once. If a writer is killed or the disk fills, each tile is left as it
// was or as it was to become. A missing folder holds no tiles; a damaged bundle is a failure.
//
// Both kinds of bundle are read and updated whichever compact format is given; it decides the kind of new ones.
class TileStore {
 public:
  TileStore(const FileSystemPath& level_folder, CacheStorageInfo storage, std::string tile_format);
  TileStore(const FileSystemPath& level_folder, const CacheInfo& cache)
      : TileStore(level_folder, cache.storage, cache.image.format) {}

  // S_FALSE, and no bytes, when there is no such tile.
  HRESULT Read(int row, int column, std::string& bytes) const;
  // The tiles that exist in a range; within a bundle they come row by row.
  HRESULT Read(const TileRange& range, std::vector<Tile>& tiles) const;
  HRESULT List(const TileRange& range, std::vector<TileEntry>& entries) const;
  HRESULT Measure(const TileRange& range, TileTotals& totals) const;
  // The whole blocks of `BundleSize()` that hold tiles, row by row.
  HRESULT ListBlocks(std::vector<TileRange>& blocks) const;

  // Stores or replaces tiles, making the folder when it is missing. Each call locks and flushes every bundle that it
  // touches once, so hand over many tiles at a time. The net change in what is stored is added to `change`.
  HRESULT Write(std::span<const Tile> tiles, TileTotals* change = nullptr) const;
  // A bundle or a row's folder goes with its last tile.
  HRESULT Delete(const TileRange& range, TileTotals* change = nullptr) const;

 private:
  FileSystemPath folder_;
  CacheStorageInfo storage_;
  std::string tile_format_;
};

}  // namespace zandrel
