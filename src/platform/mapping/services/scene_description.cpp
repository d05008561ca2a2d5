/*
 * Describes feature layers of a document's first map as a scene service. Each layer's table is
 * opened for its geometry type and spatial reference, which the document's layer does not supply
 * here. The description is assigned after all tables have been read, so a failure leaves the
 * caller's object as it was.
 */
#include "platform/mapping/services/scene_description.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/document/data_connection.h"

namespace zandrel {
namespace {

constexpr std::string_view kSceneServiceVersion = "1.8";

std::string_view SceneLayerType(GeometryType type) {
  return type == GeometryType::kPoint || type == GeometryType::kMultipoint ? "Point" : "3DObject";
}

}  // namespace

HRESULT DescribeSceneService(const MapDocument& document, std::string_view service_name, JsonObject& description) {
  if (document.maps.empty()) return Fail(E_INVALIDARG, "The map document has no map.");
  DataSources sources;
  JsonArray layers;
  for (const Layer& layer : document.maps.front().layers) {
    if (layer.type != LayerType::kFeature) continue;
    TablePtr table;
    RETURN_IF_FAILED(sources.OpenTable(layer.data, table));
    const GeometryDef& shape = table->GetGeometryDef();
    // Counts the layers added so far and has nothing to do with the layer's ID in the document: if
    // a raster layer comes first, the feature layer after it still gets 0, and "./layers/0" with
    // it.
    const int id = static_cast<int>(layers.Size());
    layers.Add(JsonObject{{"id", id},
                          {"name", layer.name},
                          {"href", "./layers/" + std::to_string(id)},
                          {"layerType", SceneLayerType(shape.type)},
                          {"geometryType", GeometryTypeToString(shape.type)},
                          {"spatialReference", ToJson(shape.spatial_reference)}});
  }
  if (layers.IsEmpty()) return Fail(E_INVALIDARG, "The map has no feature layer for a scene.");
  description = JsonObject{{"serviceName", service_name},
                           {"name", service_name},
                           {"serviceVersion", kSceneServiceVersion},
                           {"layers", layers}};
  return S_OK;
}

}  // namespace zandrel
