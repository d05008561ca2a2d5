/*
 * Finds where a service keeps its tile cache and answers questions about what is stored there.
 * `Resolve` reads the service's configuration, derives the cache's place from it, reads the
 * description for the map's name and, for a cache in a cloud store, downloads the schema files to
 * a temporary folder. `ResolveOnDisk` does the same for a cache directory, without the store. The
 * queries for levels and bundles rest on the folders that these steps set, so one of the two must
 * succeed first.
 */
#include "caching/jobs/service/service_cache.h"

#include "caching/jobs/master/job_errors.h"
#include "module/cache/cache_folders.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/cloud_connection.h"
#include "module/hosting/server_objects.h"
#include "module/hosting/system_services.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

bool UsesCachingTools(std::string_view provider, bool is_tarrowind) {
  // Tested first, so this provider gives false even when `is_tarrowind` is true.
  if (EqualsNoCase(provider, "Corvane")) return false;
  return is_tarrowind || EqualsNoCase(provider, "Corvane11") || EqualsNoCase(provider, "CorvaneRasterRendering") ||
         EqualsNoCase(provider, "PLEXA");
}

std::string LevelFolderInCache(int level) {
  return fmt::format("{}/{}", CacheUtils::kAllLayersFolder, CacheUtils::GenerateLevelSubDirName(level));
}

// The order matters: the location comes from the configuration, the description needs the service
// folder to place the cache folder, and the download needs the map's name from the description.
HRESULT ServiceCache::Resolve() {
  RETURN_IF_FAILED(ReadConfiguration());
  RETURN_IF_FAILED(LocateCache());
  RETURN_IF_FAILED(ReadDescription());
  return DownloadSchema();
}

HRESULT ServiceCache::ResolveOnDisk() {
  RETURN_IF_FAILED(ReadConfiguration());
  RETURN_IF_FAILED(LocateCacheOnDisk());
  return ReadDescription();
}

// Writes to the log alone. The message for the user is left to `ReadConfiguration`, which knows
// whether the tool wants one.
HRESULT ServiceCache::Connect() {
  ServerConnectionName name;
  if (FAILED(ZandrelHelper::GetInServerConnection(name))) {
    log_.Error("Failed to get Admin connection name");
    return E_FAIL;
  }
  ServerConnection server;
  if (const HRESULT hr = ZandrelHelper::GetServerObjectManager(name, server); FAILED(hr)) {
    log_.Error("Failed to get Admin connection");
    return hr;
  }
  admin_ = ServerAdmin(server);
  return S_OK;
}

HRESULT ServiceCache::ReadConfiguration() {
  if (const HRESULT hr = Connect(); FAILED(hr)) {
    if (errors_.no_connection) messages_.AddError(*errors_.no_connection);
    return hr;
  }
  if (const HRESULT hr = admin_.GetConfiguration(name_.name, name_.type, configuration_); FAILED(hr)) {
    IgnoreFailure(Report(hr, errors_.no_configuration));
    // A type equal to the name is taken as a sign that the type was left out, so the failure then
    // shows the expected form.
    return name_.type != name_.name ? hr
                                    : Fail(hr, "Name the service with its type, as in '{}:MapServer'.", name_.name);
  }
  // The cache directory and the provider are read from these properties later, so a configuration
  // without them ends here.
  if (!configuration_.Json()["properties"].AsObject()) {
    log_.Error("Failed to get properties from service properties json.");
    return Fail(E_FAIL, "The service '{}' has no properties.", name_.Text());
  }
  return S_OK;
}

HRESULT ServiceCache::LocateCache() {
  bool is_system_managed = false;
  RETURN_IF_FAILED(IsTarrowind() ? ReadTarrowindLocation(is_system_managed) : ReadCacheDirectory());
  // A path on disk is used as it is. For a store, the service folder is placed in a local
  // temporary location instead, which exists only after `CreateTempLocation`.
  if (!CacheUtils::IsCloudStorePath(cache_directory_)) return PlaceServiceFolder(cache_directory_);

  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(cache_directory_, is_system_managed, log_, store));
  cloud_.PutCloudStore(store);
  RETURN_IF_FAILED(cloud_.CreateTempLocation());
  return PlaceServiceFolder(cloud_.GetDefaultLocation());
}

