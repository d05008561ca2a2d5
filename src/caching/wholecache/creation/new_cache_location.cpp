/*
 * Works out where a new cache goes and carries its description files there. `ChooseDirectory` must
 * come first, because the directory it settles on decides whether the cache counts as a cloud
 * cache, and the later steps branch on that. `PlaceService` then derives the folder, or a staging
 * folder for a cloud store, and `Connect` hands the store to the cloud helper before
 * `OpenCacheFolder` and `Upload` use it. `RecordIn` finally writes the result into the service's
 * configuration.
 */
#include "caching/wholecache/creation/new_cache_location.h"

#include "module/hosting/cloud_connection.h"
#include "module/hosting/system_services.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr ServerLogger kUploadLog("CreateMapCache.Execute");

// The literal is two backslashes once unescaped, so `\\host\tiles` is a share and `D:\tiles` is
// not.
bool IsNetworkShare(std::string_view directory) { return directory.starts_with("\\\\"); }

}  // namespace

HRESULT NewCacheLocation::ChooseDirectory(const std::string& out_folder) {
  // Both start as the given text and are corrected later. On a containerised server that text is
  // an ID, and the store chosen below replaces `directory_` with a real path.
  directory_ = store_id_ = out_folder;
  if (IsTarrowind()) return out_folder.empty() ? ChooseManagedStore() : ChooseRegisteredStore();
  if (out_folder.empty()) return Fail(E_INVALIDARG, "A cache directory is required.");
  // A share returns with `use_local_cache_dir_` still true, without asking for the number of
  // machines.
  if (IsNetworkShare(out_folder)) return S_OK;

  int machines = 0;
  RETURN_IF_FAILED(ZandrelHelper::GetCachingToolsMachineCount(admin_.Connection(), machines));
  // For a directory that is not a share, one machine gives false, and two or more give true.
  use_local_cache_dir_ = machines > 1;
  return S_OK;
}

HRESULT NewCacheLocation::ChooseManagedStore() {
  log_.Detail("Picking system managed store option.");
  DataStoreItem item;
  // `is_system_managed_` keeps its initial true on this path; `ChooseRegisteredStore` is what may
  // clear it.
  if (const HRESULT hr = admin_.GetManagedObjectStore4Tiles(item); FAILED(hr)) {
    constexpr std::string_view kFailure = "Failed to obtain item from object store for objectStore type.";
    log_.Error(kFailure);
    return Fail(hr, kFailure);
  }
  directory_ = item.Path();
  store_id_ = item.Id();
  return S_OK;
}

HRESULT NewCacheLocation::ChooseRegisteredStore() {
  log_.Detail("Has data store input: {}.", store_id_);
  std::optional<DataStoreItem> item;
  // A lookup can succeed and still find nothing, so both outcomes are tested. An unknown ID
  // becomes `E_INVALIDARG`, while a failed lookup keeps its own code.
  if (const HRESULT hr = admin_.FindDataStoreItem(store_id_, item); FAILED(hr) || !item) {
    log_.Error("Failed to obtain item from data store for given id: {}", store_id_);
    return FAILED(hr) ? hr : Fail(E_INVALIDARG, "The server has no data store '{}'.", store_id_);
  }

  is_system_managed_ = item->IsManaged();
  // The path may turn out to be a cloud store or a file share. `IsCloud` judges by it from here
  // on.
  const HRESULT hr = CacheUtils::GetCacheRegistrationPath(*item, directory_);
  if (FAILED(hr)) log_.Error("{}", DescribeFailure(hr));
  return hr;
}

bool NewCacheLocation::IsCloud() const { return CacheUtils::IsCloudStorePath(directory_); }

