/*
 * Opens the cache behind a service and tells which levels and bundles it has. `Open` reads the
 * REST descriptions first, because the map's name is part of the path to the cache. It then stages
 * the configuration of a remote cache in a local folder, so that `ReadCache` can read each kind of
 * cache from disk. After that, `HasLevel`, `HasBundle` and `Download` ask the cloud store if there
 * is one, and only then consider a web tile server.
 */
#include "caching/exportimport/export/preparation/export_source.h"

#include "caching/exportimport/export/export_log.h"
#include "caching/jobs/master/job_errors.h"
#include "module/cache/cache_folders.h"
#include "module/cache/tile_info.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

std::string RestUrlOf(const ServiceCache& service) {
  return service.Server().ServiceRestUrl(service.Name().name, service.Name().type);
}

}  // namespace

HRESULT ReadServiceResource(const ServiceCache& service, std::string_view path, IGPMessages& messages,
                            JsonObject& resource) {
  const HRESULT hr = service.Server().Rest().Get(RestUrlOf(service) + std::string(path), resource);
  if (FAILED(hr)) LogAndAddError(kExportLog, messages, Message::kCannotReadService, service.Name().Text());
  return hr;
}

std::string_view TilesFolderName(bool is_tpkx_style) { return is_tpkx_style ? kTileFolder : kAllLayersFolder; }

HRESULT ExportSource::Open(bool for_package) {
  RETURN_IF_FAILED(service_.LocateCache());
  RETURN_IF_FAILED(ReadDescriptions(for_package));
  // `StageFromWebTileServer` replaces this with the folder of its local copy.
  service_folder_ = service_.ServiceFolder();
  if (IsCloudStore()) RETURN_IF_FAILED(StageFromCloudStore());
  if (const std::string url = service_.Configuration().Property("WebTileServerBundleURL"); !url.empty()) {
    RETURN_IF_FAILED(StageFromWebTileServer(url));
  }
  RETURN_IF_FAILED(ReadCache());
  // The storage format is known only once the configuration has been read, so this check cannot
  // come before the staging.
  if (!IsRemote() || cache_.storage.IsCompact()) return S_OK;
  return Fail(E_FAIL, "Only a compact cache can be exported from a cloud store or a web tile server.");
}

HRESULT ExportSource::ReadDescriptions(bool for_package) {
  RETURN_IF_FAILED(ReadServiceResource(service_, "", messages_, description_));
  map_name_ = IsMapService() ? description_["mapName"].Text() : service_.Name().FlatName();
  if (!for_package) return S_OK;

  {
    // The legend is optional: a failure leaves `legend_` empty and must not disturb the error
    // information. The block ends before the layers are read, since a failure of those does count.
    const PreservedErrorInfo preserved;
    JsonObject legend;
    if (SUCCEEDED(service_.Server().Rest().Get(RestUrlOf(service_) + "/legend", legend))) legend_ = legend;
  }
  return IsMapService() ? ReadServiceResource(service_, "/layers", messages_, layers_.emplace()) : S_OK;
}

HRESULT ExportSource::StageFromCloudStore() {
  CloudStorageHelper& cloud = service_.Cloud();
  // A root file directly in the service's folder marks a cache without a map folder, so none is
  // added to the path.
  const bool has_root = cloud.CloudFileExists(fmt::format("{}/{}", service_.FolderName(), kRootFile));
  RETURN_IF_FAILED(cloud.EnterCache(service_.FolderName(), has_root ? "" : MapFolder()));
  return cloud.DownloadFiles(CloudStorageHelper::WithStatus::kNo);
}

