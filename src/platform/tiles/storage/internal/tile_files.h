#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/tile_range.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// A level of an exploded cache: a folder for each row, and in it a file for each tile.
class TileFiles {
 public:
  TileFiles(const FileSystemPath& level_folder, const std::string& tile_format);

  // S_FALSE, and no bytes, when there is no such tile.
  HRESULT Read(int row, int column, std::string& bytes) const;
  // The rows of the range that have a folder, in order.
  HRESULT ListRows(const TileRange& range, std::vector<int>& rows) const;
  // Appends the tiles of one row that lie in the range, in order.
  HRESULT ListRow(int row, const TileRange& range, std::vector<TileEntry>& entries) const;
  // The tiles must all be of one row.
  HRESULT WriteRow(std::span<const Tile* const> tiles, TileTotals& change) const;

 private:
  FileSystemPath RowFolder(int row) const;
  int64_t SizeOf(int row, int column) const;
  HRESULT Write(const Tile& tile) const;

  FileSystemPath folder_;
  std::vector<std::string> formats_;  // Those that a tile's file can have, the one that counts first.
};

}  // namespace zandrel
