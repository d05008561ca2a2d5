#pragma once

#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"

// Finding the data stores of a server, which the portal knows by their portal items.
namespace zandrel::PortalUtils {

// What `DescribeDataStore` calls every store under "/cloudStores/", whatever kind the server reports.
inline constexpr DataStoreKind kAnyCloudStore{-99};

// By the store's own ID, or else by that of its portal item.
HRESULT FindDataStoreItem(const ServerAdmin& admin, std::string_view id, DataStoreItem& item);
// The first that matches, in any case; S_FALSE when none does.
HRESULT FindDataStoreItemByPortalItemId(const ServerAdmin& admin, std::string_view portal_item_id, DataStoreItem& item);
// S_FALSE for a store that the portal does not know.
HRESULT GetDataStorePortalItemId(const DataStoreItem& item, std::string& portal_item_id);

// Finds a store that users may publish from: one that has a portal item and is not managed by the server.
HRESULT DescribeDataStore(const ServerAdmin& admin, std::string_view id, const ServerMsgMgr& messages,
                          DataStoreKind& kind, DataStoreItem& item);

HRESULT ReadCloudJsonFile(const CloudStore& store, std::string_view name, JsonObject& json);
HRESULT GetCloudJsonFile(const ServerConnection& connection, std::string_view name, const DataStoreItem& item,
                         JsonObject& json);
HRESULT GetCloudXmlFile(const ServerConnection& connection, std::string_view name, const DataStoreItem& item,
                        std::string& xml);

}  // namespace zandrel::PortalUtils
