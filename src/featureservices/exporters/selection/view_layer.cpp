#include "featureservices/exporters/selection/view_layer.h"

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

HRESULT FailOnLayer(const JsonObject& layer, std::string_view what) {
  return Fail(E_FAIL, "The view's layer '{}' has {}.", layer["name"].Text(), what);
}

// A service has names of its own for the fields that hold a shape's area and length.
void ResolveShapeAreaLengthNames(const Table& table, PortalUtils::CaselessSet& names) {
  const auto resolve = [&](const std::string& service_name, int index) {
    if (index >= 0 && names.erase(service_name) > 0) names.insert(table.GetFields()[index].name);
  };
  resolve("Shape__Area", table.AreaIndex());
  resolve("Shape__Length", table.LengthIndex());
}

}  // namespace

bool IsFeatureLayer(const JsonObject& layer) {
  const std::string type = layer["type"].Text();
  return EqualsNoCase(type, "Feature Layer") || EqualsNoCase(type, "Catalog Layer");
}

HRESULT GetViewLayerSpatialFilter(const JsonObject& layer, Geometry& geometry, SpatialRelation& relation) {
  geometry = {};
  relation = SpatialRelation::kIntersects;
  const JsonValue& filter = layer["adminLayerInfo"]["viewLayerDefinition"]["table"]["filter"];
  if (!filter["value"].AsObject()) return S_OK;

  const std::optional<GeometryType> type = ParseGeometryType(filter["value"]["geometryType"].Text());
  const std::optional<JsonObject> shape = filter["value"]["geometry"].AsObject();
  const std::string relation_name = filter["operator"].Text();
  if (!shape || (type != GeometryType::kEnvelope && type != GeometryType::kPolygon)) {
    return FailOnLayer(layer, "a spatial filter without an envelope or a polygon");
  }
  RETURN_IF_FAILED(FromJson(*shape, geometry));
  if (relation_name.empty()) return FailOnLayer(layer, "a spatial filter without an operator");
  relation = StringToSpatialRelation(relation_name);
  return S_OK;
}

HRESULT GetVisibleFieldNames(const JsonObject& layer, const Table& table, PortalUtils::CaselessSet& names) {
  names.clear();
  const std::optional<JsonArray> fields = layer["fields"].AsArray();
  if (layer["type"].Text().empty()) return FailOnLayer(layer, "no type");
  if (!fields) return FailOnLayer(layer, "no list of fields");

  bool hides_any = false;
  for (const JsonValue& field : *fields) {
    const std::string name = field["name"].Text();
    if (name.empty()) return FailOnLayer(layer, "a field without a name");
    if (field["visible"].AsBool().value_or(true)) {
      names.insert(name);
    } else {
      hides_any = true;
    }
  }
  if (!hides_any) {
    names.clear();
    return S_OK;
  }
  // Were all fields hidden, the empty set would show them all.
  names.insert(table.GetFields()[table.ObjectIdIndex()].name);
  ResolveShapeAreaLengthNames(table, names);
  return S_OK;
}

}  // namespace zandrel
