/*
 * Finds, creates and reads the tile cache of a vector tile service. LocateVectorCache derives a
 * local folder from the service's properties, and CreateMissingVectorCache writes a root.json
 * there when that folder does not exist yet. VectorCacheFiles must be opened before it is read:
 * Open settles whether files are read where they lie or are downloaded from an object store into a
 * temporary folder. ReadDocument and ReadTile both go through Fetch, so the code after it deals
 * with local files only.
 */
#include "server/services/vector_tile_cache.h"

#include <cmath>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "server/services/extracted_cache.h"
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
  // Each level halves the metres per pixel of the one before: level 0 spans the world with one
  // tile, 40075016.69 / 512 = 78271.52, and level 1 has 39135.76.
  for (int level = 0; level < kLevelCount; ++level) resolutions[level] = std::ldexp(2 * kHalfWorld / kTileSide, -level);
  tiling.SetResolutions(resolutions);
  return {.tiling = tiling, .image = {.format = "pbf"}};
}

}  // namespace

HRESULT LocateVectorCache(const Service& service, FileSystemPath& folder) {
  const std::string directory = service.Property("cacheDir");
  // A cache in a store has no folder here, whether the directory itself is a cloud path or a store
  // is named beside it.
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
  // Failing to locate a local cache means that there is nothing to create, so it counts as
  // success. A folder that exists is left untouched, whatever it holds.
  if (!properties.Has("filePath") || FAILED(LocateVectorCache(service, folder)) || folder.Exists()) return S_OK;

  const CacheInfo cache = WebMercatorVectorCache();
  const std::vector<LODInfo>& lods = cache.tiling.lods;
  JsonObject root = JSONSerializerCarto::QueryJSONCacheInfo(cache);
  root.Set("currentVersion", kServerVersion);
  root.Set("tiles", JsonArray{"tile/{z}/{y}/{x}.pbf"});
  root.Set("defaultStyles", "resources/styles");
  // Without these properties the range runs from the scale of level 0 to that of level 14, though
  // the scheme lists levels up to 22.
  root.Set("minScale", properties["minScale"].AsDouble().value_or(lods.front().scale));
  root.Set("maxScale", properties["maxScale"].AsDouble().value_or(lods[kDefaultLastLevel].scale));
  RETURN_IF_FAILED(folder.CreateDirectories());
  return (folder / CacheUtils::kRootFile).Write(root.ToString());
}

HRESULT VectorCacheFiles::Open(DataStoreRegistry& data_stores, const Service& service) {
  const std::string store_id = service.Property("cacheStoreId");
  // `store_` stays null here, which is how Fetch and ReadTile know that nothing is to be
  // downloaded.
  if (store_id.empty()) return LocateVectorCache(service, folder_);
  if (service.IsExtractedCache()) {
    ExtractedCache cache;
    RETURN_IF_FAILED(ExtractedCache::Open(data_stores, service, cache));
    // One in a file share is read where it lies.
    if (!cache.top) {
      folder_ = cache.folder;
      return S_OK;
    }
    store_ = cache.objects;
    RETURN_IF_FAILED(local_.Create());
    folder_ = local_.Path();
    return S_OK;
  }
  DataStoreItem item;
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(data_stores.Find(store_id, WithSecrets::kYes, item));
  RETURN_IF_FAILED(CloudStore::Open(item, store));
  // The store is moved to the cache's own folder, so that one relative path names the same file
  // below `store_` and below `folder_`.
  RETURN_IF_FAILED(store->ChangeDirectory(service.Property("pathInCachedStore"), store_));
  RETURN_IF_FAILED(local_.Create());
  folder_ = local_.Path();
  return S_OK;
}

// Succeeds even when the file does not exist, so callers must test `file` themselves. A file that
// was downloaded before is not downloaded again.
HRESULT VectorCacheFiles::Fetch(std::string_view relative, FileSystemPath& file) const {
  RETURN_IF_FAILED(folder_.Descendant(relative, file));
  if (!store_ || file.IsFile()) return S_OK;
  RETURN_IF_FAILED(file.Parent().CreateDirectories());
  const HRESULT hr = store_->Download(relative, file);
  // An absent object is an ordinary answer, so the error text that the download left must not
  // outlive it.
  if (hr == E_FILENOTFOUND) ClearErrorInfo();
  return hr == E_FILENOTFOUND ? S_OK : hr;
}

HRESULT VectorCacheFiles::ReadDocument(std::string_view relative, JsonObject& document) const {
  FileSystemPath file;
  RETURN_IF_FAILED(Fetch(relative, file));
  return file.IsFile() ? JsonObject::ReadFile(file, document) : Fail(E_FILENOTFOUND, "There is no such resource.");
}

HRESULT VectorCacheFiles::ReadTile(int level, int row, int column, std::string& bytes) const {
  FileSystemPath root;
  CacheInfo cache;
  RETURN_IF_FAILED(Fetch(CacheUtils::kRootFile, root));
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfigurationFromJSON(root, cache));
  // A level outside the scheme or an impossible row or column is a missing tile, not an error, and
  // costs no download of a bundle.
  if (!cache.tiling.FindLevel(level) || !TileRange::All().Contains(row, column)) return S_FALSE;
  const std::string level_folder =
      fmt::format("{}/{}", CacheUtils::kTileFolder, CacheUtils::GenerateLevelSubDirName(level));
  if (store_) {
    // Tiles are stored together in bundles, so the whole bundle around the tile is fetched, named
    // by its first row and column. TileStore then reads it as it would a local cache.
    const TileRange block = TileRange::BlockAt(row, column, cache.storage.BundleSize());
    FileSystemPath bundle;
    RETURN_IF_FAILED(
        Fetch(level_folder + "/" + CacheUtils::GetBlocksFileName(block.first_row, block.first_column), bundle));
  }
  return TileStore(folder_ / level_folder, cache).Read(row, column, bytes);
}

}  // namespace zandrel::server
