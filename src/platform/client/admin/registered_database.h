#pragma once

#include "platform/client/admin/data_store_item.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

// Opens the database that a data store item stands for. E_INVALIDARG for an item without a connection string.
HRESULT GetEgdbWithDSID(const DataStoreItem& item, WorkspacePtr& workspace,
                        WorkspaceAccess access = WorkspaceAccess::kReadWrite);

}  // namespace zandrel
