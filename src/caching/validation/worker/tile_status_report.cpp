/*
 * Writes a feature class with one feature for each examined tile, marked by whether the tile is
 * stored. `WriteTileStatusReport` first collects the positions of the stored tiles, from the
 * bundle or from the tile files, then goes through the window and looks each position up. One call
 * covers a single block, the one that holds the first tile of the area, so an area must not span
 * several.
 */
#include "caching/validation/worker/tile_status_report.h"

#include <fmt/core.h>

#include <set>
#include <utility>

#include "platform/tiles/status/tile_report.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "platform/tiles/storage/tiles_table.h"

namespace zandrel {
namespace {

using TilePositions = std::set<std::pair<int, int>>;  // Row and column.

// Lists the window in one call, since here the tiles are not held in a bundle.
HRESULT FindTileFiles(const ExaminedArea& area, const TileRange& window, TilePositions& found) {
  std::vector<TileEntry> entries;
  RETURN_IF_FAILED(TileStore(area.level_folder, area.cache).List(window, entries));
  for (const TileEntry& entry : entries) found.emplace(entry.row, entry.column);
  return S_OK;
}

// Asks for one tile at a time, so that a damaged one does not hide the others.
HRESULT FindBundledTiles(const ExaminedArea& area, const TileRange& block, const TileRange& window,
                         TilePositions& found) {
  CacheUtils::TilesTable table;
  const HRESULT opened = table.Open(area.level_folder, block.first_row, block.first_column);
  // For a window that has tiles, a bundle that does not open is no error: nothing is found, so its
  // tiles are reported as not stored.
  if (FAILED(opened)) return window.IsEmpty() ? opened : S_OK;

  std::string bytes;
  for (int row = window.first_row; row <= window.last_row; ++row) {
    for (int column = window.first_column; column <= window.last_column; ++column) {
      // Only S_OK counts as stored. Any other result, other success codes included, leaves the
      // tile out.
      if (table.QueryTile(row, column, bytes) == S_OK) found.emplace(row, column);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT WriteTileStatusReport(const ExaminedArea& area, const FileSystemPath& folder) {
  const TileRange tiles = area.Tiles();
  const TileRange block = TileRange::BlockAt(tiles.first_row, tiles.first_column, area.cache.storage.BundleSize());
  const TileRange window = block.Intersection(tiles);
  // The name contains the level and the block, so jobs on different blocks of one report write to
  // differently named feature classes.
  const std::string name = fmt::format("{}_{}_validation", CacheUtils::GenerateLevelSubDirName(area.lod.level),
                                       CacheUtils::GetBlocksFileName(block.first_row, block.first_column));

  CacheUtils::TileReport report;
  TilePositions stored;
  RETURN_IF_FAILED(report.CreateOutputFeatureClass(folder, name, area.cache.tiling.spatial_reference));
  RETURN_IF_FAILED(area.cache.storage.IsCompact() ? FindBundledTiles(area, block, window, stored)
                                                  : FindTileFiles(area, window, stored));

  // The window was cut from the constraint's extent, so with a plain rectangle its tiles need no
  // further test. With any other shape, some tiles of the window may lie outside it.
  const bool is_rectangle = area.constraint.Type() == GeometryType::kEnvelope;
  for (int row = window.first_row; row <= window.last_row; ++row) {
    for (int column = window.first_column; column <= window.last_column; ++column) {
      Geometry shape;
      bool meets = true;
      RETURN_IF_FAILED(CacheUtils::GetTileShape(area.cache.tiling, area.lod.level, row, column, shape));
      if (!is_rectangle) RETURN_IF_FAILED(area.Meets(shape, meets));
      if (!meets) continue;
      RETURN_IF_FAILED(report.InsertFeature(shape, area.lod.level, row, column, stored.contains({row, column})));
    }
  }
  // The commit comes last, and any error above returns without reaching it.
  return report.Commit();
}

}  // namespace zandrel
