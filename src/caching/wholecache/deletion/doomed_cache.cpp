/*
 * Finds the cache of one service and removes it. `Locate` must come first: it settles the root,
 * the layout for the type of service and the folder, and `Withdraw` and `Discard` work from those.
 * On disk, `Withdraw` merely renames the folder and `Discard` deletes the renamed tree. In a cloud
 * store `Withdraw` deletes the cache at once, and `Discard` has nothing left to do.
 */
#include "caching/wholecache/deletion/doomed_cache.h"

#include <algorithm>

#include "caching/jobs/master/job_errors.h"
#include "module/hosting/cloud_connection.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// `MoveAside` and `Discard` must arrive at the same name. With another suffix, folders left behind
// by earlier runs would no longer be found and cleared.
constexpr char kSetAsideSuffix[] = "§§§ren";

// The name becomes part of the path of a folder that is deleted, so its parts must be plain names.
// `Roads` and `City/Roads` can pass, with at most one folder before the service; `A/B/C` is
// refused.
HRESULT CheckServiceName(std::string_view name) {
  const std::vector<std::string> parts = Split(name, '/');
  if (!parts.empty() && parts.size() <= 2 && std::ranges::all_of(parts, FileSystemPath::IsPlainName)) return S_OK;
  return Fail(E_INVALIDARG, "'{}' is not the name of a service.", name);
}

}  // namespace

// The folder differs by type of service, and so does its place on disk from that in a cloud store.
// A type that matches none of the three has no layout, which the other methods must allow for.
std::optional<DoomedCache::Layout> DoomedCache::LayoutOf(const ServiceName& service) {
  if (EqualsNoCase(service.type, ServiceType::kMapServer)) {
    return Layout{"Map server", "MapService", service.FlatName(), "", service.FlatName()};
  }
  if (service.IsImageService()) {
    const std::string folder = service.CacheFolderName();
    const std::vector<std::string> parts = Split(folder, '/');
    // A folder `City/Elevation` gives the parent `City` and the directory `Elevation`; a plain
    // `Elevation` gives an empty parent.
    return Layout{"Image server", "ImageService", folder, parts.size() > 1 ? parts.front() : "", parts.back()};
  }
  if (EqualsNoCase(service.type, ServiceType::kVectorTileServer)) {
    return Layout{"Vector tile server", "VectorTile", "VectorCache/" + service.name, "", service.FlatName()};
  }
  return std::nullopt;
}

HRESULT DoomedCache::Locate(const ServerAdmin& admin, const JsonObject& properties, const std::string& cache_path) {
  RETURN_IF_FAILED(CheckServiceName(service_.name));
  layout_ = LayoutOf(service_);
  if (admin.Connection().IsTarrowind()) {
    RETURN_IF_FAILED(LocateInDataStore(admin, properties));
  } else {
    // A path given by the caller wins over the service's own `cacheDir`. On a containerised server
    // it is not looked at, because the data store decides.
    root_ = cache_path.empty() ? properties["cacheDir"].Text() : cache_path;
    if (root_.empty()) return Fail(E_FAIL, "The service '{}' has no cache directory.", service_.Text());
  }
  log_.Detail("{}", IsInCloudStore() ? "The cache is in a cloud store (isCloudStore is true)."
                                     : "The cache is NOT in a cloud store (isCloudStore is false).");
  return FindFolder();
}

HRESULT DoomedCache::LocateInDataStore(const ServerAdmin& admin, const JsonObject& properties) {
  CacheUtils::TarrowindCacheLocation location;
  if (const HRESULT hr = CacheUtils::GetTarrowindStyleProperties(admin, properties, location); FAILED(hr)) {
    log_.Error("{}", DescribeFailure(hr));
    return hr;
  }
  // Set before `IsInCloudStore` is asked, since that judges by the root alone.
  root_ = location.registration_path;
  path_in_store_ = location.path_in_store;
  is_managed_store_ = location.item.IsManaged();
  log_.Detail("Tarrowind: computed cloudStoreRegistration Path {}, collected pathInCloudStore {}.", root_,
              path_in_store_);
  return S_OK;
}

bool DoomedCache::IsInCloudStore() const { return CacheUtils::IsCloudStorePath(root_); }

HRESULT DoomedCache::FindFolder() {
  // Without a layout `folder_` stays unset. This is no error yet: `MoveAside` reports it for a
  // cache on disk, and a cloud store has nothing to delete.
  if (!layout_) return S_OK;
  const FileSystemPath root = root_;
  // There is no path in a store off a containerised server, so the folder follows from the layout.
  if (path_in_store_.empty()) {
    RETURN_IF_FAILED(root.DescendantInside(layout_->local_folder, folder_));
  } else {
    // On a file share, the path in the store is the folder's whole path.
    const std::string caches = (IsInCloudStore() ? "" : root.Text()) + std::string(CacheUtils::kCloudCacheRoot);
    // The path comes from the service's properties and leads to a deletion, so it must begin with
    // the root for caches. What follows that prefix is then resolved inside the root.
    if (!path_in_store_.starts_with(caches)) {
      return Fail(E_INVALIDARG, "'{}' is not the place of a cache in '{}'.", path_in_store_, root_);
    }
    // A link on a share leads nowhere: what is deleted or set aside stays in the share.
    RETURN_IF_FAILED(FileSystemPath(caches).DescendantInside(path_in_store_.substr(caches.size()), folder_));
  }
  log_.Detail("{}. cachePathAppended is {}", layout_->local_label, folder_.Text());
  return S_OK;
}

