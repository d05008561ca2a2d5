/*
 * Converts data connections between their workspace-factory form, their JSON and the tables that
 * they open. A non-empty connection string marks an enterprise geodatabase and otherwise the path
 * counts, so the writing and the opening test the string first. Reading goes from
 * DataConnectionFromJson through DataConnectionFromWorkspace and QueryLayerFromJson; each builds a
 * local result and moves it out on success, so a failed read leaves the caller's value as it was.
 * Opening goes through DataSources, which keeps one workspace for each connection string or path
 * and hands query layers to OpenQueryLayer.
 */
#include "platform/mapping/document/data_connection.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// What a workspace at a path is called by the kind of its file.
std::string_view PathFactory(const FileSystemPath& path) {
  if (path.HasExtension(".gdb")) return "FileGDB";
  if (path.HasExtension(".gpkg")) return "Sqlite";
  if (path.HasExtension(".geodatabase")) return "Sqlite";
  // Also the answer for a path without an extension, such as a folder.
  return "Shapefile";
}

}  // namespace

// Of the incoming connection only the dataset is carried over. A path, connection string or query
// that it held is gone on success, so a query has to be read after this call.
HRESULT DataConnectionFromWorkspace(std::string_view factory, std::string_view connection_string,
                                    DataConnection& connection) {
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(connection_string, properties));
  DataConnection result;
  result.dataset = connection.dataset;
  // An empty factory counts as enterprise, so a lone "DATABASE=/data/a.gdb" becomes a connection
  // string. With the factory "FileGDB" the same text gives the path "/data/a.gdb", and its other
  // properties are dropped.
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
    // Written absolute because DataConnectionFromWorkspace takes the path as it stands and has no
    // folder to resolve a relative one against.
    properties.Set(ConnectionProperty::kDatabase, connection.path.Absolute().Text());
    RETURN_IF_FAILED(BuildConnectString(properties, connection_string));
    factory = PathFactory(connection.path);
  }
  // The assignment replaces whatever the caller's object held, so the query's members can only be
  // added after it. When adding them fails, these four stay behind: the object is meant for use
  // only on S_OK.
  json = JsonObject{{"type", "CIMStandardDataConnection"},
                    {"workspaceConnectionString", connection_string},
                    {"workspaceFactory", factory},
                    {"dataset", connection.dataset}};
  if (connection.IsQueryLayer()) {
    // Replaces the type set above. DataConnectionFromJson does not look at the type; it tells a
    // query layer by its "sqlQuery".
    json.Set("type", "CIMSqlQueryDataConnection");
    RETURN_IF_FAILED(QueryLayerToJson(connection.query, json));
  }
  return S_OK;
}

HRESULT DataConnectionFromJson(const JsonObject& json, DataConnection& connection) {
  DataConnection result;
  result.dataset = json["dataset"].Text();
  // The dataset is set before this call, which keeps it, and the query is read after it, because
  // the call resets the query.
  RETURN_IF_FAILED(
      DataConnectionFromWorkspace(json["workspaceFactory"].Text(), json["workspaceConnectionString"].Text(), result));
  RETURN_IF_FAILED(QueryLayerFromJson(json, result.query));
  connection = std::move(result);
  return S_OK;
}

// Fills the dataset and either the connection string or the path. The query stays at its default,
// also for a table that came from a query layer.
DataConnection DataConnectionOf(const Table& table) {
  const Workspace& workspace = table.GetWorkspace();
  DataConnection connection;
  connection.dataset = table.Name();
  if (workspace.Kind() == WorkspaceKind::kEnterprise && !workspace.ConnectionProperties().IsEmpty()) {
    IgnoreFailure(BuildConnectString(workspace.ConnectionProperties(), connection.connection_string));
  }
  // An enterprise workspace without connection properties, or one whose string comes out empty, is
  // described by its path like any other workspace.
  if (connection.connection_string.empty()) connection.path = workspace.Path();
  return connection;
}

HRESULT QueryLayerToJson(const QueryLayerSource& query, JsonObject& json) {
  if (query.sql.empty()) return S_OK;
  if (query.object_id_fields.empty()) return Fail(E_INVALIDARG, "The query layer names no object-id field.");
  json.Set("sqlQuery", query.sql);
  json.Set("oidFields", Join(query.object_id_fields, ","));
  // The type is written only beside a field, and QueryLayerFromJson demands a known type whenever
  // there is a field.
  if (!query.geometry_field.empty()) {
    json.Set("geometryField", query.geometry_field);
    json.Set("geometryType", GeometryTypeToString(query.geometry_type));
  }
  if (!query.spatial_reference.IsUnknown()) json.Set("spatialReference", ToJson(query.spatial_reference));
  json.Set("dynamic", query.dynamic);
  if (!query.materialized_view.empty()) json.Set("materializedView", query.materialized_view);
  return S_OK;
}

