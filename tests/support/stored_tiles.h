#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "support/testing.h"

namespace zandrel {

// The bytes of tiles, by "<level>/<row>/<column>".
using StoredTiles = std::map<std::string, std::string>;

// Every tile of the folder that holds a conf.xml.
inline StoredTiles ReadStoredTiles(const FileSystemPath& cache_folder) {
  CacheInfo cache;
  EXPECT_OK(CacheUtils::ReadCacheFolder(cache_folder, cache));
  StoredTiles stored;
  for (const LODInfo& lod : cache.tiling.lods) {
    std::vector<Tile> tiles;
    EXPECT_OK(TileStore(CacheUtils::GetLevelFolder(cache_folder, lod.level), cache).Read(TileRange::All(), tiles));
    for (Tile& tile : tiles) stored[fmt::format("{}/{}/{}", lod.level, tile.row, tile.column)] = std::move(tile.bytes);
  }
  return stored;
}

}  // namespace zandrel
