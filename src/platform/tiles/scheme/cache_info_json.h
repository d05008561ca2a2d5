#pragma once

#include "platform/framework/data/json.h"
#include "platform/tiles/scheme/cache_info.h"

// The JSON forms of a cache's descriptions. Reading anything else is E_INVALIDARG and leaves the result as it was.
namespace zandrel {

namespace JSONSerializerCarto {

// {"rows", "cols", "dpi", "origin", "spatialReference", "lods"}
JsonObject QueryJSONTileCacheInfo(const TileCacheInfo& scheme);
// The same with "format" and "compressionQuality" after "dpi": the "tileInfo" of a service.
JsonObject QueryJSONTileCacheInfo(const TileCacheInfo& scheme, const TileImageInfo& image);
// {"format", "compressionQuality", "antialiasing"}, and "lercError" for LERC.
JsonObject QueryJSONTileImageCacheInfo(const TileImageInfo& image);
// {"packetSize", "storageFormat"}
JsonObject QueryJSONCacheStorageInfo(const CacheStorageInfo& storage);
// {"tileInfo", "tileImageInfo", "storageInfo"}, then "fullExtent" and "cacheProperties" unless they are empty.
// These are the members of a root.json that describe its cache.
JsonObject QueryJSONCacheInfo(const CacheInfo& cache);

}  // namespace JSONSerializerCarto

HRESULT FromJson(const JsonObject& json, TileCacheInfo& scheme);
// Reads a "tileImageInfo" or a "tileInfo". Only "format" is required.
HRESULT FromJson(const JsonObject& json, TileImageInfo& image);
// Only "tileInfo" is required. Without "storageInfo" the cache has bundles of 128 with the index inside.
HRESULT FromJson(const JsonObject& json, CacheInfo& cache);

namespace JSONDeserializerCarto {

// The tiling scheme that a portal sends for a new cache: "tileCacheInfo" (or "tileInfo"), "tileImageInfo" and
// "cacheStorageInfo" (or "storageInfo"), and optionally "fullExtent". Without an image description the format is
// that of the scheme, else PNG. A storage format may be named in full, "kelmMapCacheStorageModeCompactV2".
HRESULT TilingSchemaToCacheInfo(const JsonObject& tiling_schema, CacheInfo& cache);

}  // namespace JSONDeserializerCarto

namespace CacheUtils {

// Reads the members "tileInfo" and "tileImageInfo" of a service; without the second, the format is that of the first.
HRESULT TileInfoFromJSON(const JsonObject& service, TileCacheInfo& scheme, TileImageInfo& image);
HRESULT CacheStorageInfoFromJSON(const JsonObject& json, CacheStorageInfo& storage);

}  // namespace CacheUtils
}  // namespace zandrel
