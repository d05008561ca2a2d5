#pragma once

#include <string>
#include <vector>

#include "platform/client/admin/server_admin.h"

namespace zandrel::ServiceUtilities {

// The cloud and object stores of the server that can hold the caches of tile services, in the server's order.
HRESULT GetCloudStores4Tiles(const ServerAdmin& admin, std::vector<DataStoreItem>& stores);

// The ID by which the server knows a store. E_FAIL without a store, or for one that has no ID.
HRESULT GetObjectStoreID(const DataStoreItem* store, std::string& id);

}  // namespace zandrel::ServiceUtilities
