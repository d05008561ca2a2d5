/*
 * Answers the REST resources of a feature service from the tables of its database. Open has to
 * succeed before the instance methods are called: it opens the workspace, takes the layer
 * definitions from the configuration or else makes them from the datasets, and pairs each with its
 * open table in layers_. The other methods go through that list or look a layer up in it by ID. A
 * description is the table's present state with the configured definition laid over it, and one
 * test of visibility serves descriptions and queries alike. The free functions tell whether
 * synchronisation is on and which replicas belong to a service.
 */
#include "server/rest/hosted_features.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/map_server_json.h"

namespace zandrel::server {
namespace {

// The object ID and the shape cannot be hidden.
bool IsVisible(const JsonObject& definition, const Field& field) {
  if (field.type == FieldType::kOID || field.type == FieldType::kGeometry) return true;
  // The first entry with the field's name decides. A field that no entry names, or whose entry has
  // no usable "visible", is shown, so a column added to the table later appears until the
  // definition hides it.
  for (const JsonValue& entry : definition["fields"].Elements()) {
    if (EqualsNoCase(entry["name"].Text(), field.name)) return entry["visible"].AsBool().value_or(true);
  }
  return true;
}

// An index below 0 stands for a field that the table lacks, and gives an empty name.
std::string FieldName(const Table& table, int index) { return index < 0 ? "" : table.GetFields()[index].name; }

}  // namespace

// A property that is a Boolean or a text decides alone, so false keeps synchronisation off even if
// the capabilities name it. Otherwise the capabilities are compared entry by entry, in any case:
// "Query, sync" gives true, "Query,SyncAll" gives false.
bool IsSyncEnabled(std::string_view capabilities, const JsonValue& sync_enabled) {
  if (const std::optional<bool> flag = sync_enabled.AsBool()) return *flag;
  if (sync_enabled.IsString()) return EqualsNoCase(sync_enabled.Text(), "true");
  for (const std::string& capability : Split(capabilities, ',')) {
    if (EqualsNoCase(Trim(capability), "Sync")) return true;
  }
  return false;
}

HRESULT AppendReplicasOf(Workspace& workspace, const Service& service, JsonArray& replicas) {
  // Replicas are listed into an array of their own, since the caller's may already hold others. A
  // failure further down leaves in the caller's array those that were added before it.
  JsonArray all;
  RETURN_IF_FAILED(ListReplicas(workspace, all));
  // The slashes on both sides make the whole name match: "/services/Roads/" is not found in a URL
  // that has "/services/Roads2/FeatureServer".
  const std::string path = "/services/" + service.Id().FullName() + "/";
  for (const JsonValue& entry : all) {
    JsonObject description;
    RETURN_IF_FAILED(DescribeReplica(workspace, entry["replicaID"].Text(), description));
    const std::string url = description["serviceUrl"].Text();
    const size_t at = FindNoCase(url, path);
    if (at == std::string::npos) continue;
    const std::string_view type = std::string_view(url).substr(at + path.size());
    // The rest of the URL must be the type and nothing more, so one that goes on to a layer ID
    // does not match. A replica made through the map service of the same name counts too.
    if (EqualsNoCase(type, ServiceType::kFeatureServer) || EqualsNoCase(type, ServiceType::kMapServer)) {
      replicas.Add(entry);
    }
  }
  return S_OK;
}

std::string HostedFeatures::DataStoreOf(const Service& service) {
  const JsonValue& source = service.configuration["jsonProperties"]["adminServiceInfo"]["database"]["datasource"];
  return source["name"].AsString().value_or(std::string(kManagedDatabasePath));
}

// The database is opened first because ReadDefinitions may have to list its datasets. Layers are
// appended to layers_, so this is meant to run once for an object. A failure at one table ends it
// with the earlier layers already in the list, and the object is then not to be used.
HRESULT HostedFeatures::Open(DataStoreRegistry& data_stores, const Service& service) {
  service_ = service;
  data_store_ = DataStoreOf(service);
  RETURN_IF_FAILED(data_stores.OpenDatabase(data_store_, workspace_));

  std::vector<JsonObject> definitions;
  RETURN_IF_FAILED(ReadDefinitions(definitions));
  for (JsonObject& definition : definitions) {
    // Without an administrative table name, the layer's own name has to be that of the table.
    const std::string name = definition["adminLayerInfo"]["tableName"].AsString().value_or(definition["name"].Text());
    // A view of a warehouse has no key of its own: the layer names the column that holds its object ID.
    if (const std::string oid = definition["objectIdField"].Text();
        workspace_->Kind() == WorkspaceKind::kPostgreSQL && !oid.empty()) {
      RETURN_IF_FAILED(UseObjectIdField(*workspace_, name, oid));
    }
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(name, table));
    // The default ID is the layer's place in the list, counted over layers and tables together:
    // after two feature classes, the first table without an ID gets 2. The ID is written into the
    // definition because FindLayer looks for it there.
    if (!definition.Has("id")) definition.Set("id", layers_.size());
    if (!definition.Has("name")) definition.Set("name", ParseTableName(name).table);
    layers_.push_back({definition, table});
  }
  return S_OK;
}

