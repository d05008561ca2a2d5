#include "handlers/packages/tile_package_handler_base.h"

#include "handlers/hosted_service_document.h"
#include "module/hosting/server_objects.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "portal/names.h"

namespace zandrel {
namespace {

using PackageDeployment::ServerFolders;

std::string TypeOf(TiledServiceKind kind) {
  return std::string(kind == TiledServiceKind::kMap ? ServiceType::kMapServer : ServiceType::kImageServer);
}

}  // namespace

TilePackageHandlerBase::~TilePackageHandlerBase() = default;

HRESULT TilePackageHandlerBase::Init(const PortalHandlerInitParams& params) {
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  package_data_url_ = PackageDeployment::PackageDataUrl(params.sourceUrl, item_data_url_);
  if (!portal_client_ || portal_client_->HttpRequest() == nullptr) return Fail(E_FAIL, "This needs a portal.");
  http_request_ = portal_client_->HttpRequest();
  return S_OK;
}

void TilePackageHandlerBase::AddBundle(const std::string& level_folder, const std::string& bundle_file, ByteRange range,
                                       const std::string& name) {
  bundles_.emplace_back(level_folder, bundle_file);
  bundle_ranges_.push_back(range);
  range_names_[range.offset] = name;
  if (const std::optional<int> level = CacheUtils::GenerateLevel(level_folder)) {
    min_level_ = std::min(min_level_, *level);
    max_level_ = std::max(max_level_, *level);
  }
}

HRESULT TilePackageHandlerBase::DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                                JsonObject* publish_options, std::string&) {
  JsonObject portal_info;
  RETURN_IF_FAILED(PackageDeployment::ReadServicePortalInfo(publish_options, portal_info));
  const std::string type = portal_info["type"].Text();
  const std::string item_id = portal_info["itemId"].Text();
  const std::string folder = (*publish_options)["targetFolder"].Text();
  if (!publish_parameters["name"].IsString()) return Fail(E_INVALIDARG, "The publish parameters give no \"name\".");
  const std::string name = publish_parameters["name"].Text();
  RETURN_IF_FAILED(PackageDeployment::CheckServiceNameAndFolder(name, folder));

  HRESULT hr = E_FAIL;
  if (EqualsNoCase(type, ServiceType::kMapServer)) {
    hr = DeployMapService(name, folder, item_id);
  } else if (EqualsNoCase(type, ServiceType::kImageServer)) {
    hr = DeployImageService(name, folder, item_id);
  } else {
    return Fail(E_FAIL, "A tile package becomes a MapServer or an ImageServer, not a '{}'.", type);
  }
  const std::string description = GetErrorDescription();
  IgnoreFailure(pkg_metadata_path_.Delete());
  return FAILED(hr) ? Fail(hr, "{}", description) : S_OK;
}

HRESULT TilePackageHandlerBase::DeployMapService(const std::string& service_name, const std::string& folder,
                                                 const std::string& item_id) {
  static constexpr ServerLogger log("TilePackageHandler::DeployMapService");
  return Deploy(TiledServiceKind::kMap, service_name, folder, item_id, log);
}

HRESULT TilePackageHandlerBase::DeployImageService(const std::string& service_name, const std::string& folder,
                                                   const std::string& item_id) {
  static constexpr ServerLogger log("TilePackageHandler::DeployImageService");
  return Deploy(TiledServiceKind::kImage, service_name, folder, item_id, log);
}

