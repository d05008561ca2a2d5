#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry.h"

// The edits that point a layer of a feature service definition at what it reads in a cloud data warehouse, or at its
// snapshot in the managed geodatabase, and the names of the objects that the system makes for it there.
namespace zandrel {

// The warehouse object that a layer reads.
struct CdwLayerSource {
  std::string objectIdField;
  std::string tableName;  // Qualified.
  std::string geometryField;
  std::string geometryType;
  JsonObject tableExtent;  // Empty when the layer has none.
};

// The snapshot table that a layer reads.
struct SnapshotLayerSource {
  TablePtr dataset;
  Envelope extent;
  std::string tableName;
  std::string objectIdField;
  std::string geometryField;
  GeometryType geometryTypeCode = GeometryType::kNull;
};

enum class OwnedDatasetType { kDbMaterializedView = 0, kDbView = 1, kSnapshot = 2 };
std::string OwnedDatasetTypeText(int type);

// By layer ID; the objects are those of the definition, so an edit through the map changes it.
using LayerMap = std::map<int, JsonObject>;

// "tvx___svc<data id>_lyr<layer id>", in upper case for a warehouse whose names are.
std::string MaterializedViewName(const Workspace& warehouse, std::string_view service_data_id, int layer_id);
// The same with "_vw".
std::string ViewName(const Workspace& warehouse, std::string_view service_data_id, int layer_id);
// "svc<data id>_lyr<layer id>", before the managed geodatabase makes it unique.
std::string SnapshotTableName(std::string_view service_data_id, int layer_id);

bool UsesUpperCaseNames(const Workspace& warehouse);

// Makes a materialized view of the layer's own query, as it is. `query_table_name` is the name that statements use.
// Message 3689 tells of a view that the warehouse refuses.
HRESULT CreateMaterializedView(const ServerMsgMgr& messages, int layer_id, Workspace& warehouse, std::string_view name,
                               std::string_view query, std::string& query_table_name,
                               std::string* qualified_name = nullptr);

bool IsTableLayer(const JsonObject& layer);
std::string GetLayerName(const JsonObject& layer);
// Made empty when the layer has none.
JsonObject GetAdminLayerInfo(JsonObject& layer);
void AddOwnedDataset(JsonObject& layer, std::string_view name, int type);
// The name of the first owned dataset of type "snapshot". E_FAIL when there is none, or an entry has no type.
HRESULT GetSnapshotTableName(const JsonObject& layer, std::string& name);

// Rewrites "tableExtent" from the snapshot's extent, an empty one too, so that no layer keeps the extent of an older
// snapshot.
HRESULT SetLayerTableExtent(JsonObject& layer, const SnapshotLayerSource& source);
HRESULT SetSnapshotLayerSource(JsonObject& layer, SnapshotLayerSource& source,
                               const SpatialReference& spatial_reference);
HRESULT SetCdwLayerSource(JsonObject& layer, const CdwLayerSource& source, const SpatialReference& spatial_reference);
// "fields" from the snapshot table, without its shape, area and length fields.
HRESULT SetLayerFieldsFromDataset(JsonObject& layer, const SnapshotLayerSource& source);
// "fields" from a view's fields, with `oid_field_name` made the object ID and the shape left out.
HRESULT SetLayerFieldsFromView(JsonObject& layer, Fields view_fields, std::string_view oid_field_name);
// "extent", projected into the service's spatial reference.
HRESULT SetLayerExtent(JsonObject& layer, const Envelope& extent, const SpatialReference& spatial_reference);
JsonObject MakeGeometryFieldJson(std::string_view name, std::string_view type_name);

// From "layers" as an array, or from "layerIds" with "layers" as an object.
HRESULT BuildLayerMap(LayerMap& map, const JsonObject& definition);
// Services read a definition's layers from an array: those of the "layerIds" form are put into one, in that order, as
// the objects that they are (those of a layer map stay the definition's). An array stays as it is.
void ListLayersAsArray(JsonObject& definition);

}  // namespace zandrel