HRESULT ServiceCache::LocateCacheOnDisk() {
  RETURN_IF_FAILED(ReadCacheDirectory());
  return PlaceServiceFolder(cache_directory_);
}

// Needs the service folder, so it can be asked only after the cache has been located. A folder
// that exists on disk is enough to pass, even for a service whose cache may be in a store.
HRESULT ServiceCache::RefuseCacheInStore() const {
  const bool may_be_in_store = IsTarrowind() || CacheUtils::IsCloudStorePath(cache_directory_);
  if (!may_be_in_store || service_folder_.IsDirectory()) return S_OK;
  return Fail(E_FAIL, "This tool works only on a cache in a cache directory, and '{}' keeps its cache in a store.",
              name_.Text());
}

HRESULT ServiceCache::ReadCacheDirectory() {
  cache_directory_ = configuration_.Property("cacheDir");
  if (cache_directory_.empty()) return Fail(E_FAIL, "The service '{}' has no cache directory.", name_.Text());
  folder_name_ = name_.CacheFolderName();
  return S_OK;
}

HRESULT ServiceCache::ReadTarrowindLocation(bool& is_system_managed) {
  CacheUtils::TarrowindCacheLocation location;
  if (const HRESULT hr = CacheUtils::GetTarrowindStyleProperties(admin_, configuration_.Properties(), location);
      FAILED(hr)) {
    log_.Error("{}", DescribeFailure(hr));
    return hr;
  }
  log_.Detail("Computed cloudStoreRegistration Path {}, collected pathInCloudStore {}.", location.registration_path,
              location.path_in_store);
  cache_directory_ = location.registration_path;
  is_system_managed = location.item.IsManaged();
  // On a file share, the path in the store is the folder's whole path.
  if (const FileSystemPath share = cache_directory_, folder = location.path_in_store;
      folder != share && folder.IsWithin(share)) {
    // The 1 skips the slash after the share: for "/data/caches" and "/data/caches/roads/v1" the
    // name is "roads/v1". The test above leaves out a folder equal to the share, where `substr`
    // would begin past the end and throw.
    folder_name_ = folder.Text().substr(share.Text().size() + 1);
    return S_OK;
  }
  return ZandrelHelper::CutCacheRootPath(location.path_in_store, folder_name_);
}

HRESULT ServiceCache::PlaceServiceFolder(const FileSystemPath& root) {
  // The folder's name comes from the service's properties, and a link on a share may lead anywhere: the tiles that a
  // tool writes stay in the root, links followed.
  RETURN_IF_FAILED(root.DescendantInside(folder_name_, service_folder_));
  // An image service may lie one folder down, and that folder is made here. Failing to make it
  // does not fail the step.
  if (!ImageServiceFolder().empty()) IgnoreFailure(service_folder_.Parent().CreateDirectory());
  return S_OK;
}

// Only the part before the first slash: "Rasters/Elevation" gives "Rasters". A name without a
// slash, or a service of another kind, gives an empty string.
std::string ServiceCache::ImageServiceFolder() const {
  const size_t slash = folder_name_.find('/');
  return name_.IsImageService() && slash != std::string::npos ? folder_name_.substr(0, slash) : "";
}

// The counterpart of `ImageServiceFolder`: "Rasters/Elevation" gives "Elevation", and a name
// without a slash is returned whole.
std::string ServiceCache::ImageServiceName() const {
  if (!name_.IsImageService()) return "";
  const size_t slash = folder_name_.find('/');
  return slash == std::string::npos ? folder_name_ : folder_name_.substr(slash + 1);
}

