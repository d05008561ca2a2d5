/*
 * Names the tables and views behind a feature service's layers, creates materialized views, and
 * writes into each layer's JSON where its data now lies. The table name, table extent, geometry
 * field and owned datasets go into "adminLayerInfo", while fields, extent and geometry type go
 * into the layer itself; layers of type "Table" get no spatial parts. The setters count on JSON
 * objects and arrays sharing their contents when copied, so that a change to what
 * GetAdminLayerInfo returns shows in the layer. Definitions may hold their layers as an array or
 * as an object listed by "layerIds", and both forms are read here.
 */
#include "datastores/cdw/layer_sources.h"

#include <fmt/format.h>

#include "module/datasets/dataset_lookup.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

JsonArray FieldsJson(const Fields& fields) {
  JsonArray array;
  for (const Field& field : fields) array.Add(ToJson(field));
  return array;
}

// A copy of `array` without its element at `index`: arrays are only appended to.
JsonArray Without(const JsonArray& array, size_t index) {
  JsonArray kept;
  for (size_t i = 0; i < array.Size(); ++i) {
    if (i != index) kept.Add(array[i]);
  }
  return kept;
}

// Removes one element at most. An empty name removes nothing, which lets callers pass the name of
// a column that the table lacks.
void RemoveFirstNamed(JsonArray& array, std::string_view name) {
  if (name.empty()) return;
  for (size_t i = 0; i < array.Size(); ++i) {
    if (EqualsNoCase(array[i]["name"].Text(), name)) {
      array = Without(array, i);
      return;
    }
  }
}

void ReplaceFields(JsonObject& layer, JsonArray fields) {
  layer.Remove("fields");
  layer.Set("fields", std::move(fields));
}

}  // namespace

// These texts are stored in the layer. GetSnapshotTableName later searches for "snapshot", so the
// two must agree.
std::string OwnedDatasetTypeText(int type) {
  switch (type) {
    case static_cast<int>(OwnedDatasetType::kDbMaterializedView):
      return "dbMaterializedView";
    case static_cast<int>(OwnedDatasetType::kDbView):
      return "dbView";
    case static_cast<int>(OwnedDatasetType::kSnapshot):
      return "snapshot";
    default:
      return "unrecognizedType";
  }
}

bool UsesUpperCaseNames(const Workspace& warehouse) { return DatabaseKindCode(warehouse) == kUpperCaseNamesKind; }

// For the ID "ab12" and layer 3 the name is "tvx___svcab12_lyr3", or "TVX___SVCAB12_LYR3" where
// the warehouse uses upper case. The ID is folded as well, so IDs that differ only in case share a
// name there.
std::string MaterializedViewName(const Workspace& warehouse, std::string_view service_data_id, int layer_id) {
  const std::string name = fmt::format("tvx___svc{}_lyr{}", service_data_id, layer_id);
  return UsesUpperCaseNames(warehouse) ? ToUpper(name) : name;
}

std::string ViewName(const Workspace& warehouse, std::string_view service_data_id, int layer_id) {
  // The suffix is added after the name was folded and therefore needs its own choice of case.
  return MaterializedViewName(warehouse, service_data_id, layer_id) + (UsesUpperCaseNames(warehouse) ? "_VW" : "_vw");
}

// The same pattern as the target in SnapshotReplicaDatasets::AddLayer: "ab12" and layer 3 give
// "svcab12_lyr3" in both.
std::string SnapshotTableName(std::string_view service_data_id, int layer_id) {
  return fmt::format("svc{}_lyr{}", service_data_id, layer_id);
}

// Checks that the view can be created before creating it. A refusal and a failed creation are both
// reported to the client under the layer's ID, while an error of the check itself is only
// returned. The output names are set last, so they stay untouched on any failure.
HRESULT CreateMaterializedView(const ServerMsgMgr& messages, int layer_id, Workspace& warehouse, std::string_view name,
                               std::string_view query, std::string& query_table_name, std::string* qualified_name) {
  if (name.empty() || query.empty()) return E_INVALIDARG;
  if (warehouse.Kind() != WorkspaceKind::kPostgreSQL) {
    return Fail(E_FAIL, "The workspace '{}' holds no materialized views.", warehouse.Path().Text());
  }
  const std::string qualified = ZandrelHelper::GetQualifiedDatasetName(&warehouse, name);
  const std::string table_name = GetQueryTableName(warehouse, qualified);
  bool can_create = false;
  RETURN_IF_FAILED(CanCreateMaterializedView(warehouse, table_name, query, can_create));
  if (!can_create) {
    messages.AddError(Message::kMaterializedViewNotCreated, std::to_string(layer_id));
    return E_FAIL;
  }
  // This is the overload with three arguments, not a recursion.
  if (const HRESULT hr = CreateMaterializedView(warehouse, table_name, query); FAILED(hr)) {
    messages.AddError(Message::kMaterializedViewNotCreated, std::to_string(layer_id));
    return hr;
  }
  query_table_name = table_name;
  if (qualified_name) *qualified_name = qualified;
  return S_OK;
}