HRESULT HostedFeatures::DescribeService(JsonObject& description) const {
  description = CommonMembers();
  Envelope full_extent;
  for (const auto& [definition, table] : layers_) {
    // The list is chosen by whether the table has shapes, not by the list in which the layer was
    // configured.
    description[table->IsFeatureClass() ? "layers" : "tables"].Elements().Add(
        JsonObject{{"id", definition["id"]}, {"name", definition["name"]}});
    if (!table->IsFeatureClass()) continue;
    Envelope extent;
    RETURN_IF_FAILED(table->GetExtent(extent));
    // The full extent takes on the next layer's extent as long as it is empty, and its reference
    // with it. Extents in another reference are left out and not projected: for layers in 4326,
    // 3857 and 4326, it covers the first and the third.
    if (full_extent.IsEmpty()) {
      full_extent = extent;
    } else if (extent.spatial_reference == full_extent.spatial_reference) {
      full_extent = full_extent.Union(extent);
    }
  }
  description.Set("spatialReference", ToJson(full_extent.spatial_reference));
  description.Set("fullExtent", ToJson(full_extent));
  return S_OK;
}

HRESULT HostedFeatures::DescribeLayer(int id, JsonObject& description) const {
  const HostedLayer* layer = nullptr;
  RETURN_IF_FAILED(FindLayer(id, layer));
  return Describe(*layer, Audience::kUser, description);
}

HRESULT HostedFeatures::DescribeForAdministration(JsonObject& description) const {
  description = CommonMembers();
  // This is the key that Open settled on, so that a service configured without a data source still
  // tells which one it uses.
  const JsonObject database{{"datasource", JsonObject{{"name", data_store_}}}};
  description.Set(
      "adminServiceInfo",
      JsonObject{{"name", service_.Id().name}, {"type", ServiceType::kFeatureServer}, {"database", database}});
  for (const HostedLayer& layer : layers_) {
    JsonObject entry;
    RETURN_IF_FAILED(Describe(layer, Audience::kAdministrator, entry));
    description[layer.table->IsFeatureClass() ? "layers" : "tables"].Elements().Add(entry);
  }
  return S_OK;
}

HRESULT HostedFeatures::Query(int id, const LayerQuery& query, JsonObject& answer) const {
  const HostedLayer* layer = nullptr;
  RETURN_IF_FAILED(FindLayer(id, layer));
  // LayerRows holds a pointer to this text, so it has to live until QueryRows returns.
  const std::string definition_query = layer->definition["definitionQuery"].Text();
  LayerRows rows{.definition_query = &definition_query};
  for (const Field& field : layer->table->GetFields()) {
    // The names are handed on so that QueryRows can refuse them in the where clause and the sort
    // order, besides leaving them out of the attributes.
    if (!IsVisible(layer->definition, field)) rows.hidden_fields.push_back(field.name);
  }
  rows.max_record_count = MaxRecordCount();
  return QueryRows(*layer->table, rows, query, answer);
}

int64_t HostedFeatures::MaxRecordCount() const {
  const JsonValue& limit = service_.configuration["jsonProperties"]["maxRecordCount"];
  // The JSON property comes before the service's own property, and the default is last. A count
  // below 1 goes straight to the default: 0 in the JSON and 500 in the property give 1000, not
  // 500.
  const int64_t count =
      limit.AsInt64().value_or(JsonValue(service_.Property("maxRecordCount")).AsInt64().value_or(kDefaultRecordCount));
  return count > 0 ? count : kDefaultRecordCount;
}

HRESULT HostedFeatures::GetMetadata(int id, std::string& xml) const {
  const HostedLayer* layer = nullptr;
  RETURN_IF_FAILED(FindLayer(id, layer));
  return layer->table->GetMetadata(xml);
}

HRESULT HostedFeatures::ListReplicas(JsonArray& replicas) const {
  // AppendReplicasOf adds to what is there, so the caller's old content is dropped first.
  replicas = JsonArray();
  return AppendReplicasOf(*workspace_, service_, replicas);
}

