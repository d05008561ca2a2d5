#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/framework/files/file.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"
#include "platform/tiles/storage/internal/bundle_format.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel::CacheUtils {

// One open bundle, which tells its own version and size. It is locked for as long as it is open: readers share it and
// a writer has it alone. Most code wants `TileStore`. The layout is described in docs/formats.md.
class TilesTable {
 public:
  // Opens the bundle that starts at a row and column, to read. E_FILENOTFOUND when there is none.
  HRESULT Open(const FileSystemPath& level_folder, int first_row, int first_column);
  HRESULT OpenForUpdate(const FileSystemPath& level_folder, int first_row, int first_column);
  // Opens for update, first making the folder and an empty bundle when they are missing.
  HRESULT OpenOrCreate(const FileSystemPath& level_folder, int first_row, int first_column,
                       const CacheStorageInfo& storage);
  void Close();

  const TileRange& Block() const { return block_; }

  // S_FALSE, and no bytes, when there is no such tile.
  HRESULT QueryTile(int row, int column, std::string& bytes) const;
  // Both append, row by row.
  HRESULT QueryTiles(const TileRange& range, std::vector<Tile>& tiles) const;
  HRESULT ListTiles(const TileRange& range, std::vector<TileEntry>& entries) const;
  // Counts the tiles whose bytes lie within the file; unlike the other reads, it passes over those that do not.
  HRESULT GetValidTileCount(TileTotals& totals) const;

  // Stores, replaces or deletes tiles of this block and adds the net change to `change`. A bundle that loses its last
  // tile is deleted, and one that is mostly dead space is rewritten; so the table is closed after any call that
  // replaced or deleted a tile.
  HRESULT InsertTiles(std::span<const Tile* const> tiles, TileTotals& change);

 private:
  using Slot = bundle_format::Slot;
  struct SlotRun;

  HRESULT OpenLocked(const FileSystemPath& path, int first_row, int first_column, File::Mode mode);
  HRESULT OpenIndexFile(File::Mode mode);
  bool IsSound(Slot slot) const;
  HRESULT ReadSlots(const TileRange& range, SlotRun& run) const;
  template <class Visit>
  HRESULT ForEachTile(const TileRange& range, Visit visit) const;
  HRESULT AppendRecords(std::span<const Tile* const> tiles, std::vector<Slot>& slots);
  HRESULT ReclaimSpace();
  HRESULT DeleteFiles();

  File bundle_;
  File index_file_;  // Open only when the index is not inside the bundle.
  bundle_format::Header header_;
  TileRange block_;
  int64_t file_size_ = 0;
};

}  // namespace zandrel::CacheUtils
