#include "platform/mapping/document/service_converter.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/mapping/document/internal/json_members.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {
namespace {

constexpr std::string_view kEnterpriseFactory = "GVX";

constexpr std::pair<std::string_view, std::string_view> kConnectionAttributes[] = {
    {"instance", ConnectionProperty::kInstance},
    {"databaseName", ConnectionProperty::kDatabase},
    {"authenticationMode", ConnectionProperty::kAuthenticationMode},
    {"userName", ConnectionProperty::kUser},
    {"password", ConnectionProperty::kPassword},
};

bool IsOn(const PropertySet& options, std::string_view option) { return EqualsNoCase(options[option].Text(), "TRUE"); }

HRESULT ReadDatabase(const JsonValue& database, DataConnection& data) {
  PropertySet properties;
  if (const auto attributes = database["connectionAttributes"].AsObject()) {
    for (const auto& [attribute, property] : kConnectionAttributes) {
      if (const auto value = (*attributes)[attribute].AsString()) properties.Set(property, *value);
    }
  } else {
    RETURN_IF_FAILED(ParseConnectString(database["cimConnectionString"].Text(), properties));
    const std::string factory = database["cimWorkspaceFactory"].Text();
    if (!factory.empty() && !EqualsNoCase(factory, kEnterpriseFactory)) {
      data.path = properties[ConnectionProperty::kDatabase].Text();
      if (!data.path.IsEmpty()) return S_OK;
    }
  }
  if (properties.IsEmpty()) return Fail(E_INVALIDARG, "The service does not say which database it uses.");
  return BuildConnectString(properties, data.connection_string);
}

HRESULT ReadField(const JsonObject& json, FieldDescription& field) {
  field.alias = json["alias"].Text();
  field.visible = json["visible"].AsBool().value_or(true);
  return json.Require("name", field.name);
}

// A service may use symbols that we cannot draw. Its data is still good, and gets the default symbol.
std::optional<FeatureRenderer> ReadRenderer(const JsonObject& layer) {
  const PreservedErrorInfo preserved;
  FeatureRenderer renderer;
  if (FAILED(FromJson(layer["drawingInfo"]["renderer"].Members(), renderer))) return std::nullopt;
  return renderer;
}

HRESULT ReadLayer(const JsonObject& json, const JsonValue& service_database, const PropertySet& options, Layer& layer) {
  const JsonValue& admin = json["adminLayerInfo"];
  layer.name = json["name"].AsString().value_or(admin["tableName"].Text());
  if (IsOn(options, MsdOption::kSaveLayerIds)) RETURN_IF_FAILED(ReadIfPresent(json, "id", layer.id));
  if (IsOn(options, MsdOption::kGdbConnection)) {
    RETURN_IF_FAILED(ReadDatabase(admin["database"].IsNull() ? service_database : admin["database"], layer.data));
    layer.data.dataset = admin["tableName"].AsString().value_or(layer.name);
    if (layer.data.dataset.empty()) return Fail(E_INVALIDARG, "A layer of the service names no table.");
  }
  if (IsOn(options, MsdOption::kExportFieldDefinitions)) {
    RETURN_IF_FAILED(ReadListIfPresent(json, "fields", layer.fields, ReadField));
  }
  if (IsOn(options, MsdOption::kPreserveViewArea)) {
    const JsonObject filter = admin["viewLayerDefinition"]["table"]["filter"]["value"].Members();
    RETURN_IF_FAILED(ReadObjectIfPresent(filter, "geometry", layer.area_of_interest));
  }
  RETURN_IF_FAILED(
      CombineWhereClauses(json["viewDefinitionQuery"].Text(), json["definitionQuery"].Text(), layer.definition_query));
  layer.visible = json["defaultVisibility"].AsBool().value_or(true);
  layer.scales = {json["minScale"].AsDouble().value_or(0), json["maxScale"].AsDouble().value_or(0)};
  layer.renderer = ReadRenderer(json);
  layer.service_definition = json.Clone();
  layer.service_definition.Remove("adminLayerInfo");  // It can hold a password.
  return S_OK;
}

HRESULT ReadMap(const JsonObject& service, const PropertySet& options, Map& map) {
  map.description = service["serviceDescription"].Text();
  map.copyright = service["copyrightText"].Text();
  RETURN_IF_FAILED(ReadObjectIfPresent(service, "spatialReference", map.spatial_reference));
  RETURN_IF_FAILED(ReadObjectIfPresent(options.ToJson(), MsdOption::kMapSpatialReference, map.spatial_reference));
  // A service that has no rows yet may have empty objects for its extents.
  for (const auto& [name, extent] :
       {std::pair{"fullExtent", &map.full_extent}, {"initialExtent", &map.initial_extent}}) {
    if (!service[name]["xmin"].IsNull()) RETURN_IF_FAILED(ReadObjectIfPresent(service, name, *extent));
  }

  const auto read_layer = [&](const JsonObject& json, Layer& layer) {
    return ReadLayer(json, service["adminServiceInfo"]["database"], options, layer);
  };
  RETURN_IF_FAILED(ReadListIfPresent(service, "layers", map.layers, read_layer));
  RETURN_IF_FAILED(ReadListIfPresent(service, "tables", map.tables, read_layer));

  // Some services list their tables among the layers.
  const auto is_table = [](const Layer& layer) { return layer.service_definition["type"].Text() == "Table"; };
  for (const Layer& layer : map.layers) {
    if (is_table(layer)) map.tables.push_back(layer);
  }
  std::erase_if(map.layers, is_table);
  for (Layer& table : map.tables) table.type = LayerType::kTable;
  return S_OK;
}

}  // namespace

HRESULT ConvertServiceToMsd(std::string_view service_json, const FileSystemPath& target, const PropertySet& options) {
  JsonObject service;
  RETURN_IF_FAILED(JsonObject::Parse(service_json, service));
  MapDocument document;
  RETURN_IF_FAILED(ReadMap(service, options, document.maps.emplace_back()));
  return document.Save(target);
}

}  // namespace zandrel
