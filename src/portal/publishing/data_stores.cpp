#include "portal/publishing/data_stores.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::PortalUtils {
namespace {

std::string NotFoundText(std::string_view id) {
  return fmt::format("Failed to find the data store with item id: {}", id);
}

HRESULT Refuse(const ServerMsgMgr& messages, std::string_view message, std::string_view description) {
  messages.AddError(Message::kInvalidValue, message);
  return Fail(E_FAIL, "{}", description);
}

HRESULT FindStoreOfPortal(const ServerAdmin& admin, std::string_view id, const ServerMsgMgr& messages,
                          DataStoreItem& item) {
  std::optional<DataStoreItem> found;
  RETURN_IF_FAILED(admin.FindDataStoreItem(id, found));
  if (!found) {
    const HRESULT hr = FindDataStoreItemByPortalItemId(admin, id, item);
    return hr == S_FALSE ? Refuse(messages, NotFoundText(id), NotFoundText(id)) : hr;
  }
  if (found->json.IsEmpty()) {
    constexpr std::string_view kReason =
        "Invalid datastore to describe. Can only describe cloud, egdb, and file share.";
    return Refuse(messages, kReason, kReason);
  }
  if (found->PortalItemId().empty()) {
    return Refuse(messages, "Datastore doesn't have item in Portal.", "Data store doesn't have an item in the Portal.");
  }
  item = *found;
  return S_OK;
}

HRESULT ReadCloudFile(const ServerLogger& log, const ServerConnection& connection, std::string_view name,
                      const DataStoreItem& item, std::string& content) {
  if (!connection.IsOpen()) {
    log.Error("Invalid server connection.");
    return Fail(E_FAIL, "Invalid server connection.");
  }
  std::shared_ptr<CloudStore> store;
  if (SUCCEEDED(CloudStore::Open(item, store)) && SUCCEEDED(store->Read(name, content))) return S_OK;
  log.Error("Unable to access file in cloud store.");
  return E_FAIL;
}

}  // namespace

HRESULT FindDataStoreItem(const ServerAdmin& admin, std::string_view id, DataStoreItem& item) {
  std::optional<DataStoreItem> found;
  RETURN_IF_FAILED(admin.FindDataStoreItem(id, found));
  if (found) {
    item = *found;
    return S_OK;
  }
  const HRESULT hr = FindDataStoreItemByPortalItemId(admin, id, item);
  return hr == S_FALSE ? Fail(E_FAIL, "{}", NotFoundText(id)) : hr;
}

HRESULT FindDataStoreItemByPortalItemId(const ServerAdmin& admin, std::string_view portal_item_id,
                                        DataStoreItem& item) {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(admin.ListDataStoreItems("/", items));
  for (const DataStoreItem& candidate : items) {
    if (portal_item_id.empty() || !EqualsNoCase(candidate.PortalItemId(), portal_item_id)) continue;
    item = candidate;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT GetDataStorePortalItemId(const DataStoreItem& item, std::string& portal_item_id) {
  if (!item.json.IsEmpty() && !item.json.Has("portalProperties")) return S_FALSE;
  if (item.PortalItemId().empty()) return Fail(E_FAIL, "The data store names no portal item.");
  portal_item_id = item.PortalItemId();
  return S_OK;
}

HRESULT DescribeDataStore(const ServerAdmin& admin, std::string_view id, const ServerMsgMgr& messages,
                          DataStoreKind& kind, DataStoreItem& item) {
  if (id.empty()) return Fail(E_INVALIDARG, "No data store is named.");
  item = {};
  DataStoreItem found;
  RETURN_IF_FAILED(FindStoreOfPortal(admin, id, messages, found));
  kind = found.Kind();
  if (StartsWithNoCase(found.Path(), "/cloudStores/")) {
    // Only an item that is fetched by itself comes with its connection decrypted.
    RETURN_IF_FAILED(FindDataStoreItem(admin, found.Path(), found));
    kind = kAnyCloudStore;
  }
  if (found.IsManaged()) return Refuse(messages, "The datastore should not be managed.", "Data store is managed.");
  item = found;
  return S_OK;
}

HRESULT ReadCloudJsonFile(const CloudStore& store, std::string_view name, JsonObject& json) {
  std::string text;
  const HRESULT hr = store.Read(name, text);
  if (FAILED(hr)) return hr == E_FILENOTFOUND ? E_FAIL : hr;
  return JsonObject::Parse(text, json);
}

HRESULT GetCloudJsonFile(const ServerConnection& connection, std::string_view name, const DataStoreItem& item,
                         JsonObject& json) {
  std::string text;
  RETURN_IF_FAILED(ReadCloudFile(ServerLogger("PortalUtils::GetCloudJsonFile"), connection, name, item, text));
  return JsonObject::Parse(text, json);
}

HRESULT GetCloudXmlFile(const ServerConnection& connection, std::string_view name, const DataStoreItem& item,
                        std::string& xml) {
  return ReadCloudFile(ServerLogger("PortalUtils::GetCloudXmlFile"), connection, name, item, xml);
}

}  // namespace zandrel::PortalUtils