bool IsTableLayer(const JsonObject& layer) { return EqualsNoCase(layer["type"].Text(), "Table"); }

std::string GetLayerName(const JsonObject& layer) { return layer["name"].Text(); }

JsonObject GetAdminLayerInfo(JsonObject& layer) {
  // An "adminLayerInfo" that is missing or no object is replaced by an empty one. It is set in the
  // layer before it is returned, so that what the caller adds lands in the layer.
  if (std::optional<JsonObject> info = layer["adminLayerInfo"].AsObject()) return *info;
  JsonObject info;
  layer.Set("adminLayerInfo", info);
  return info;
}

void AddOwnedDataset(JsonObject& layer, std::string_view name, int type) {
  JsonObject info = GetAdminLayerInfo(layer);
  std::optional<JsonArray> owned = info["ownedDatasets"].AsArray();
  if (!owned) {
    owned = JsonArray();
    // The new array is attached while empty, and the entry added below reaches the layer through
    // the shared contents. Names are not compared, so a second call with the same name lists it
    // twice.
    info.Set("ownedDatasets", *owned);
  }
  owned->Add(JsonObject{{"name", name}, {"type", OwnedDatasetTypeText(type)}});
}

// The first entry of type "snapshot" wins. An entry before it that is no object or has no type
// fails the search, while one after it is not looked at. `name` is cleared at the start and so is
// empty when no snapshot is found.
HRESULT GetSnapshotTableName(const JsonObject& layer, std::string& name) {
  name.clear();
  const JsonArray owned = layer["adminLayerInfo"]["ownedDatasets"].Elements();
  for (const JsonValue& entry : owned) {
    const std::string type = entry["type"].Text();
    if (!entry.AsObject() || type.empty()) return E_FAIL;
    if (EqualsNoCase(type, "snapshot")) {
      name = entry["name"].Text();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT SetLayerTableExtent(JsonObject& layer, const SnapshotLayerSource& source) {
  if (IsTableLayer(layer)) return S_OK;
  // A snapshot without rows has an empty extent, which is written as such: it is what the table holds now.
  GetAdminLayerInfo(layer).Set("tableExtent", ToJson(Geometry::FromEnvelope(source.extent)));
  return S_OK;
}

HRESULT SetLayerFieldsFromDataset(JsonObject& layer, const SnapshotLayerSource& source) {
  if (!source.dataset) return E_POINTER;
  const Table& table = *source.dataset;
  JsonArray fields = FieldsJson(table.GetFields());
  if (table.IsFeatureClass()) {
    // The indexes refer to the table's own fields, whereas each removal shifts the JSON array.
    // Removing by name keeps the second and third removal on the right element.
    const auto name_at = [&](int index) { return index < 0 ? std::string() : table.GetFields()[index].name; };
    RemoveFirstNamed(fields, name_at(table.AreaIndex()));
    RemoveFirstNamed(fields, name_at(table.LengthIndex()));
    RemoveFirstNamed(fields, name_at(table.ShapeIndex()));
  }
  // Qualified names of the source's "area" and "fid" columns become plain ones, which clients look for.
  JsonArray renamed;
  for (const JsonValue& element : fields) {
    JsonObject field = element.Members();
    // Runs after the removals, so the geometry's own area column is already gone and can't be
    // renamed here. A column "roads.AREA" becomes "area" in both name and alias.
    const std::string column = ParseColumnName(field["name"].Text()).column;
    for (const std::string_view plain : {"area", "fid"}) {
      if (!column.empty() && EqualsNoCase(column, plain)) {
        field.Remove("name");
        field.Remove("alias");
        field.Set("name", plain);
        field.Set("alias", plain);
      }
    }
    renamed.Add(field);
  }
  ReplaceFields(layer, std::move(renamed));
  return S_OK;
}

HRESULT SetSnapshotLayerSource(JsonObject& layer, SnapshotLayerSource& source,
                               const SpatialReference& spatial_reference) {
  GetAdminLayerInfo(layer).Set("tableName", source.tableName);
  AddOwnedDataset(layer, source.tableName, static_cast<int>(OwnedDatasetType::kSnapshot));
  layer.Set("objectIdField", source.objectIdField);
  // This fails only when the source has no dataset; the layer then keeps the fields it had, and
  // the rest is still written.
  IgnoreFailure(SetLayerFieldsFromDataset(layer, source));
  if (IsTableLayer(layer)) return S_OK;
  JsonObject info = GetAdminLayerInfo(layer);
  // The table extent is written in the source's own coordinates, while the layer's extent at the
  // end is projected to the service's spatial reference.
  info.Set("tableExtent", ToJson(Geometry::FromEnvelope(source.extent)));
  info.Set("geometryField", MakeGeometryFieldJson(source.geometryField, "st_geometry"));
  layer.Set("geometryType", GeometryTypeToString(source.geometryTypeCode));
  return SetLayerExtent(layer, source.extent, spatial_reference);
}

// Leaves the layer's fields alone; SetLayerFieldsFromView replaces those.
HRESULT SetCdwLayerSource(JsonObject& layer, const CdwLayerSource& source, const SpatialReference& spatial_reference) {
  JsonObject info = GetAdminLayerInfo(layer);
  info.Set("tableName", source.tableName);
  layer.Set("objectIdField", source.objectIdField);
  if (IsTableLayer(layer)) return S_OK;
  info.Set("tableExtent", source.tableExtent);
  info.Set("geometryField", MakeGeometryFieldJson(source.geometryField, "GEOGRAPHY"));
  layer.Set("geometryType", source.geometryType);
  // Here the extent comes as JSON and must be parsed before it can be projected. If that fails,
  // the values set above stay in the layer.
  Geometry extent;
  RETURN_IF_FAILED(FromJson(source.tableExtent, extent));
  return SetLayerExtent(layer, extent.Extent(), spatial_reference);
}

HRESULT SetLayerFieldsFromView(JsonObject& layer, Fields view_fields, std::string_view oid_field_name) {
  const int index = FindField(view_fields, oid_field_name);
  if (index < 0) return Fail(E_FAIL, "The view has no field '{}' for its object ID.", oid_field_name);
  // The object ID field is marked in the local copy, before the JSON is made from it, so the
  // caller's fields don't change.
  view_fields[static_cast<size_t>(index)].nullable = false;
  view_fields[static_cast<size_t>(index)].type = FieldType::kOID;
  JsonArray fields = FieldsJson(view_fields);
  for (size_t i = 0; i < fields.Size(); ++i) {
    const std::string type = fields[i]["type"].Text();
    if (type.empty()) break;
    // Only the first geometry field is dropped, and the loop must end there because `fields` is
    // now a shorter array. A field without a type ends the search as well.
    if (EqualsNoCase(type, FieldTypeToString(FieldType::kGeometry))) {
      fields = Without(fields, i);
      break;
    }
  }
  ReplaceFields(layer, std::move(fields));
  return S_OK;
}

HRESULT SetLayerExtent(JsonObject& layer, const Envelope& extent, const SpatialReference& spatial_reference) {
  Envelope projected;
  // A failed projection returns before the layer is touched, so its previous extent stays.
  RETURN_IF_FAILED(Project(extent, spatial_reference, projected));
  layer.Set("extent", ToJson(projected));
  return S_OK;
}

JsonObject MakeGeometryFieldJson(std::string_view name, std::string_view type_name) {
  return {{"name", name},          {"sqlType", "sqlTypeVarchar"},
          {"typeName", type_name}, {"type", FieldTypeToString(FieldType::kGeometry)},
          {"nullable", false},     {"editable", true}};
}

HRESULT BuildLayerMap(LayerMap& map, const JsonObject& definition) {
  const auto add = [&](const JsonValue& element) {
    const std::optional<JsonObject> layer = element.AsObject();
    if (!layer) return Fail(E_FAIL, "A layer of the definition is no object.");
    // -1 stands for a missing ID and so can't be used as a real one.
    const int id = (*layer)["id"].AsInt().value_or(-1);
    if (id == -1) return Fail(E_FAIL, "A layer of the definition has no \"id\".");
    // The key is the layer's own "id", not its place in the list or its name in "layers". Of two
    // layers with the same ID the later one stays.
    map[id] = *layer;
    return S_OK;
  };
  // The array form is tried first, and an empty array is valid and adds nothing. Otherwise
  // "layerIds" such as ["0", "2"] pick the members "0" and "2" of the "layers" object; a listed
  // name without a member is an error, and a member that isn't listed is passed over.
  if (const std::optional<JsonArray> layers = definition["layers"].AsArray()) {
    for (const JsonValue& element : *layers) RETURN_IF_FAILED(add(element));
    return S_OK;
  }
  const std::optional<JsonArray> ids = definition["layerIds"].AsArray();
  const std::optional<JsonObject> layers = definition["layers"].AsObject();
  if (!ids || !layers) return Fail(E_FAIL, "The definition lists no layers.");
  for (const JsonValue& id : *ids) {
    const std::string key = id.Text();
    if (key.empty()) return Fail(E_FAIL, "An entry of \"layerIds\" is no name.");
    RETURN_IF_FAILED(add((*layers)[key]));
  }
  return S_OK;
}

void ListLayersAsArray(JsonObject& definition) {
  const std::optional<JsonObject> layers = definition["layers"].AsObject();
  // A definition whose layers are already an array is left as it is, so a repeated call does no
  // harm.
  if (!layers) return;
  JsonArray listed;
  // The array follows the order of "layerIds" and takes only what is listed there. It has to be
  // complete before both members are removed below, since it is built from them.
  for (const JsonValue& id : definition["layerIds"].Elements()) listed.Add((*layers)[id.Text()]);
  definition.Remove("layers");
  definition.Remove("layerIds");
  definition.Set("layers", std::move(listed));
}

}  // namespace zandrel
