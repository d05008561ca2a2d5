#pragma once

#include <map>
#include <string>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

// Where a layer's data is: in an enterprise geodatabase, or else at a path.
struct DataConnection {
  FileSystemPath path;            // A workspace; or, without `dataset`, a raster or a file that holds one table.
  std::string dataset;            // A table of the workspace.
  std::string connection_string;  // Its password is encrypted when the document is saved.

  friend bool operator==(const DataConnection&, const DataConnection&) = default;
};

// The enterprise geodatabase's workspace factory; any other names a database at a path.
inline constexpr std::string_view kEnterpriseWorkspaceFactory = "Gvx";

// A workspace as a workspace factory and its connection string: an enterprise geodatabase's is a connection string,
// any other's "DATABASE=<path>". The connection string may hold a password, so it must not be logged.
HRESULT DataConnectionFromWorkspace(std::string_view factory, std::string_view connection_string,
                                    DataConnection& connection);
// The JSON form of map documents from a portal: {"workspaceConnectionString", "workspaceFactory", "dataset"}. A
// connection that names neither a path nor a database is E_INVALIDARG.
HRESULT DataConnectionToJson(const DataConnection& connection, JsonObject& json);
HRESULT DataConnectionFromJson(const JsonObject& json, DataConnection& connection);
// The data connection of a table as it is opened.
DataConnection DataConnectionOf(const Table& table);

// Opens the tables behind data connections, with one connection to each workspace. It serves one thread at a time.
class DataSources {
 public:
  HRESULT OpenTable(const DataConnection& connection, TablePtr& table);

 private:
  std::map<std::string, WorkspacePtr> workspaces_;
};

}  // namespace zandrel
