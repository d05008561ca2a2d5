/*
 * Converts one block between a store of exploded tiles and one of bundles. It reads the stored
 * rows of the old format, passes their tiles to a batch for the new one, and flushes that. On a
 * clean-up, tiles that the new store has already are left out, and the old ones are deleted last.
 */
#include "platform/tiles/transfer/cache_converter.h"

#include <set>

#include "platform/com/error_info.h"
#include "platform/tiles/storage/tile_batch.h"
#include "platform/tiles/transfer/internal/block_rows.h"

namespace zandrel {
namespace {

// Takes out the tiles whose columns the store already has in this row. With 3, 4 and 5 read and 4
// stored, 3 and 5 remain.
HRESULT DropTilesStoredIn(const TileStore& store, const TileRange& row, std::vector<Tile>& tiles) {
  std::vector<TileEntry> stored;
  RETURN_IF_FAILED(store.List(row, stored));
  std::set<int> columns;
  for (const TileEntry& entry : stored) columns.insert(entry.column);
  std::erase_if(tiles, [&](const Tile& tile) { return columns.contains(tile.column); });
  return S_OK;
}

}  // namespace

HRESULT ConvertCacheBlock(const CacheConversion& conversion, ITrackCancel* cancel) {
  RETURN_IF_FAILED(CheckBlock(conversion.block));
  if (conversion.bundle_size < 0 || conversion.bundle_size > kMaxBundleSize) {
    return Fail(E_INVALIDARG, "A bundle cannot have {} tiles along its side.", conversion.bundle_size);
  }
  if (conversion.exploded_folder.IsEmpty() || conversion.compact_folder.IsEmpty()) {
    return Fail(E_INVALIDARG, "A conversion needs both level folders.");
  }

  // A bundle tells its own version, so the two directions out of bundles are one.
  const TileStore compact(conversion.compact_folder, {StorageFormat::kCompactV2, conversion.bundle_size},
                          conversion.tile_format);
  const TileStore exploded(conversion.exploded_folder, {StorageFormat::kExploded}, conversion.tile_format);
  const bool to_compact = conversion.direction == CacheConversion::Direction::kExplodedToCompactV2;
  const TileStore& old_format = to_compact ? exploded : compact;
  TileBatch new_format(to_compact ? compact : exploded, nullptr);

  const auto convert_row = [&](const TileRange& row, std::vector<Tile>& tiles) {
    if (conversion.clean_up) RETURN_IF_FAILED(DropTilesStoredIn(new_format.Store(), row, tiles));
    for (Tile& tile : tiles) RETURN_IF_FAILED(new_format.Add(std::move(tile)));
    return S_OK;
  };
  RETURN_IF_FAILED(ForEachStoredRow(old_format, conversion.block, cancel, convert_row));
  // The batch may still hold tiles, so it has to be flushed, and with success, before the old ones
  // are deleted.
  RETURN_IF_FAILED(new_format.Flush());
  return conversion.clean_up ? old_format.Delete(conversion.block) : S_OK;
}

}  // namespace zandrel
