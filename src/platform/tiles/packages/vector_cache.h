#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"

// What a vector tile cache has beyond root.json and its bundles in "tile". See docs/formats.md.
namespace zandrel {

inline constexpr char kVectorResourcesFolder[] = "resources";
inline constexpr char kTileMapFolder[] = "tilemap";

// Writes "tilemap/root.json": a quadtree of the tiles that the cache folder holds.
HRESULT WriteTileMap(const FileSystemPath& cache_folder, const CacheInfo& cache);

}  // namespace zandrel
