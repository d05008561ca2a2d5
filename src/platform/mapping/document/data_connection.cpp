#include "platform/mapping/document/data_connection.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

HRESULT DataSources::OpenTable(const DataConnection& connection, TablePtr& table) {
  const bool enterprise = !connection.connection_string.empty();
  if (!enterprise && connection.path.IsEmpty()) return Fail(E_INVALIDARG, "The layer has no data source.");
  if (!enterprise && connection.dataset.empty()) return Table::Open(connection.path, table);

  WorkspacePtr& workspace = workspaces_[enterprise ? connection.connection_string : connection.path.Text()];
  if (!workspace) {
    RETURN_IF_FAILED(enterprise ? Workspace::OpenFromString(connection.connection_string, workspace)
                                : Workspace::Open(connection.path, workspace));
  }
  return workspace->OpenTable(connection.dataset, table);
}

}  // namespace zandrel
