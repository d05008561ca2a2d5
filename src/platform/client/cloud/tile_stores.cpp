/*
 * Picks the stores that can hold tile caches out of the server's registered data stores, and reads
 * the ID of a given store.
 */
#include "platform/client/cloud/tile_stores.h"

#include "platform/com/error_info.h"

namespace zandrel::ServiceUtilities {

HRESULT GetCloudStores4Tiles(const ServerAdmin& admin, std::vector<DataStoreItem>& stores) {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(admin.ListDataStoreItems("/cloudStores", items));
  // Cleared only once the listing has succeeded, so a failed call leaves the caller's list as it
  // was.
  stores.clear();
  for (DataStoreItem& item : items) {
    if (item.Kind() == DataStoreKind::kCloudStore || item.Kind() == DataStoreKind::kObjectStore) {
      stores.push_back(std::move(item));
    }
  }
  return S_OK;
}

HRESULT GetObjectStoreID(const DataStoreItem* store, std::string& id) {
  if (store == nullptr) return Fail(E_FAIL, "No object store is given.");
  if (store->Id().empty()) return Fail(E_FAIL, "The object store '{}' has no ID.", store->Path());
  id = store->Id();
  return S_OK;
}

}  // namespace zandrel::ServiceUtilities
