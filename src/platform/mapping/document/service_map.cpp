/*
 * Builds the map of a published service and edits its members. A new document starts with one
 * empty map; a data connection is then derived from an open table or from a table name in a
 * workspace, and CreateMapMember opens that connection's data to add a layer or table. Layers may
 * nest, so the id searches recurse, and layers and tables draw their ids from one shared range.
 * Functions that build a connection fill a local value and hand it over only on success, so a
 * failed call leaves the caller's connection as it was.
 */
#include "platform/mapping/document/service_map.h"

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

void CollectIds(const std::vector<Layer>& layers, std::set<int>& ids) {
  for (const Layer& layer : layers) {
    // Members without an id yet are skipped, so that the placeholder never counts as taken.
    if (layer.id != kNoLayerId) ids.insert(layer.id);
    CollectIds(layer.layers, ids);
  }
}

// Layers and tables are pooled, so a table never gets a layer's id. With ids 0, 1 and 3 in use the
// loop stops at 2; an empty map gives 0.
int LowestFreeId(const Map& map) {
  std::set<int> ids;
  CollectIds(map.layers, ids);
  CollectIds(map.tables, ids);
  int id = 0;
  while (ids.contains(id)) ++id;
  return id;
}

// Searches depth first, a parent before its children. The pointer leads into the vectors
// themselves, so it holds only until the one containing it grows or is replaced.
Layer* FindIn(std::vector<Layer>& layers, int id) {
  for (Layer& layer : layers) {
    if (layer.id == id) return &layer;
    if (Layer* found = FindIn(layer.layers, id)) return found;
  }
  return nullptr;
}

}  // namespace

HRESULT NewServiceMapDocument(MapDocument& document) {
  Map map{.name = std::string(kServiceMapName)};
  RETURN_IF_FAILED(SpatialReference::FromWkid(kServiceMapWkid, map.spatial_reference));
  document = MapDocument{.maps = {std::move(map)}};
  return S_OK;
}

HRESULT GetDataConnectionFromDataset(const Table& table, std::string_view connection_string,
                                     DataConnection& connection) {
  DataConnection result = DataConnectionOf(table);
  if (!connection_string.empty()) {
    // The path is cleared so that the connection string alone names the workspace.
    result.path = FileSystemPath();
    result.connection_string = connection_string;
  }
  if (result.path.IsEmpty() && result.connection_string.empty()) {
    return Fail(E_INVALIDARG, "The workspace of '{}' cannot be named in a document.", table.Name());
  }
  connection = std::move(result);
  return S_OK;
}

HRESULT GetDataConnectionFromSqlWorkspace(Workspace& workspace, std::string_view table_name,
                                          std::string_view connection_string, DataConnection& connection) {
  if (connection_string.empty())
    return Fail(E_INVALIDARG, "A query layer needs the connection string of its database.");
  std::vector<std::string> keys;
  RETURN_IF_FAILED(workspace.GetIntegerKeyColumns(table_name, keys));
  if (keys.empty()) return Fail(E_FAIL, "'{}' has no integer column of unique values for the object ID.", table_name);
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(table_name, table));
  // The qualified name is split before quoting, because quoting "gis.roads" as a whole would name
  // one identifier with a dot in it, not a table in a schema.
  const NameParts parts = ParseTableName(workspace.QualifyName(table_name));
  DataConnection result{.dataset = workspace.QualifyName(table_name),
                        .connection_string = std::string(connection_string)};
  result.query.sql = fmt::format("SELECT * FROM {}.{}", QuoteIdentifier(parts.owner), QuoteIdentifier(parts.table));
  // With several key columns the first one returned serves alone as the object ID.
  result.query.object_id_fields = {keys.front()};
  if (table->IsFeatureClass()) {
    result.query.geometry_field = table->GetFields()[table->ShapeIndex()].name;
    result.query.geometry_type = table->GetGeometryDef().type;
    result.query.spatial_reference = table->GetGeometryDef().spatial_reference;
  }
  connection = std::move(result);
  return S_OK;
}

HRESULT GetWorkspaceFromDataConn(const DataConnection& connection, WorkspacePtr& workspace) {
  DataSources sources;
  return sources.OpenWorkspace(connection, workspace);
}

void SyncFields(const Fields& fields, std::vector<FieldDescription>& descriptions) {
  std::vector<FieldDescription> synced;
  for (const Field& field : fields) {
    // Names match without regard to case, but the table's spelling wins: fields {ID, Name} against
    // descriptions {name, old} give ID as new, Name with the old alias and visibility, and drop
    // "old".
    const auto kept = std::ranges::find_if(
        descriptions, [&](const FieldDescription& description) { return EqualsNoCase(description.name, field.name); });
    synced.push_back(kept == descriptions.end() ? FieldDescription{.name = field.name}
                                                : FieldDescription{field.name, kept->alias, kept->visible});
  }
  // Replaced only after the loop, which still looks up the old descriptions.
  descriptions = std::move(synced);
}

HRESULT CreateMapMember(DataSources& sources, const DataConnection& connection, LayerType type, Map& map,
                        Layer*& added) {
  if (type != LayerType::kFeature && type != LayerType::kTable) {
    return Fail(E_INVALIDARG, "Only a feature layer or a table is made for a dataset.");
  }
  TablePtr table;
  RETURN_IF_FAILED(sources.OpenTable(connection, table));
  if (type == LayerType::kFeature && !table->IsFeatureClass()) {
    return Fail(E_INVALIDARG, "'{}' has no shapes, and cannot be a feature layer.", connection.dataset);
  }
  // The id is taken before the member joins the map, and nothing is added to the map until the
  // checks above have passed.
  Layer member{.id = LowestFreeId(map),
               .name = ParseTableName(connection.dataset.empty() ? table->Name() : connection.dataset).table,
               .type = type,
               .data = connection};
  SyncFields(table->GetFields(), member.fields);
  std::vector<Layer>& members = type == LayerType::kTable ? map.tables : map.layers;
  members.push_back(std::move(member));
  // Points into the vector, so adding another member of the same kind can invalidate it.
  added = &members.back();
  return S_OK;
}

Layer* FindMapMember(Map& map, MapMemberKind kind, int id) {
  return FindIn(kind == MapMemberKind::kLayer ? map.layers : map.tables, id);
}

void ReplaceDataConnection(Layer& member, const DataConnection& connection) {
  // Copied first, since the assignment below overwrites the whole connection, its query included.
  const QueryLayerSource query = member.data.query;
  member.data = connection;
  if (!connection.IsQueryLayer()) member.data.query = query;
}

HRESULT GetFirstMemberFieldDescriptions(const MapDocument& document, std::vector<FieldDescription>& fields) {
  if (document.maps.empty()) return Fail(E_FAIL, "The map document has no map.");
  const Map& map = document.maps.front();
  // Only the front member is looked at: a group in first place gives its own fields, not those of
  // its sublayers.
  const Layer* first = !map.layers.empty() ? &map.layers.front() : !map.tables.empty() ? &map.tables.front() : nullptr;
  if (!first) return Fail(E_FAIL, "The map '{}' has neither a layer nor a table.", map.name);
  fields = first->fields;
  return S_OK;
}

}  // namespace zandrel
