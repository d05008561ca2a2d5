#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// The rows of a query layer: a SQL query that the database runs, as given, whenever the layer is drawn or queried.
struct QueryLayerSource {
  std::string sql;                            // Empty: the layer reads a table.
  std::vector<std::string> object_id_fields;  // Integer columns whose values name a row; one, or a key of several.
  std::string geometry_field;                 // Empty: the query has no shape.
  GeometryType geometry_type = GeometryType::kNull;
  SpatialReference spatial_reference;
  bool dynamic = true;  // Run every time; false where the result may be kept between requests.
  // A materialized view of the query, read in its place when it is named. A query over a key of several fields is read
  // only through such a view, which makes one object ID of them.
  std::string materialized_view;

  friend bool operator==(const QueryLayerSource&, const QueryLayerSource&) = default;
};

// Where a layer's data is: in an enterprise geodatabase, or else at a path.
struct DataConnection {
  FileSystemPath path;            // A workspace; or, without `dataset`, a raster or a file that holds one table.
  std::string dataset;            // A table of the workspace; of a query layer, the name that its rows go by.
  std::string connection_string;  // Its password is encrypted when the document is saved.
  QueryLayerSource query;

  bool IsQueryLayer() const { return !query.sql.empty(); }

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

// The JSON form of a query layer in map documents, which `DataConnectionToJson` also writes: {"sqlQuery",
// "oidFields", "geometryField", "geometryType", "spatialReference", "dynamic", "materializedView"}. Nothing is
// written for a connection that is no query layer; a query layer without an object-id field is E_INVALIDARG.
HRESULT QueryLayerToJson(const QueryLayerSource& query, JsonObject& json);
HRESULT QueryLayerFromJson(const JsonObject& json, QueryLayerSource& query);

// The table of a query layer, opened in its workspace.
HRESULT OpenQueryLayer(Workspace& workspace, const DataConnection& connection, TablePtr& table);

// Opens the tables behind data connections, with one connection to each workspace. It serves one thread at a time.
class DataSources {
 public:
  HRESULT OpenTable(const DataConnection& connection, TablePtr& table);
  // The workspace of a connection, opened once.
  HRESULT OpenWorkspace(const DataConnection& connection, WorkspacePtr& workspace);

 private:
  std::map<std::string, WorkspacePtr> workspaces_;
};

}  // namespace zandrel
