/*
 * Fetches the server's data items through its admin interface and narrows them to the one that is
 * wanted. A lookup by key asks the server for a single item, while the lookups of managed items
 * list everything under "/" and search the list here by kind. Both requests ask for the items
 * decrypted.
 */
#include <algorithm>

#include "platform/client/admin/server_admin.h"
#include "platform/com/error_info.h"

// The data stores registered with the server, and those that it made for itself.
namespace zandrel {

HRESULT ServerAdmin::ListDataStoreItems(std::string_view parent, std::vector<DataStoreItem>& items) const {
  JsonObject reply;
  RETURN_IF_FAILED(Get("data/items", reply, {{"parentPath", std::string(parent)}, {"decrypt", "true"}}));
  // Emptied only once the request has succeeded, so a failure leaves the caller's list as it was.
  items.clear();
  for (const JsonValue& item : reply["items"].Elements()) items.push_back({item.Members()});
  return S_OK;
}

// An empty key and an unknown key both succeed with `item` empty, so callers must test the
// optional and not only the result.
HRESULT ServerAdmin::FindDataStoreItem(std::string_view key, std::optional<DataStoreItem>& item) const {
  item.reset();
  if (key.empty()) return S_OK;
  JsonObject reply;
  const HRESULT hr = Get("data/item", reply, {{"item", std::string(key)}, {"decrypt", "true"}});
  if (hr == E_FILENOTFOUND) {
    // The failed request's error information must not outlive it, as the method goes on to report
    // success.
    ClearErrorInfo();
    return S_OK;
  }
  RETURN_IF_FAILED(hr);
  item = DataStoreItem{std::move(reply)};
  return S_OK;
}

HRESULT ServerAdmin::GetManagedItem(DataStoreKind kind, std::string_view what, DataStoreItem& item) const {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(ListDataStoreItems("/", items));
  // Takes the first match in the server's order if several managed items are of this kind.
  const auto found =
      std::ranges::find_if(items, [&](const DataStoreItem& each) { return each.IsManaged() && each.Kind() == kind; });
  if (found == items.end()) return Fail(E_FILENOTFOUND, "The server has no managed {}.", what);
  item = std::move(*found);
  return S_OK;
}

HRESULT ServerAdmin::GetManagedEgdbDataStoreItem(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kEnterpriseDatabase, "database", item);
}

HRESULT ServerAdmin::GetManagedNoSqlDataStoreItem(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kNoSql, "document store", item);
}

HRESULT ServerAdmin::GetManagedObjectStore4Tiles(DataStoreItem& item) const {
  return GetManagedItem(DataStoreKind::kObjectStore, "object store", item);
}

HRESULT ServerAdmin::GetCopyDataAllowed(bool& allowed) const {
  JsonObject reply;
  RETURN_IF_FAILED(connection_.Rest().Get(connection_.AdminUrl(), reply));
  // A server that doesn't state the setting counts as allowing copies.
  allowed = reply["copyDataAllowed"].AsBool().value_or(true);
  return S_OK;
}

}  // namespace zandrel