HRESULT ExportSource::StageFromWebTileServer(std::string_view base_url) {
  web_cache_url_ = ComputeCacheURL4WebTileServer(base_url, service_.FolderName(), MapFolder());
  // A cloud store has been staged by now, and its staging folder is used for these files too.
  if (!IsCloudStore()) RETURN_IF_FAILED(service_.Cloud().CreateTempLocation());
  FileSystemPath folder;
  // `ReadCache` looks in the service's folder, so this has to point into the staging folder from
  // here on.
  RETURN_IF_FAILED(StagingFolder().Descendant(service_.FolderName(), service_folder_));
  RETURN_IF_FAILED(
      ZandrelHelper::BuildCacheSubfolderPath(StagingFolder(), service_.FolderName(), MapFolder(), true, folder));

  const auto fetch = [&](std::string_view name) {
    return service_.Server().Rest().Download(fmt::format("{}/{}", web_cache_url_, name), folder / name);
  };
  // The cache cannot be opened without these two files, so the first failure ends the staging and
  // is told to the user.
  for (const char* name : {kExtentFile, kConfigurationFile}) {
    if (const HRESULT hr = fetch(name); FAILED(hr)) {
      const std::string text = fmt::format("Unable to download {} file.", name);
      kExportLog.Error("{}", text);
      messages_.AddError(Message::kCannotReadService, text);
      return hr;
    }
  }
  // The properties file may be missing. Its failure is dropped together with the error information
  // it leaves.
  const PreservedErrorInfo preserved;
  IgnoreFailure(fetch(kPropertiesFile));
  return S_OK;
}

HRESULT ExportSource::ReadCache() {
  // The style decides both the folder and the format of the configuration. In the tpkx style
  // root.json lies directly in the service's folder; otherwise the map's folder comes in between.
  is_tpkx_style_ = IsTpkxStyleService(service_folder_);
  RETURN_IF_FAILED(ZandrelHelper::BuildCacheSubfolderPath(service_folder_, is_tpkx_style_ ? "" : MapFolder(), "",
                                                          /*create=*/false, cache_folder_));
  if (is_tpkx_style_) return ReadCacheConfigurationFromJSON(cache_folder_ / kRootFile, cache_);
  // The map's name is already part of `cache_folder_`, so it must not be applied a second time.
  return ZandrelHelper::ReadCacheFolderConfiguration(nullptr, /*use_map_name=*/false, cache_folder_, cache_);
}

FileSystemPath ExportSource::TilesFolder() const { return cache_folder_ / TilesFolderName(is_tpkx_style_); }

bool ExportSource::HasLevel(int level) const {
  const std::string name = GenerateLevelSubDirName(level);
  // Names in the store start at the tiles folder, as in "_alllayers/L05", because
  // `StageFromCloudStore` has already entered the cache.
  if (IsCloudStore()) {
    return service_.Cloud().CloudDirectoryExists(fmt::format("{}/{}", TilesFolderName(is_tpkx_style_), name));
  }
  return IsWebTileServer() || (TilesFolder() / name).IsDirectory();
}

HRESULT ExportSource::HasBundle(int level, std::string_view name, bool& exists) const {
  const std::string folder = GenerateLevelSubDirName(level);
  // Here a failure of the store is returned apart from `exists`, so that a caller does not mistake
  // it for an absent bundle.
  if (IsCloudStore()) {
    return service_.Cloud().Store()->FileExists(fmt::format("{}/{}/{}", TilesFolderName(is_tpkx_style_), folder, name),
                                                exists);
  }
  exists = IsWebTileServer() || (TilesFolder() / folder / name).IsFile();
  return S_OK;
}

HRESULT ExportSource::Download(std::string_view name, const FileSystemPath& file) const {
  if (IsCloudStore()) return service_.Cloud().Store()->Download(name, file);

  // The misspelt key is what services store.
  const std::string query = service_.Configuration().Property("WebTileServerAddtionalParameter");
  // The stored parameter has no question mark of its own. With "a=1" the URL ends in
  // ".bundle?a=1", and with an empty one nothing is added.
  const std::string url = fmt::format("{}/{}{}{}", web_cache_url_, name, query.empty() ? "" : "?", query);
  return service_.Server().Rest().Download(url, file);
}

}  // namespace zandrel