HRESULT QueryLayerFromJson(const JsonObject& json, QueryLayerSource& query) {
  QueryLayerSource result;
  result.sql = json["sqlQuery"].Text();
  // Without SQL the other members are ignored and the caller's query is reset to its defaults,
  // which makes the connection one to a table.
  if (result.sql.empty()) {
    query = std::move(result);
    return S_OK;
  }
  // Blanks around a name and empty pieces are dropped: "ID, ,PART" gives the two fields "ID" and
  // "PART", and "," alone gives none and fails below.
  for (std::string& field : DelimitedList(json["oidFields"].Text(), ',')) {
    if (!Trim(field).empty()) result.object_id_fields.push_back(Trim(field));
  }
  if (result.object_id_fields.empty()) return Fail(E_INVALIDARG, "The query layer names no object-id field.");
  result.geometry_field = json["geometryField"].Text();
  if (!result.geometry_field.empty()) {
    const std::optional<GeometryType> type = ParseGeometryType(json["geometryType"].Text());
    if (!type)
      return Fail(E_INVALIDARG, "The query layer's geometry type '{}' is unknown.", json["geometryType"].Text());
    result.geometry_type = *type;
  }
  if (const JsonValue* reference = json.Find("spatialReference")) {
    RETURN_IF_FAILED(FromJson(reference->Members(), result.spatial_reference));
  }
  // A query runs every time unless the JSON says false; an absent member counts as true.
  result.dynamic = json["dynamic"].AsBool().value_or(true);
  result.materialized_view = json["materializedView"].Text();
  query = std::move(result);
  return S_OK;
}

namespace {

// "database.schema.view", "schema.view" or "view", quoted part by part; the database is the connection's.
std::string QuoteViewName(std::string_view name) {
  // The parts are quoted one by one, since quotes around the whole name would make its dots part
  // of a single identifier.
  const NameParts parts = ParseTableName(name);
  return parts.owner.empty() ? QuoteIdentifier(parts.table)
                             : QuoteIdentifier(parts.owner) + "." + QuoteIdentifier(parts.table);
}

}  // namespace

HRESULT OpenQueryLayer(Workspace& workspace, const DataConnection& connection, TablePtr& table) {
  const QueryLayerSource& query = connection.query;
  // Without a view exactly one field passes, so none fails just as two do. With a view any number
  // passes.
  if (query.object_id_fields.size() != 1 && query.materialized_view.empty()) {
    return Fail(E_INVALIDARG,
                "The query layer '{}' has {} object-id fields; it is read through one view that makes "
                "one object ID of them.",
                connection.dataset, query.object_id_fields.size());
  }
  // A named view takes the place of the SQL. The object-id field is passed on only when there is
  // exactly one; for a key of several it is left empty.
  QueryTableDefinition definition{
      .name = connection.dataset,
      .query = query.materialized_view.empty() ? query.sql : "SELECT * FROM " + QuoteViewName(query.materialized_view),
      .object_id_field = query.object_id_fields.size() == 1 ? query.object_id_fields[0] : std::string(),
      .geometry = {.type = query.geometry_type, .spatial_reference = query.spatial_reference}};
  return workspace.OpenQueryTable(definition, table);
}

HRESULT DataSources::OpenWorkspace(const DataConnection& connection, WorkspacePtr& workspace) {
  const bool enterprise = !connection.connection_string.empty();
  if (!enterprise && connection.path.IsEmpty()) return Fail(E_INVALIDARG, "The layer has no data source.");
  // For a new key this adds a null entry, which the open below fills in place; an entry still null
  // is tried again by the next call. The key is the text as given, so two spellings of one
  // database get two workspaces.
  WorkspacePtr& held = workspaces_[enterprise ? connection.connection_string : connection.path.Text()];
  if (!held) {
    RETURN_IF_FAILED(enterprise ? Workspace::OpenFromString(connection.connection_string, held)
                                : Workspace::Open(connection.path, held));
  }
  workspace = held;
  return S_OK;
}

HRESULT DataSources::OpenTable(const DataConnection& connection, TablePtr& table) {
  const bool enterprise = !connection.connection_string.empty();
  if (!enterprise && connection.path.IsEmpty()) return Fail(E_INVALIDARG, "The layer has no data source.");
  // A path without a dataset is itself the table's file and is opened directly, without an entry
  // in the held workspaces. A query layer is kept out of this branch because its SQL needs a
  // workspace to run in, even when it has no name.
  if (!enterprise && connection.dataset.empty() && !connection.IsQueryLayer()) {
    return Table::Open(connection.path, table);
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenWorkspace(connection, workspace));
  // Tested before the dataset is used, because a query layer's dataset is just a name for its rows
  // and no table to open.
  if (connection.IsQueryLayer()) return OpenQueryLayer(*workspace, connection, table);
  return workspace->OpenTable(connection.dataset, table);
}

}  // namespace zandrel