HRESULT TilePackageHandlerBase::Deploy(TiledServiceKind kind, const std::string& service_name,
                                       const std::string& folder, const std::string& item_id, const ServerLogger& log) {
  const bool is_map = kind == TiledServiceKind::kMap;
  FileSystemPath cache_folder;
  std::string written;
  std::string_view failed;
  HRESULT hr = is_map ? MSCreateCacheFolder(service_name, folder, cache_folder)
                      : ISCreateCacheFolder(service_name, folder, cache_folder);
  if (FAILED(hr)) {
    failed = is_map ? "MSCreateCacheFolder failed." : "ISCreateCacheFolder failed.";
  } else if (hr = is_map ? MSExtractCacheIntoCacheFolder(cache_folder, written)
                         : ISExtractCacheIntoCacheFolder(cache_folder, written);
             FAILED(hr)) {
    failed = is_map ? "MSExtractCacheIntoCacheFolder failed." : "ISExtractCacheIntoCacheFolder failed.";
  } else if (hr = is_map ? MSCreateTileService(service_name, item_id, folder)
                         : ISCreateTileService(cache_folder, service_name, item_id, folder, written);
             FAILED(hr)) {
    failed = is_map ? "MSCreateTileService failed." : "ISCreateTileService failed.";
  }
  if (SUCCEEDED(hr)) return S_OK;
  const std::string description = GetErrorDescription();
  // Only what this run made goes: a folder that was there may belong to a service.
  if (made_cache_folder_ && cache_folder.IsDirectory()) IgnoreFailure(cache_folder.DeleteTree());
  cache_.DeleteCacheFolderItMade(log);
  log.Detail("{}", failed);
  return Fail(hr, "{}", description.empty() ? std::string(failed) : description);
}

HRESULT TilePackageHandlerBase::GetServerFolders(ServerFolders& folders) {
  static constexpr ServerLogger log("TilePackageHandlerBase::GetServerFolders");
  const ScopedMethodLogger scope(log);
  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server.");
  return cache_.GetServerFolders(*server_object_admin_, is_tarrowind_, log, folders);
}

HRESULT TilePackageHandlerBase::MSCreateCacheFolder(const std::string& service_name, const std::string& folder,
                                                    FileSystemPath& cache_folder) {
  return CreateCacheFolder(TiledServiceKind::kMap, service_name, folder, cache_folder);
}

HRESULT TilePackageHandlerBase::ISCreateCacheFolder(const std::string& service_name, const std::string& folder,
                                                    FileSystemPath& cache_folder) {
  return CreateCacheFolder(TiledServiceKind::kImage, service_name, folder, cache_folder);
}

HRESULT TilePackageHandlerBase::CreateCacheFolder(TiledServiceKind kind, const std::string& service_name,
                                                  const std::string& folder, FileSystemPath& cache_folder) {
  const bool is_map = kind == TiledServiceKind::kMap;
  static constexpr ServerLogger map_log("TilePackageHandlerBase::MSCreateCacheFolder");
  static constexpr ServerLogger image_log("TilePackageHandlerBase::ISCreateCacheFolder");
  const ServerLogger& log = is_map ? map_log : image_log;
  const ScopedMethodLogger scope(log);
  RETURN_IF_FAILED(PackageDeployment::CheckServiceNameAndFolder(service_name, folder));
  ServerFolders folders;
  RETURN_IF_FAILED(GetServerFolders(folders));
  const std::string full_name = PackageDeployment::FullServiceName(folder, service_name);
  // A running service keeps its cache: nothing is written under a name in use.
  RETURN_IF_FAILED(PackageDeployment::CheckServiceIsNew(*server_object_admin_, full_name, TypeOf(kind)));
  const std::string folder_name = CacheUtils::ServiceCacheFolderName(full_name, !is_map);
  if (!is_tarrowind_) {
    const bool in_store = cache_.IsCloudStore();
    RETURN_IF_FAILED(PackageDeployment::CheckCacheFolderIsFree(
        *server_object_admin_, full_name, TypeOf(kind), in_store ? ReplaceAll(folder_name, "/", "_") : folder_name,
        in_store));
  }

  if (!cache_.IsCloudStore()) {
    RETURN_IF_FAILED(
        CacheUtils::GetServiceCacheFolder(FileSystemPath(cache_.CacheDirPath()), full_name, !is_map, cache_folder));
    if (!cache_folder.IsDirectory()) {
      RETURN_IF_FAILED(cache_folder.CreateDirectories());
      made_cache_folder_ = true;
    }
  } else {
    // In the containerised deployment each cache has a folder of its own name. Elsewhere the folder of an image
    // service's cache is named after its service folder too, so that two services of one name in two folders keep
    // their tiles apart.
    const std::string store_folder = is_tarrowind_ ? PortalUtils::NewGuidString() : ReplaceAll(folder_name, "/", "_");
    RETURN_IF_FAILED(cache_.EnterNewCacheFolder(*server_object_admin_, is_tarrowind_, store_folder, log));
    cache_folder = FileSystemPath(cache_.Store()->CurrentPath());
  }
  cache_folder_ = cache_folder;
  if (is_map) log.Detail("pathInCacheStore: {}, cacheStoreId: {}", cache_.PathInCacheStore(), cache_.CacheStoreId());
  return S_OK;
}

