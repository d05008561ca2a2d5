/*
 * Opens the database of a data store item from its connection string; an item without one is
 * refused by its path before anything is opened.
 */
#include "platform/client/admin/registered_database.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT GetEgdbWithDSID(const DataStoreItem& item, WorkspacePtr& workspace, WorkspaceAccess access) {
  const std::string connection = item.ConnectionString();
  if (connection.empty()) return Fail(E_INVALIDARG, "The data store '{}' has no connection string.", item.Path());
  return Workspace::OpenFromString(connection, workspace, access);
}

}  // namespace zandrel