HRESULT ServiceCache::ReadDescription() {
  RETURN_IF_FAILED(
      Report(ZandrelHelper::GetServerObject(Server(), name_.name, name_.type, service_), errors_.no_description));
  // An image service keeps its cache right in the service folder. For the other types this is only
  // a start, and the folder named after the default map replaces it below.
  cache_folder_ = service_folder_;
  if (name_.IsImageService()) return S_OK;
  if (service_.DefaultMapName().empty()) {
    log_.Error("Failed to obtain `mapName` from service properties.");
    return Fail(E_FAIL, "The service '{}' names no map.", name_.Text());
  }
  return service_folder_.Child(service_.DefaultMapName(), cache_folder_);
}

HRESULT ServiceCache::DownloadSchema() {
  if (!IsCloudStore()) return S_OK;
  // The helper must enter the cache before anything is downloaded; `HasLevelFolder` and
  // `HasBundle` later pass it paths that start at the layers folder.
  RETURN_IF_FAILED(cloud_.EnterCache(folder_name_, service_.DefaultMapName()));
  const HRESULT hr = cloud_.DownloadFiles(CacheUtils::CloudStorageHelper::WithStatus::kYes);
  if (FAILED(hr)) log_.Error("Failed to download schema files and status.gdb from cloud");
  return hr;
}

bool ServiceCache::HasLevelFolder(int level) const {
  const std::string folder = LevelFolderInCache(level);
  return IsCloudStore() ? cloud_.CloudDirectoryExists(folder) : (cache_folder_ / folder).IsDirectory();
}

bool ServiceCache::HasBundle(int level, std::string_view bundle_name) const {
  const std::string file = fmt::format("{}/{}", LevelFolderInCache(level), bundle_name);
  return IsCloudStore() ? cloud_.CloudFileExists(file) : (cache_folder_ / file).IsFile();
}

HRESULT ServiceCache::OpenWorkerService(GPServer& workers) const {
  return OpenWorkerService(UsesCachingTools(configuration_.Property("provider"), IsTarrowind()), workers);
}

HRESULT ServiceCache::OpenWorkerService(bool use_caching_tools, GPServer& workers) const {
  const HRESULT hr = use_caching_tools ? ZandrelHelper::GetCachingToolsGPServer(Server(), workers, IsTarrowind())
                                       : ZandrelHelper::GetCachingTools10xGPServer(Server(), workers);
  // Each failure becomes E_FAIL, and so does a call that succeeds but leaves the service closed,
  // so a caller given S_OK has an open service.
  return FAILED(hr) || !workers.IsOpen() ? E_FAIL : S_OK;
}

HRESULT ServiceCache::UploadStagedFiles(const ServerLogger& log) {
  // Declared before the path is changed and alive until the function ends, so its destructor also
  // runs on an early return.
  const CacheUtils::AutoRestoreCloudStoragePath restore(cloud_);
  RETURN_IF_FAILED(cloud_.SetupDefaultCloudStorePath());
  cloud_.SetWorkingLocation(cloud_.GetDefaultLocation());
  return cloud_.UploadFilesAndDeleteLocalFiles(log);
}

HRESULT ServiceCache::QueryLevelRange(int& min_level, int& max_level) const {
  // Set before the query, so that neither output holds a caller's old value if the query fails
  // without writing to them.
  min_level = max_level = -1;
  return IsCloudStore() ? cloud_.QueryMinMaxLOD(CacheUtils::kAllLayersFolder, min_level, max_level)
                        : CacheUtils::QueryMinMaxLOD(cache_folder_, min_level, max_level);
}

// Gives `hr` back unchanged, so a call can be wrapped in it without losing its result. Without a
// configured message nothing is logged or shown.
HRESULT ServiceCache::Report(HRESULT hr, std::optional<Message> error) const {
  if (FAILED(hr) && error) LogAndAddError(log_, messages_, *error, name_.Text());
  return hr;
}

}  // namespace zandrel