HRESULT DoomedCache::Withdraw() { return IsInCloudStore() ? DeleteFromCloudStore() : MoveAside(); }

// A sibling of the cache folder: the suffix extends the last name and leaves the parent the same.
FileSystemPath DoomedCache::SetAsideFolder() const { return folder_.Text() + kSetAsideSuffix; }

HRESULT DoomedCache::MoveAside() const {
  log_.Detail("Cache in file system. Renaming folder and then deleting.");
  const FileSystemPath aside = SetAsideFolder();
  // A deletion that was cut short has left its tiles there, and would stand in the way of every later one.
  if (layout_ && folder_.Exists()) IgnoreFailure(aside.DeleteTree());
  // A type without a layout takes the same way out as a failed move, with `E_FAIL` and a message.
  // `WithdrawFromService` relies on the folder being untouched after such a failure when it starts
  // the service again.
  const HRESULT hr =
      layout_ ? folder_.MoveTo(aside) : Fail(E_FAIL, "A service of the type '{}' has no cache.", service_.type);
  if (FAILED(hr)) {
    log_.Error("Failed to rename folder with cache from {} to {}.", folder_.Text(), aside.Text());
    messages_.AddError(Message::kCannotRemoveCache, folder_.Text());
    return E_FAIL;
  }
  // At the level of errors, so that every log tells where the tiles are should the run end here.
  log_.Error("Cache folder renamed from {} to {}.", folder_.Text(), aside.Text());
  return S_OK;
}

// Expects a successful `Withdraw` before it, which put the tiles under the name used here. On
// failure the log names the renamed folder, while the user's message names the original one.
HRESULT DoomedCache::Discard() const {
  if (IsInCloudStore()) return S_OK;
  const FileSystemPath aside = SetAsideFolder();
  log_.Detail("Deleting the tiles from the cache folder {}.", aside.Text());
  if (FAILED(aside.DeleteTree())) {
    log_.Error("Failed to delete folder with cache {}.", aside.Text());
    messages_.AddError(Message::kCannotRemoveCache, folder_.Text());
    return E_FAIL;
  }
  log_.Detail("Deletion of cache folder succeeded {}.", aside.Text());
  return S_OK;
}

HRESULT DoomedCache::DeleteFromCloudStore() const {
  log_.Detail("Connecting to cloud store.");
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(root_, is_managed_store_, log_, store));
  CacheUtils::CloudStorageHelper cloud;
  cloud.PutCloudStore(store);

  // A type without a layout deletes nothing and still succeeds, so the caller can go on to turn
  // its caching off. On disk the same type fails in `MoveAside`.
  if (const HRESULT hr = layout_ ? DeleteCloudDirectory(cloud) : S_OK; FAILED(hr)) {
    log_.LogErrorInfo("cloudStorageHelper.DeleteDirectory failed.", hr);
    LogAndAddError(log_, messages_, Message::kCannotRemoveCache, root_);
    return E_FAIL;
  }
  log_.Detail("cloudStorageHelper.DeleteDirectory() succeeded.");
  return S_OK;
}

// Needs a layout, which `DeleteFromCloudStore` checks before the call. A path in the store marks a
// containerised server, and that path takes the place of the layout's directory.
HRESULT DoomedCache::DeleteCloudDirectory(CacheUtils::CloudStorageHelper& cloud) const {
  const bool is_tarrowind = !path_in_store_.empty();
  const std::string& directory = is_tarrowind ? path_in_store_ : layout_->cloud_directory;
  if (service_.IsImageService()) log_.Detail("ImageServiceFolder delete is: {}.", layout_->cloud_parent);
  if (is_tarrowind || !service_.IsImageService()) {
    log_.Detail("{} path to delete is: {}, and the current path in cloudstore is: {}.", layout_->cloud_label, directory,
                cloud.Store()->CurrentPath());
  }
  // The layout's directory is relative, so its parent has to be entered first: for
  // `City/Elevation` the helper is set to `City` and then deletes `Elevation`. The path in a data
  // store is used without this step.
  if (!is_tarrowind) RETURN_IF_FAILED(cloud.SetupDefaultCloudStorePath(layout_->cloud_parent));
  log_.Detail("{}: using cloudStorageHelper.DeleteDirectory({}).", layout_->cloud_label, directory);
  return cloud.DeleteDirectory(directory);
}

}  // namespace zandrel
