#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_store.h"

// Finding the store of a cache that is not kept on the server's disk.
namespace zandrel::CacheUtils {

// The folder of a store that holds its caches.
inline constexpr std::string_view kCloudCacheRoot = "/tolvarcache/";

// Whether a cache directory names a cloud store: "cloudStore" stands in it, but not at its very start.
bool IsCloudStorePath(std::string_view cache_directory);
// Whether a cache directory is a reference to a registered cloud store: it begins with "/cloudStores/", in any case.
// A folder on disk with that word further on in its name is not one.
bool IsCloudStoreReference(std::string_view cache_directory);

// The store "/cloudStores/<name>" of the server that runs this process, seen from `kCloudCacheRoot`.
HRESULT GetCloudStore(std::string_view cache_directory, std::shared_ptr<CloudStore>& store);
HRESULT GetCloudStore(const DataStoreItem& item, std::shared_ptr<CloudStore>& store);

// What stands for the item as a cache directory: "/cloudStores/<name>", or the folder of a file share.
HRESULT GetCacheRegistrationPath(const DataStoreItem& item, std::string& path);

// Where the containerised deployment keeps the cache of a service.
struct TarrowindCacheLocation {
  std::string registration_path;
  std::string path_in_store;  // Begins with `kCloudCacheRoot`.
  DataStoreItem item;
};
// From the service's properties "cacheStoreId" and "pathInCachedStore".
HRESULT GetTarrowindStyleProperties(const ServerAdmin& admin, const JsonObject& properties,
                                    TarrowindCacheLocation& location);

// The stores that can take a cache in the containerised deployment. The server's own is "System Managed Data Store".
struct CacheStoreChoice {
  std::string name;
  std::string id;
};
HRESULT GetTarrowindServerCacheStore(const ServerAdmin& admin, std::vector<CacheStoreChoice>& stores);

}  // namespace zandrel::CacheUtils
