#include "featureservices/exporters/selection/table_selection.h"

#include <map>

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/selection/layer_query.h"
#include "featureservices/exporters/selection/view_layer.h"
#include "platform/com/error_info.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.GetTablesToExport", "GetTablesToExport end", LogCode{106908}};

bool HasRows(const LayerInfo& layer) { return layer.type == LayerType::kFeature || layer.type == LayerType::kTable; }

// `query` is null for a layer that is exported whole.
HRESULT AddMapLayer(const LayerInfo& layer, const JsonValue& query, DataSources& sources, ExportTableList& list) {
  ExportTable entry{
      .layer_id = layer.id, .layer_name = layer.name, .where = layer.definition_query, .has_metadata = true};
  RETURN_IF_FAILED(sources.OpenTable(layer.data, entry.table));
  RETURN_IF_FAILED(ApplyLayerQuery(query, entry));
  list.AddTable(std::move(entry));
  return S_OK;
}

HRESULT IsSameArea(const Geometry& a, const Geometry& b, bool& same) {
  same = a == b;
  if (same || a.IsNull() || b.IsNull() || a.GetSpatialReference() != b.GetSpatialReference()) return S_OK;
  RETURN_IF_FAILED(a.Contains(b, same));
  return same ? a.Within(b, same) : S_OK;
}

class HostedSelection {
 public:
  HostedSelection(const JsonObject& service, Workspace& workspace, ExportTableList& list)
      : service_(service), workspace_(workspace), list_(list) {}

  HRESULT GetAllTablesToExportZds() {
    RETURN_IF_FAILED(ReadLayers());
    for (const JsonObject& layer : layers_) RETURN_IF_FAILED(AddLayer(layer, {}));
    return S_OK;
  }

  HRESULT GetRequestedTablesToExportZds(const JsonObject& options) {
    std::map<int, size_t> positions;
    JsonArray queries;
    RETURN_IF_FAILED(ReadLayers());
    RETURN_IF_FAILED(BuildLayerIdHash(positions));
    RETURN_IF_FAILED(GetLayerQueriesArray(options, queries));
    for (const JsonValue& query : queries) {
      const std::optional<int> id = query["id"].AsInt();
      if (!id) return Fail(E_UNEXPECTED, "Invalid layer in input: no id property present");
      const auto found = positions.find(*id);
      if (found == positions.end()) {
        return Fail(E_INVALIDARG, "Invalid layer in input: layer id not found in service: {}", *id);
      }
      RETURN_IF_FAILED(AddLayer(layers_[found->second], query));
    }
    return S_OK;
  }

 private:
  HRESULT ReadLayers() {
    for (const std::string_view member : {"layers", "tables"}) {
      const std::optional<JsonArray> layers = service_[member].AsArray();
      if (!layers) return Fail(E_UNEXPECTED, "The service's description has no '{}'.", member);
      for (const JsonValue& layer : *layers) layers_.push_back(layer.Members());
    }
    return S_OK;
  }

  HRESULT BuildLayerIdHash(std::map<int, size_t>& positions) const {
    for (size_t position = 0; position < layers_.size(); ++position) {
      const std::optional<int> id = layers_[position]["id"].AsInt();
      if (!id) return Fail(E_FAIL, "The service's description has a layer without an ID.");
      positions[*id] = position;
    }
    std::string text;
    for (const auto& [id, position] : positions) text += fmt::format("{} -> {}, ", id, position);
    ServerLogger("ExporterBase.BuildLayerIdHash").Detail("layerId to layer index map: {}.", text);
    return S_OK;
  }

  HRESULT AddLayer(const JsonObject& layer, const JsonValue& query) {
    const std::optional<int> id = layer["id"].AsInt();
    const std::string name = layer["name"].Text();
    const std::string table_name = layer["adminLayerInfo"]["tableName"].Text();
    if (!id || name.empty() || table_name.empty()) {
      return Fail(E_UNEXPECTED, "The service's description has a layer without an ID, a name or a table.");
    }
    ExportTable entry{.layer_id = *id,
                      .layer_name = name,
                      .where = layer["definitionQuery"].Text(),
                      .has_metadata = layer["hasMetadata"].AsBool().value_or(false)};
    if (FAILED(workspace_.OpenTable(table_name, entry.table))) {
      return Fail(E_INVALIDARG, "Unable to open table {}", table_name);
    }
    if (service_["isView"].AsBool().value_or(false)) {
      if (IsFeatureLayer(layer) || entry.table->IsFeatureClass()) RETURN_IF_FAILED(ShareSpatialFilter(layer));
      RETURN_IF_FAILED(GetVisibleFieldNames(layer, *entry.table, entry.visible_fields));
    }
    RETURN_IF_FAILED(ApplyLayerQuery(query, entry));
    list_.AddTable(std::move(entry));
    return S_OK;
  }

  // The first layer fixes the filter, or that there is none; every later one must have the same shape and relation,
  // since one filter selects the rows of all of them.
  HRESULT ShareSpatialFilter(const JsonObject& layer) {
    if (!std::exchange(filter_is_fixed_, true)) {
      return GetViewLayerSpatialFilter(layer, list_.view_geometry, list_.view_relation);
    }
    Geometry geometry;
    SpatialRelation relation{};
    bool same = false;
    RETURN_IF_FAILED(GetViewLayerSpatialFilter(layer, geometry, relation));
    RETURN_IF_FAILED(IsSameArea(list_.view_geometry, geometry, same));
    same = same && relation == list_.view_relation;
    return same ? S_OK : Fail(E_FAIL, "Export failed: all layers in the view don't have the same spatial filter.");
  }

  const JsonObject& service_;
  Workspace& workspace_;
  ExportTableList& list_;
  std::vector<JsonObject> layers_;  // The layers, and then the tables.
  bool filter_is_fixed_ = false;
};

}  // namespace

HRESULT GetTablesToExportCVFS(const MapServerInfo& map, const JsonObject& options, ExportTableList& list) {
  const ScopedMethodLogger timer = TimeStage(kStage);
  DataSources sources;
  if (ExportsAllLayers(options)) {
    for (const auto* layers : {&map.layers, &map.tables}) {
      for (const LayerInfo& layer : *layers) {
        if (HasRows(layer)) RETURN_IF_FAILED(AddMapLayer(layer, {}, sources, list));
      }
    }
    return S_OK;
  }

  JsonArray queries;
  RETURN_IF_FAILED(GetLayerQueriesArray(options, queries));
  for (const JsonValue& query : queries) {
    const std::optional<int> id = query["id"].AsInt();
    if (!id) return Fail(E_INVALIDARG, "Invalid layer in input: no id property present");
    const LayerInfo* layer = map.FindLayer(*id);
    if (!layer || !HasRows(*layer)) return Fail(E_INVALIDARG, "Layer with id {} not found in service", *id);
    if (layer->name.empty()) return Fail(E_UNEXPECTED, "The service's layer {} has no name.", *id);
    RETURN_IF_FAILED(AddMapLayer(*layer, query, sources, list));
  }
  return S_OK;
}

HRESULT GetTablesToExportZdsFS(const JsonObject& service, Workspace& workspace, const JsonObject& options,
                               ExportTableList& list) {
  const ScopedMethodLogger timer = TimeStage(kStage);
  HostedSelection selection(service, workspace, list);
  return ExportsAllLayers(options) ? selection.GetAllTablesToExportZds()
                                   : selection.GetRequestedTablesToExportZds(options);
}

}  // namespace zandrel