HRESULT NewCacheLocation::PlaceService(const ServiceName& service, std::string_view view) {
  folder_name_ = service.CacheFolderName();
  // Must precede `PlaceInDataStore`, which sets `schema_location_` just for a store on disk and
  // otherwise relies on the staging folder being there.
  if (IsCloud()) RETURN_IF_FAILED(CreateStagingFolder());
  if (IsTarrowind()) {
    RETURN_IF_FAILED(PlaceInDataStore());
  } else if (!IsCloud()) {
    RETURN_IF_FAILED(FileSystemPath(directory_).Descendant(folder_name_, schema_location_));
  }
  // The view is added last, so on a file share `path_in_store_` still names the service's folder
  // and not the view's.
  return view.empty() || IsCloud() ? S_OK : FileSystemPath(schema_location_).Child(view, schema_location_);
}

HRESULT NewCacheLocation::CreateStagingFolder() {
  if (FAILED(cloud_.CreateTempLocation())) {
    log_.Error("Error in creating a temp location for staging local schema files at ({}).", SystemTempFolder().Text());
    return E_FAIL;
  }
  schema_location_ = cloud_.GetDefaultLocation();
  log_.Detail("Cloud store encountered and will generate schemas at this location locatoin: {}",
              schema_location_.Text());
  return S_OK;
}

HRESULT NewCacheLocation::PlaceInDataStore() {
  log_.Detail("Picking user managed store option.");
  path_in_store_ = std::string(CacheUtils::kCloudCacheRoot) + folder_name_;
  if (!IsCloud()) {
    // `Descendant` gets the path without its first character, and the result is relative to the
    // share. `path_in_store_` then becomes the whole path of the folder, the form in which
    // `DoomedCache::FindFolder` expects it for a file share.
    RETURN_IF_FAILED(FileSystemPath(directory_).Descendant(path_in_store_.substr(1), schema_location_));
    path_in_store_ = schema_location_.Text();
    if (const HRESULT hr = schema_location_.CreateDirectories(); FAILED(hr)) {
      log_.Error("CreateDirectory failed ({}) for this directory {}\n", ToString(hr), path_in_store_);
      messages_.AddError(Message::kCannotWriteCacheSchema, CacheUtils::kCloudCacheRoot);
    }
  }
  log_.Detail("Computed cloudStoreRegistration Path {}, generated pathInCloudStore {}.", directory_, path_in_store_);
  return S_OK;
}

HRESULT NewCacheLocation::Connect(bool may_change_end_point) {
  if (!IsCloud()) return S_OK;
  // `is_system_managed_` starts as true on other servers too, so it means something only together
  // with `IsTarrowind`.
  const bool managed_in_tarrowind = may_change_end_point && IsTarrowind() && is_system_managed_;
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(directory_, managed_in_tarrowind, log_, store));
  cloud_.PutCloudStore(store);
  return S_OK;
}

HRESULT NewCacheLocation::OpenCacheFolder(std::string_view map_name, FileSystemPath& folder) {
  // For a cache on disk this is the answer, with the map's folder added if there is one. For a
  // cloud cache it is replaced below by the helper's working folder, once the helper has entered
  // the cache.
  folder = schema_location_;
  if (!map_name.empty()) RETURN_IF_FAILED(schema_location_.Child(map_name, folder));
  if (!IsCloud()) return S_OK;
  RETURN_IF_FAILED(cloud_.EnterCache(folder_name_, map_name));
  folder = cloud_.GetWorkingLocation();
  return S_OK;
}

HRESULT NewCacheLocation::Upload() const {
  return IsCloud() ? cloud_.UploadFilesAndDeleteLocalFiles(kUploadLog) : S_OK;
}

void NewCacheLocation::RecordIn(ServiceConfiguration& configuration) const {
  // The flag is stored as text. The place is recorded in one of two forms, and deletion depends on
  // it: `DoomedCache::Locate` reads `cacheDir`, and on a containerised server the store ID and
  // path are removed again by `TurnCachingOff`.
  configuration.SetProperty("useLocalCacheDir", use_local_cache_dir_ ? "true" : "false");
  if (IsTarrowind()) {
    configuration.SetProperty("cacheStoreId", store_id_);
    configuration.SetProperty("pathInCachedStore", path_in_store_);
  } else {
    configuration.SetProperty("cacheDir", directory_);
  }
}

}  // namespace zandrel
