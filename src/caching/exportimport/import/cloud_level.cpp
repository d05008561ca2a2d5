#include "caching/exportimport/import/cloud_level.h"

#include "module/cache/cache_folders.h"
#include "module/hosting/cloud_connection.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel {
namespace {

constexpr ServerLogger kConnectionLog{"ImportCache.Execute"};

HRESULT CopyStagedConfiguration(const ImportWorkerOptions& options, const FileSystemPath& folder) {
  const std::string& staged = options.local_staged_schema_path;
  if (options.is_map_server) {
    return ZandrelHelper::CopyCacheConfigFiles(staged, folder, options.data_frame_name, /*root_json=*/false);
  }
  const std::string name = options.image_service_folder.empty() ? "" : options.service_name;
  return ZandrelHelper::CopyCacheConfigFiles(staged, folder, name, /*root_json=*/false, options.image_service_folder);
}

}  // namespace

HRESULT CloudLevel::PrepareLocalFolder(const ImportWorkerOptions& options) {
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(
      ZandrelHelper::ConnectToCloudStore(options.cache_path, /*managed_in_tarrowind=*/false, kConnectionLog, store));
  cloud_.PutCloudStore(store);
  const std::string& outer = options.is_map_server ? options.service_name : options.image_service_folder;
  const std::string& inner = options.is_map_server ? options.data_frame_name : options.service_name;
  RETURN_IF_FAILED(cloud_.SetupDefaultCloudStorePath(outer, inner + '/' + CacheUtils::kAllLayersFolder));

  FileSystemPath folder;
  RETURN_IF_FAILED(CacheUtils::GenerateUniqueTempFolder({}, "IW", folder));
  local_folder_.Reset(folder);
  RETURN_IF_FAILED(CopyStagedConfiguration(options, folder));

  cloud_.SetWorkingLocation(folder / CacheUtils::kAllLayersFolder);
  RETURN_IF_FAILED(cloud_.GetWorkingLocation().Child(options.level_cache_folder, level_folder_));
  mirror_.emplace(cloud_.Store(), options.level_cache_folder, level_folder_);
  return level_folder_.CreateDirectories();
}

HRESULT CloudLevel::FetchStoredTiles(const CacheLevelFolder& source, const CacheInfo& cache, const TileRange& block) {
  std::vector<TileEntry> tiles;
  RETURN_IF_FAILED(TileStore(source.path, source.cache).List(block, tiles));
  for (const TileEntry& tile : tiles) {
    RETURN_IF_FAILED(mirror_->FetchTiles(level_folder_, cache, TileRange::Single(tile.row, tile.column)));
  }
  return S_OK;
}

HRESULT CloudLevel::Upload(IGPMessages& messages) {
  HRESULT hr = cloud_.UploadFolder(kImportWorkerLog);
  // A loose tile of a "MIXED" cache changes its file name when it changes its format.
  if (SUCCEEDED(hr)) hr = mirror_->DeleteVanishedFiles();
  if (SUCCEEDED(hr)) return S_OK;

  messages.AddError(Message::kCloudStoreFailed, DescribeFailure(hr));
  local_folder_.DisableDeleteOnFailedUpload();
  return hr;
}

}  // namespace zandrel