HRESULT HostedFeatures::ReadDefinitions(std::vector<JsonObject>& definitions) const {
  const JsonObject configured = service_.configuration["jsonProperties"].Members();
  // One of the two keys is enough to make the configuration binding, even with an empty list: the
  // service then has no layers, instead of every dataset of the database.
  if (configured.Has("layers") || configured.Has("tables")) {
    for (const std::string_view list : {"layers", "tables"}) {
      // Open sets members in the definitions, and the clone keeps those out of the configuration
      // in service_. Layers come before tables, as they do for datasets below, which settles the
      // IDs given by position.
      for (const JsonValue& definition : configured[list].Elements())
        definitions.push_back(definition.Members().Clone());
    }
    return S_OK;
  }
  for (const DatasetType type : {DatasetType::kFeatureClass, DatasetType::kTable}) {
    std::vector<DatasetName> names;
    RETURN_IF_FAILED(workspace_->GetDatasetNames(type, names));
    for (const DatasetName& name : names) {
      // The table's name is enough here: Open adds the ID and the layer's name.
      definitions.push_back({{"adminLayerInfo", JsonObject{{"tableName", name.name}}}});
    }
  }
  return S_OK;
}

// The pointer leads into layers_ and holds as long as that list is not changed. Of layers with the
// same ID, the first is found.
HRESULT HostedFeatures::FindLayer(int id, const HostedLayer*& layer) const {
  for (const HostedLayer& candidate : layers_) {
    if (candidate.Id() == id) {
      layer = &candidate;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "The service has no layer {}.", id);
}

// The order of the steps decides which value wins: first what the table tells, then the configured
// members over it, and last those that the configuration must not change. A member set before the
// loop can be replaced by the definition, one set after it cannot.
HRESULT HostedFeatures::Describe(const HostedLayer& layer, Audience audience, JsonObject& description) const {
  Table& table = *layer.table;
  LayerInfo info;
  info.definition_query = layer.definition["definitionQuery"].Text();
  info.type = table.IsFeatureClass() ? LayerType::kFeature : LayerType::kTable;
  info.geometry_type = table.GetGeometryDef().type;
  if (table.IsFeatureClass()) RETURN_IF_FAILED(table.GetExtent(info.extent));
  for (const Field& field : table.GetFields()) {
    // An administrator gets the hidden fields too, marked as such by "visible" further down. The
    // shape is not listed as a field but named by "geometryField".
    const bool listed = audience == Audience::kAdministrator || IsVisible(layer.definition, field);
    if (listed && field.type != FieldType::kGeometry) info.table_fields.push_back(field);
  }
  std::string metadata;
  RETURN_IF_FAILED(table.GetMetadata(metadata));

  description = LayerJson(info);
  description.Set("globalIdField", FieldName(table, table.GlobalIdIndex()));
  description.Set("hasMetadata", !metadata.empty());
  for (const auto& [name, value] : layer.definition) {
    // The configured "fields" would replace the table's list and bring hidden fields back.
    // "adminLayerInfo" holds the table's name, which a user's description leaves out.
    if (name != "fields" && name != "adminLayerInfo") description.Set(name, value);
  }
  // What a query answers at most, whatever the configured layer says.
  description.Set("maxRecordCount", MaxRecordCount());
  const JsonObject geometry_field{{"name", FieldName(table, table.ShapeIndex())}};
  if (table.IsFeatureClass()) description.Set("geometryField", geometry_field);
  if (audience == Audience::kUser) return S_OK;

  // A clone, so that the members set here do not end up in the layer's definition, which later
  // calls read again.
  JsonObject admin_info = layer.definition["adminLayerInfo"].Members().Clone();
  admin_info.Set("tableName", table.Name());
  if (table.IsFeatureClass()) admin_info.Set("geometryField", geometry_field);
  description.Set("adminLayerInfo", admin_info);
  for (const JsonValue& entry : description["fields"].Elements()) {
    // The list was made from the table's own fields, as the configured one was skipped above, so
    // its names can be looked up in the table.
    const Field& field = table.GetFields().at(table.FindField(entry["name"].Text()));
    entry.Members().Set("visible", IsVisible(layer.definition, field));
  }
  return S_OK;
}

// The members that the public and the administrative description share. Both callers add to the
// two empty lists, and a service without tables still answers with "tables" as an empty list.
JsonObject HostedFeatures::CommonMembers() const {
  return {
      {"currentVersion", kServerVersion},
      {"serviceDescription", service_.configuration["description"]},
      {"capabilities", service_.Capabilities()},
      {"isView", service_.configuration["jsonProperties"]["isView"].AsBool().value_or(false)},
      {"syncEnabled", IsSyncEnabled(service_.Capabilities(), service_.configuration["jsonProperties"]["syncEnabled"])},
      {"maxRecordCount", MaxRecordCount()},
      {"layers", JsonArray()},
      {"tables", JsonArray()}};
}

}  // namespace zandrel::server
