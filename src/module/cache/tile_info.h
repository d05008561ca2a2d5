#pragma once

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"

// Tiling schemes as services and files carry them. After a failure the results are as they were.
namespace zandrel::ZandrelHelper {

// `storage` is {"storageInfo": {"packetSize", "storageFormat"}}.
void TileCacheInfoToJSON(const CacheInfo& cache, JsonObject& tile_info, JsonObject& storage);
// Reads the member "tileInfo". Its "format" and "compressionQuality" are needed only when `image` is given.
HRESULT ReadTileInfo(const JsonObject& service, TileCacheInfo& scheme, TileImageInfo* image = nullptr);

// Takes the dpi, the tile size, the origin and, where the file has them, the levels, the format and the quality from a
// tiling scheme file. The spatial reference stays.
HRESULT ApplyTilingSchemeFile(const FileSystemPath& path, TileCacheInfo& scheme, TileImageInfo* image = nullptr);

// Reads conf.xml and conf.cdi; E_FAIL when either is missing. With `use_map_name` they lie in the sub-folder that the
// "mapName" of `service` names; without a service, in the folder itself.
HRESULT ReadCacheFolderConfiguration(const JsonObject* service, bool use_map_name, const FileSystemPath& cache_folder,
                                     CacheInfo& cache);

}  // namespace zandrel::ZandrelHelper
