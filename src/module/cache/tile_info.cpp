/*
 * Moves tiling schemes and cache settings between service JSON, tiling scheme files, cache folders
 * and the in-memory types. The functions that read parse into local objects first and hand over
 * the results after the last step that can fail. Applying a scheme file differs from the other
 * reads in that it merges into a scheme the caller already has.
 */
#include "module/cache/tile_info.h"

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel::ZandrelHelper {

void TileCacheInfoToJSON(const CacheInfo& cache, JsonObject& tile_info, JsonObject& storage) {
  tile_info = JSONSerializerCarto::QueryJSONTileCacheInfo(cache.tiling, cache.image);
  // The whole object is replaced, so members that `storage` held before are gone.
  storage = {{"storageInfo", JSONSerializerCarto::QueryJSONCacheStorageInfo(cache.storage)}};
}

HRESULT ReadTileInfo(const JsonObject& service, TileCacheInfo& scheme, TileImageInfo* image) {
  const std::optional<JsonObject> tile_info = service["tileInfo"].AsObject();
  if (!tile_info) return Fail(E_FAIL, "The service has no \"tileInfo\".");
  TileCacheInfo read;
  RETURN_IF_FAILED(FromJson(*tile_info, read));
  if (image) {
    TileImageInfo read_image;
    RETURN_IF_FAILED(tile_info->Require("compressionQuality", read_image.compression_quality));
    // `image` is assigned after both members have been read, so a missing "format" does not leave
    // it with a new quality alone. The scheme follows last, when nothing more can fail.
    RETURN_IF_FAILED(tile_info->Require("format", read_image.format));
    *image = std::move(read_image);
  }
  scheme = std::move(read);
  return S_OK;
}

HRESULT ApplyTilingSchemeFile(const FileSystemPath& path, TileCacheInfo& scheme, TileImageInfo* image) {
  TilingSchemeFile file;
  RETURN_IF_FAILED(ReadTilingSchemeFile(path, file));
  // Copied field by field, because assigning the whole tiling would also replace the spatial
  // reference.
  scheme.dpi = file.tiling.dpi;
  scheme.tile_width = file.tiling.tile_width;
  scheme.tile_height = file.tiling.tile_height;
  scheme.origin = file.tiling.origin;
  // Without levels in the file, the scheme keeps its old ones beside the new origin and tile size,
  // and `image` is not touched either.
  if (file.tiling.lods.empty()) return S_OK;

  scheme.lods = std::move(file.tiling.lods);
  if (image && file.image) {
    image->format = file.image->format;
    image->compression_quality = file.image->compression_quality;
  }
  return S_OK;
}

HRESULT ReadCacheFolderConfiguration(const JsonObject* service, bool use_map_name, const FileSystemPath& cache_folder,
                                     CacheInfo& cache) {
  std::string map_name;
  // A service that lacks "mapName" is a failure here, while an empty "mapName" leaves the cache
  // folder itself as the place to read.
  if (use_map_name && service) RETURN_IF_FAILED(service->Require("mapName", map_name));
  FileSystemPath folder = cache_folder;
  if (!map_name.empty()) RETURN_IF_FAILED(cache_folder.Child(map_name, folder));

  const FileSystemPath conf_xml = folder / CacheUtils::kConfigurationFile;
  const FileSystemPath conf_cdi = folder / CacheUtils::kExtentFile;
  // Both files are looked for before either is read, so the error can name the one that is
  // missing.
  for (const FileSystemPath& file : {conf_xml, conf_cdi}) {
    if (!file.Exists()) return Fail(E_FAIL, "The cache has no '{}'.", file.Text());
  }
  CacheInfo read;
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfiguration(conf_xml, read));
  RETURN_IF_FAILED(CacheUtils::ReadCacheExtent(conf_cdi, read.extent));
  cache = std::move(read);
  return S_OK;
}

}  // namespace zandrel::ZandrelHelper
