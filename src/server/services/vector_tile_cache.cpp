#include "server/services/vector_tile_cache.h"

#include <cmath>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr double kHalfWorld = 20037508.342789244;
constexpr int kTileSide = 512;
constexpr int kLevelCount = 23;
// Clients draw the finer scales from the tiles of the last level.
constexpr int kDefaultLastLevel = 14;

CacheInfo WebMercatorVectorCache() {
  TileCacheInfo tiling{SpatialReference::WebMercator(), {-kHalfWorld, kHalfWorld}, kTileSide, kTileSide};
  std::vector<double> resolutions(kLevelCount);
  for (int level = 0; level < kLevelCount; ++level) resolutions[level] = std::ldexp(2 * kHalfWorld / kTileSide, -level);
  tiling.SetResolutions(resolutions);
  return {.tiling = tiling, .image = {.format = "pbf"}};
}

}  // namespace

HRESULT LocateVectorCache(const Service& service, FileSystemPath& folder) {
  const std::string directory = service.Property("cacheDir");
  if (service.Type() != ServiceType::kVectorTileServer || CacheUtils::IsCloudStorePath(directory) ||
      !service.Property("cacheStoreId").empty()) {
    return Fail(E_FILENOTFOUND, "The service has no vector tile cache on this machine.");
  }
  RETURN_IF_FAILED(GetVectorServiceFolder(directory, service.Id().FullName(), folder));
  folder = folder / kLiveVectorCacheFolder;
  return S_OK;
}

HRESULT CreateMissingVectorCache(const Service& service) {
  const PropertySet properties = service.Properties();
  FileSystemPath folder;
  if (!properties.Has("filePath") || FAILED(LocateVectorCache(service, folder)) || folder.Exists()) return S_OK;

  const CacheInfo cache = WebMercatorVectorCache();
  const std::vector<LODInfo>& lods = cache.tiling.lods;
  JsonObject root = JSONSerializerCarto::QueryJSONCacheInfo(cache);
  root.Set("currentVersion", kServerVersion);
  root.Set("tiles", JsonArray{"tile/{z}/{y}/{x}.pbf"});
  root.Set("defaultStyles", "resources/styles");
  root.Set("minScale", properties["minScale"].AsDouble().value_or(lods.front().scale));
  root.Set("maxScale", properties["maxScale"].AsDouble().value_or(lods[kDefaultLastLevel].scale));
  RETURN_IF_FAILED(folder.CreateDirectories());
  return (folder / CacheUtils::kRootFile).Write(root.ToString());
}

HRESULT ReadVectorTile(const Service& service, int level, int row, int column, std::string& bytes) {
  FileSystemPath folder;
  CacheInfo cache;
  RETURN_IF_FAILED(LocateVectorCache(service, folder));
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfigurationFromJSON(folder / CacheUtils::kRootFile, cache));
  if (!cache.tiling.FindLevel(level) || !TileRange::All().Contains(row, column)) return S_FALSE;
  const FileSystemPath level_folder = folder / CacheUtils::kTileFolder / CacheUtils::GenerateLevelSubDirName(level);
  return TileStore(level_folder, cache).Read(row, column, bytes);
}

}  // namespace zandrel::server
