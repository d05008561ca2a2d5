/*
 * Writes sample tiles into one level of a cache and reads rows of a GeoPackage back as plain text,
 * so that a test can compare them with short literals. StatusRows finds the status database of a
 * cache folder and leaves the query to Rows, which opens a file that must already exist.
 */
#pragma once

#include "platform/tiles/status/internal/status_database.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/cache_schema.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/testing.h"

namespace zandrel {

// Each tile has ten bytes.
inline void StoreTiles(const FileSystemPath& cache_folder, const CacheInfo& cache, int level, const TileRange& range) {
  std::vector<Tile> tiles;
  for (int row = range.first_row; row <= range.last_row; ++row) {
    for (int column = range.first_column; column <= range.last_column; ++column) {
      tiles.push_back({row, column, fmt::format("tile {:02} {:02}", row, column)});
    }
  }
  ASSERT_OK(TileStore(CacheUtils::GetLevelFolder(cache_folder, level), cache).Write(tiles));
}

// The rows of `SELECT <columns> FROM <rest>` in a GeoPackage, sorted, each with blanks between its values.
inline std::vector<std::string> Rows(const FileSystemPath& file, std::string_view columns, std::string_view rest) {
  StatusDatabase database;
  JsonArray rows;
  EXPECT_OK(database.Open(file, /*create=*/false));
  // SQLite prints nothing for a missing argument, so one to five columns fit the same format and
  // trim takes off the blanks left over. The order is that of text: "10 1" comes before "2 1".
  EXPECT_OK(database.Query(
      fmt::format("SELECT trim(printf('%s %s %s %s %s', {})) AS line FROM {} ORDER BY 1", columns, rest), {}, rows));
  std::vector<std::string> lines;
  for (const JsonValue& row : rows) lines.push_back(row["line"].Text());
  return lines;
}

inline std::vector<std::string> StatusRows(const FileSystemPath& folder, std::string_view columns,
                                           std::string_view rest) {
  return Rows(CacheUtils::StatusTables::DatabaseFile(folder), columns, rest);
}

}  // namespace zandrel