HRESULT TilePackageHandlerBase::ChangeStoreDirectory(std::string_view path) {
  std::shared_ptr<CloudStore> moved;
  RETURN_IF_FAILED(cache_.Store()->ChangeDirectory(path, moved));
  cache_.MoveTo(std::move(moved));
  return S_OK;
}

void TilePackageHandlerBase::CreateLevelFolders(const FileSystemPath& root) {
  for (int level = min_level_; level <= max_level_; ++level) {
    const std::string name = CacheUtils::GenerateLevelSubDirName(level);
    IgnoreFailure(cache_.IsCloudStore() ? cache_.Store()->MakeDirectory(name) : (root / name).CreateDirectories());
  }
  ClearErrorInfo();
}

HRESULT TilePackageHandlerBase::BatchDownloadBunldes(const FileSystemPath& root) {
  static constexpr ServerLogger log("TilePackageHandlerBase::BatchDownloadBunldes");
  static constexpr ServerLogger callback_log("DownloadCallback::Finish");
  const ScopedMethodLogger scope(log);
  if (http_request_ == nullptr) return Fail(E_FAIL, "This needs a portal.");
  PackageDeployment::EntryDownloadCallback callback(cache_.IsCloudStore() ? cache_.Store() : nullptr, range_names_,
                                                    callback_log, "Raster Cloud Storage Write failed for {}");
  std::vector<RangeRequest> requests;
  for (size_t i = 0; i < bundles_.size(); ++i) {
    RangeRequest request{package_data_url_, bundle_ranges_[i]};
    if (!cache_.IsCloudStore()) request.file = root / bundles_[i].first / bundles_[i].second;
    // The level folder and bundle file, or in an object store the record's name, come from the package's table: a
    // bundle that would land outside the cache folder is refused before anything is written.
    const std::string& name = range_names_[bundle_ranges_[i].offset];
    const bool outside = cache_.IsCloudStore() ? name.starts_with('/') || name.starts_with('\\')
                                               : !request.file.StaysWithin(cache_folder_);
    if (outside) {
      log.Error("BatchDownloadBunldes failed.");
      return Fail(E_FAIL, "The bundle '{}' would be written outside the cache folder.", FirstCharacters(name, 200));
    }
    requests.push_back(std::move(request));
  }
  if (http_request_->DownloadMany(requests, callback) == 1 && !callback.Failed()) {
    log.Detail("BatchDownloadBunldes succeeded.");
    return S_OK;
  }
  log.Error("BatchDownloadBunldes failed.");
  return Fail(E_FAIL, "BatchDownloadBunldes failed.");
}

