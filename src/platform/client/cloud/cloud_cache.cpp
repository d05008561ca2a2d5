/*
 * Finds the store that holds a cache, starting from a cache directory, a data-store item or a
 * service's properties. A directory is looked up as a registered item on the server that runs this
 * process, and the item is then opened and entered at kCloudCacheRoot, so callers get a store seen
 * from the root of all caches. The Tarrowind functions use the ServerAdmin they are given and
 * return items, names and paths without opening a store.
 */
#include "platform/client/cloud/cloud_cache.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::CacheUtils {
namespace {

constexpr std::string_view kCloudStores = "/cloudStores/";
constexpr char kManagedStoreName[] = "System Managed Data Store";

bool IsObjectStore(const DataStoreItem& item) {
  return item.Kind() == DataStoreKind::kCloudStore || item.Kind() == DataStoreKind::kObjectStore;
}

// A lookup can succeed and still find nothing; that case becomes E_FILENOTFOUND here. `key` may be
// an item's path or its ID, as the callers pass both.
HRESULT RequireItem(const ServerAdmin& admin, std::string_view key, DataStoreItem& item) {
  std::optional<DataStoreItem> found;
  RETURN_IF_FAILED(admin.FindDataStoreItem(key, found));
  if (!found) return Fail(E_FILENOTFOUND, "The server has no data store '{}'.", key);
  item = std::move(*found);
  return S_OK;
}

}  // namespace

bool IsCloudStorePath(std::string_view cache_directory) {
  // The search respects case. "/cloudStores/a" matches at position 1, while "cloudStores/a"
  // matches at 0 and is refused.
  const size_t position = cache_directory.find("cloudStore");
  return position != std::string_view::npos && position > 0;
}

bool IsCloudStoreReference(std::string_view cache_directory) { return StartsWithNoCase(cache_directory, kCloudStores); }

HRESULT GetCloudStore(std::string_view cache_directory, std::shared_ptr<CloudStore>& store) {
  // The normalized text serves both for the prefix test and as the lookup key.
  const std::string path = FileSystemPath(cache_directory).Text();
  if (!StartsWithNoCase(path, kCloudStores)) {
    return Fail(E_INVALIDARG, "'{}' is not the path of a registered cloud store.", cache_directory);
  }
  ServerConnectionName name;
  RETURN_IF_FAILED(ServerConnectionName::InServer(name));
  ServerConnection server;
  RETURN_IF_FAILED(ServerConnection::Open(name, server));
  DataStoreItem item;
  RETURN_IF_FAILED(RequireItem(ServerAdmin(server), path, item));
  return GetCloudStore(item, store);
}

HRESULT GetCloudStore(const DataStoreItem& item, std::shared_ptr<CloudStore>& store) {
  std::shared_ptr<CloudStore> top;
  RETURN_IF_FAILED(CloudStore::Open(item, top));
  return top->Within(kCloudCacheRoot, store);
}

HRESULT GetCacheRegistrationPath(const DataStoreItem& item, std::string& path) {
  // Object and cloud stores are registered under their item path, folders under the "path" in
  // their info. Other kinds, and a folder without a path, leave `path` empty and fail.
  path = IsObjectStore(item) ? item.Path() : item.Kind() == DataStoreKind::kFolder ? item.Info()["path"].Text() : "";
  return path.empty() ? Fail(E_INVALIDARG, "The data store '{}' cannot hold a cache.", item.Path()) : S_OK;
}

HRESULT GetTarrowindStyleProperties(const ServerAdmin& admin, const JsonObject& properties,
                                    TarrowindCacheLocation& location) {
  const std::string store_id = properties["cacheStoreId"].Text();
  location.path_in_store = properties["pathInCachedStore"].Text();
  // Both properties are needed: the ID finds the store and the path finds the cache in it.
  if (store_id.empty() || location.path_in_store.empty()) {
    return Fail(E_FAIL, "The service's properties name no cache store.");
  }
  RETURN_IF_FAILED(RequireItem(admin, store_id, location.item));
  return GetCacheRegistrationPath(location.item, location.registration_path);
}

HRESULT GetTarrowindServerCacheStore(const ServerAdmin& admin, std::vector<CacheStoreChoice>& stores) {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(admin.ListDataStoreItems("/", items));
  // Cleared only after the listing succeeded, so a failure leaves the caller's list alone.
  stores.clear();
  for (const DataStoreItem& item : items) {
    if (!IsObjectStore(item) && item.Kind() != DataStoreKind::kFolder) continue;
    stores.push_back({item.IsManaged() ? kManagedStoreName : item.Name(), item.Id()});
  }
  return S_OK;
}

}  // namespace zandrel::CacheUtils
