#include "handlers/packages/package_deployment.h"

#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/tile_stores.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "portal/client/portal_client.h"

namespace zandrel::PackageDeployment {

HRESULT CheckServiceNameAndFolder(std::string_view service_name, std::string_view folder) {
  if (!FileSystemPath::IsPlainName(service_name)) {
    return Fail(E_INVALIDARG, "The service name '{}' is not a plain name: it may hold no '/', '\\' or '..'.",
                FirstCharacters(service_name, 200));
  }
  if (!folder.empty() && !FileSystemPath::IsPlainName(folder)) {
    return Fail(E_INVALIDARG, "The folder '{}' is not a plain name: it may hold no '/', '\\' or '..'.",
                FirstCharacters(folder, 200));
  }
  return S_OK;
}

std::string FullServiceName(std::string_view folder, std::string_view service_name) {
  return folder.empty() ? std::string(service_name) : fmt::format("{}/{}", folder, service_name);
}

HRESULT CheckServiceIsNew(const ServerAdmin& admin, std::string_view full_name, std::string_view type) {
  bool exists = false;
  RETURN_IF_FAILED(admin.ServiceExists(full_name, type, exists));
  if (exists) return Fail(E_ALREADYEXISTS, "The service {}.{} exists already. Choose another name.", full_name, type);
  return S_OK;
}

HRESULT CheckCacheFolderIsFree(const ServerAdmin& admin, std::string_view full_name, std::string_view type,
                               std::string_view cache_folder_name, bool in_store) {
  std::vector<ServiceListEntry> services;
  RETURN_IF_FAILED(admin.ListServices(services));
  for (const ServiceListEntry& service : services) {
    const bool is_image = EqualsNoCase(service.type, ServiceType::kImageServer);
    if (!is_image && !EqualsNoCase(service.type, ServiceType::kMapServer)) continue;
    if (EqualsNoCase(service.name, full_name) && EqualsNoCase(service.type, type)) continue;
    std::string folder = CacheUtils::ServiceCacheFolderName(service.name, is_image);
    if (in_store) folder = ReplaceAll(folder, "/", "_");
    if (folder == cache_folder_name) {
      return Fail(E_ALREADYEXISTS, "The service {}.{} keeps its cache where {}.{} would. Choose another name.",
                  service.name, service.type, full_name, type);
    }
  }
  return S_OK;
}

std::string PackageDataUrl(std::string_view source_url, const std::string& item_data_url) {
  std::string item_url;
  if (SUCCEEDED(PortalClient::GetItemUrlFromDataUrl(source_url, item_url))) return item_url + "/data";
  ClearErrorInfo();
  return item_data_url;
}

bool LeadsOutOfFolder(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  int depth = 0;
  for (const std::string& name : Split(ReplaceAll(path, "\\", "/"), '/')) {
    if (name == "..") {
      if (--depth < 0) return true;
    } else if (!name.empty() && name != ".") {
      ++depth;
    }
  }
  return false;
}

HRESULT ReadRangeTable(const std::function<HRESULT(std::string& message)>& parse, const ServerLogger& log) {
  std::string message;
  if (const HRESULT hr = parse(message); FAILED(hr)) {
    log.Error("ParsePackageMetaDataFile failed, hence we do not have ranges to process bundles in the package: {}.",
              message);
    return Fail(hr, "{}", message);
  }
  return S_OK;
}

HRESULT ReadServicePortalInfo(const JsonObject* publish_options, JsonObject& info) {
  const JsonValue portal_info = publish_options ? (*publish_options)["servicesPortalInfo"] : JsonValue();
  if (!portal_info.AsArray() || portal_info.Elements().IsEmpty() || !portal_info.Elements()[0].AsObject()) {
    return Fail(E_INVALIDARG, "The publish options name no item for the service in \"servicesPortalInfo\".");
  }
  info = portal_info.Elements()[0].Members();
  return S_OK;
}

HRESULT CacheLocation::GetServerFolders(const ServerAdmin& admin, bool tarrowind, const ServerLogger& log,
                                        ServerFolders& folders) {
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(admin.GetServerDirectories(directories));
  const auto find = [&](ServerDirectoryType type) -> const ServerDirectory* {
    for (const ServerDirectory& directory : directories) {
      if (directory.type == type) return &directory;
    }
    return nullptr;
  };
  const ServerDirectory* cache = find(ServerDirectoryType::kCache);
  if (cache == nullptr) return Fail(E_FAIL, "The server has no cache directory.");

  // The containerised deployment keeps caches in its managed object store, whatever the cache directory says.
  if (!tarrowind) {
    cache_dir_path_ = cache->physical_path;
  } else if (cache_dir_path_.empty()) {
    if (!managed_object_store_) {
      DataStoreItem item;
      if (const HRESULT hr = admin.GetManagedObjectStore4Tiles(item); FAILED(hr)) {
        return Fail(hr, "Failed to obtain item from object store for objectStore type.");
      }
      managed_object_store_ = std::move(item);
    }
    cache_dir_path_ = managed_object_store_->Path();
  }

  is_cloud_store_ = CacheUtils::IsCloudStoreReference(cache_dir_path_);
  if (is_cloud_store_ && !tarrowind && GetRegInt("AllowCloudPublishingForQuellmereServer") == 0) {
    return Fail(E_FAIL, "Please select physical local drive path for cache path for hosted tile layer publishing.");
  }
  if (is_cloud_store_ && !store_) {
    std::shared_ptr<CloudStore> store;
    if (FAILED(CacheUtils::GetCloudStore(cache_dir_path_, store)) || !store) {
      return Fail(E_FAIL, "Failed to connect to cloud store at {}.", cache_dir_path_);
    }
    if (tarrowind && GetRegInt("TarrowindInWinExtMachine") != 0) {
      log.Detail("In tarrowind, but on windows-based server process - calling ModifyEndPointUsingCurrentHost.");
      if (const HRESULT hr = store->ModifyEndPointUsingCurrentHost(); FAILED(hr)) {
        log.Error("Failed to modify end point for tarrowind windows debugging.");
        return hr;
      }
    }
    store_ = std::move(store);
  }
  folders.cache_dir = cache->physical_path;
  folders.virtual_cache_dir = cache->virtual_path;
  const ServerDirectory* output = find(ServerDirectoryType::kOutput);
  if (output == nullptr) return Fail(E_FAIL, "The server has no output directory.");
  folders.output_dir = output->physical_path;
  folders.virtual_output_dir = output->virtual_path;
  return S_OK;
}

HRESULT CacheLocation::EnterNewCacheFolder(const ServerAdmin& admin, bool tarrowind, const std::string& folder_name,
                                           const ServerLogger& log) {
  if (tarrowind) log.Detail("It is a cloud store in tarrowind.");
  if (tarrowind) {
    if (const HRESULT hr = ServiceUtilities::GetObjectStoreID(managed_object_store_ ? &*managed_object_store_ : nullptr,
                                                              cache_store_id_);
        FAILED(hr)) {
      log.Detail("Failed to get Object Store ID.");
      return hr;
    }
  } else {
    std::vector<DataStoreItem> stores;
    if (const HRESULT hr = ServiceUtilities::GetCloudStores4Tiles(admin, stores); FAILED(hr)) {
      log.Error("Failed to obtain item from object store for cloudStore type.");
      return Fail(hr, "Failed to obtain item from object store for cloudStore type.");
    }
    const DataStoreItem* found = nullptr;
    for (const DataStoreItem& store : stores) {
      if (EqualsNoCase(store.Path(), cache_dir_path_)) {
        found = &store;
        break;
      }
    }
    RETURN_IF_FAILED(ServiceUtilities::GetObjectStoreID(found, cache_store_id_));
  }
  const std::string path = fmt::format("/{}/{}", kCloudCacheFolder, folder_name);
  std::shared_ptr<CloudStore> place;
  RETURN_IF_FAILED(store_->ChangeDirectory("/", place));
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(place->List(path, entries));
  if (entries.empty()) {
    RETURN_IF_FAILED(admin.MarkObjectsInMaking(cache_store_id_, path));
    made_folder_ = true;
  }
  for (const std::string& name : {std::string(kCloudCacheFolder), folder_name}) {
    if (const HRESULT hr = place->MakeDirectory(name); FAILED(hr)) {
      log.Error("Failed to make directory {}.", name);
      return hr;
    }
    RETURN_IF_FAILED(place->ChangeDirectory(name, place));
  }
  store_ = std::move(place);
  path_in_cache_store_ = path;
  return S_OK;
}

void CacheLocation::DeleteCacheFolderItMade(const ServerLogger& log) const {
  if (!made_folder_ || !store_) return;
  const PreservedErrorInfo preserved;
  std::shared_ptr<CloudStore> top;
  if (FAILED(store_->ChangeDirectory("/", top)) || FAILED(top->DeleteDirectory(path_in_cache_store_))) {
    log.Warning("The cache folder {} that the deployment made stays in the store: {}", path_in_cache_store_,
                GetErrorDescription());
  }
}

HRESULT EntryDownloadCallback::Finish(const RangeRequest& request, std::string_view bytes) {
  const auto found = names_.find(request.range.offset);
  const std::string name = found == names_.end() ? "" : found->second;
  if (!store_) return S_OK;
  if (FAILED(store_->Write(name, bytes))) {
    log_.Error("{}", fmt::format(fmt::runtime(write_failure_), name));
    failed_ = true;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT EntryDownloadCallback::Finish(const RangeRequest&, const FileSystemPath& file) {
  if (!file.Exists()) {
    log_.Error("DownloadMany failed to download {}.", file.Text());
    failed_ = true;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT WriteJsonToStore(const CloudStore& store, std::string_view name, const JsonObject& document,
                         const ServerLogger& log, bool message_with_period) {
  if (const HRESULT hr = store.Write(name, document.ToString()); FAILED(hr)) {
    const std::string message =
        fmt::format("Raster Cloud Storage Write failed for {}{}", name, message_with_period ? "." : "");
    log.Error("{}", message);
    return Fail(hr, "{}", message);
  }
  return S_OK;
}

}  // namespace zandrel::PackageDeployment