HRESULT TilePackageHandlerBase::BuildMapServiceConfiguration(const std::string& service_name,
                                                             const std::string& item_id) {
  static constexpr ServerLogger log("TilePackageHandlerBase::BuildMapServiceConfiguration");
  const ScopedMethodLogger scope(log);
  ServerFolders folders;
  RETURN_IF_FAILED(GetServerFolders(folders));
  JsonObject properties{{"outputDir", folders.output_dir},
                        {"virtualOutputDir", folders.virtual_output_dir},
                        {"maxBufferCount", "100"},
                        {"maxRecordCount", "1000"},
                        {"virtualCacheDir", folders.virtual_cache_dir},
                        {"textAntialiasingMode", "Force"},
                        {"antialiasingMode", "None"},
                        {"clientCachingAllowed", "true"},
                        {"isCached", "true"}};
  if (!cache_.IsCloudStore() && !is_tarrowind_) {
    properties.Set("cacheDir", folders.cache_dir);
  } else {
    properties.Set("pathInCachedStore", cache_.PathInCacheStore());
    properties.Set("cacheStoreId", cache_.CacheStoreId());
  }
  service_config_ = HostedServiceDocument(
      {.service_name = service_name, .type = ServiceType::kMapServer, .properties = properties, .item_id = item_id});
  return S_OK;
}

HRESULT TilePackageHandlerBase::BuildImageServiceConfiguration(const std::string& service_name,
                                                               const std::string& item_id,
                                                               const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("TilePackageHandlerBase::BuildImageServiceConfiguration");
  const ScopedMethodLogger scope(log);
  ServerFolders folders;
  RETURN_IF_FAILED(GetServerFolders(folders));
  JsonObject properties{{"outputDir", folders.output_dir},
                        {"virtualOutputDir", folders.virtual_output_dir},
                        {"virtualCacheDir", folders.virtual_cache_dir},
                        {"isCached", "true"},
                        {"clientCachingAllowed", "true"},
                        {"useLocalCacheDir", "false"},
                        {"exportTilesAllowed", "false"},
                        {"cacheOnDemand", "false"},
                        {"ignoreCache", "false"},
                        {"cacheControlMaxAge", "43200"},
                        {"tilingScheme", "0"},
                        {"filePath", cache_folder.Text()}};
  if (!cache_.IsCloudStore() && !is_tarrowind_) {
    properties.Set("cacheDir", folders.cache_dir);
  } else {
    properties.Set("pathInCachedStore", cache_.PathInCacheStore());
    properties.Set("cacheStoreId", cache_.CacheStoreId());
  }
  service_config_ = HostedServiceDocument({.service_name = service_name,
                                           .type = ServiceType::kImageServer,
                                           .capabilities = "Image,TilesOnly",
                                           .max_wait_time = 10,
                                           .max_startup_time = 10,
                                           .max_idle_time = 10,
                                           .properties = properties,
                                           .item_id = item_id});
  return S_OK;
}

void TilePackageHandlerBase::SetServiceScalesAndLevels(double min_scale, double max_scale) {
  if (!service_config_["properties"].AsObject()) return;
  JsonObject properties = service_config_["properties"].Members();
  properties.Set("minScale", ValueToUSString(min_scale));
  properties.Set("maxScale", ValueToUSString(max_scale));
  properties.Set("minLOD", std::to_string(min_level_));
  properties.Set("maxLOD", std::to_string(max_level_));
}

HRESULT TilePackageHandlerBase::CreateConfiguredService(const std::string& folder, bool add_and_start,
                                                        const ServerLogger& log) {
  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server.");
  if (!folder.empty()) {
    if (const HRESULT hr = ZandrelHelper::CreateFolderIfNotPresent(*server_object_admin_, folder); FAILED(hr)) {
      log.Error("Create Service Folder failed.");
      return hr;
    }
  }
  const ServiceConfiguration configuration(folder, service_config_);
  if (add_and_start) return AddServiceConfigurationAndStarting(&configuration);
  if (const HRESULT hr = server_object_admin_->AddConfiguration(configuration); FAILED(hr)) {
    log.Error("Create Service Configuration failed for quellmere server.");
    return hr;
  }
  return S_OK;
}

}  // namespace zandrel
