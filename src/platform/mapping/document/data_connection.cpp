#include "platform/mapping/document/data_connection.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

// What a workspace at a path is called by the kind of its file.
std::string_view PathFactory(const FileSystemPath& path) {
  if (path.HasExtension(".gdb")) return "FileGDB";
  if (path.HasExtension(".gpkg")) return "Sqlite";
  if (path.HasExtension(".geodatabase")) return "Sqlite";
  return "Shapefile";
}

}  // namespace

HRESULT DataConnectionFromWorkspace(std::string_view factory, std::string_view connection_string,
                                    DataConnection& connection) {
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(connection_string, properties));
  DataConnection result;
  result.dataset = connection.dataset;
  if (EqualsNoCase(factory, kEnterpriseWorkspaceFactory) || factory.empty()) {
    RETURN_IF_FAILED(BuildConnectString(properties, result.connection_string));
  } else {
    result.path = properties[ConnectionProperty::kDatabase].Text();
  }
  if (result.path.IsEmpty() && result.connection_string.empty()) {
    return Fail(E_INVALIDARG, "The data connection names no database.");
  }
  connection = std::move(result);
  return S_OK;
}

HRESULT DataConnectionToJson(const DataConnection& connection, JsonObject& json) {
  std::string factory(kEnterpriseWorkspaceFactory);
  std::string connection_string;
  if (!connection.connection_string.empty()) {
    // Built again, so that a password stands in it only encrypted.
    PropertySet properties;
    RETURN_IF_FAILED(ParseConnectString(connection.connection_string, properties));
    RETURN_IF_FAILED(BuildConnectString(properties, connection_string));
  } else {
    if (connection.path.IsEmpty()) return Fail(E_INVALIDARG, "The data connection names no database.");
    PropertySet properties;
    properties.Set(ConnectionProperty::kDatabase, connection.path.Absolute().Text());
    RETURN_IF_FAILED(BuildConnectString(properties, connection_string));
    factory = PathFactory(connection.path);
  }
  json = JsonObject{{"type", "CIMStandardDataConnection"},
                    {"workspaceConnectionString", connection_string},
                    {"workspaceFactory", factory},
                    {"dataset", connection.dataset}};
  return S_OK;
}

HRESULT DataConnectionFromJson(const JsonObject& json, DataConnection& connection) {
  DataConnection result;
  result.dataset = json["dataset"].Text();
  RETURN_IF_FAILED(
      DataConnectionFromWorkspace(json["workspaceFactory"].Text(), json["workspaceConnectionString"].Text(), result));
  connection = std::move(result);
  return S_OK;
}

DataConnection DataConnectionOf(const Table& table) {
  const Workspace& workspace = table.GetWorkspace();
  DataConnection connection;
  connection.dataset = table.Name();
  if (workspace.Kind() == WorkspaceKind::kEnterprise && !workspace.ConnectionProperties().IsEmpty()) {
    IgnoreFailure(BuildConnectString(workspace.ConnectionProperties(), connection.connection_string));
  }
  if (connection.connection_string.empty()) connection.path = workspace.Path();
  return connection;
}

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
