/*
 * Builds the JSON definition of a feature service from a loaded map server, the service manifest
 * and the feature server's properties. CreateZDSAsJSON walks the layers and tables of the default
 * map, and DescribeLayer opens the table of each for its fields, geometry and templates. For
 * aliases, editability, display field and templates, what the layer itself states goes before what
 * the table says. One layer that cannot be described fails the whole, and `definition` is written
 * after all of them have succeeded.
 */
#include "platform/mapping/services/zds_definition.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/display_field.h"

namespace zandrel {
namespace {

constexpr std::string_view kDefaultCapabilities = "Query";

// A negative index stands for a field that the table does not have, and gives an empty name.
std::string FieldName(const Table& table, int index) { return index < 0 ? "" : table.GetFields()[index].name; }

// Text, whole numbers and real numbers are carried over; a value of any other kind becomes null,
// which DefaultTemplates takes as no default.
JsonValue ValueJson(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* whole = std::get_if<int64_t>(&value)) return *whole;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return nullptr;
}

// Without descriptions all fields show. The object ID and geometry fields show whatever the
// descriptions say, and any other field needs a visible description of its name, in any case.
bool IsShown(const Layer& layer, const Field& field) {
  if (layer.fields.empty() || field.type == FieldType::kOID || field.type == FieldType::kGeometry) return true;
  return std::ranges::any_of(layer.fields, [&](const FieldDescription& description) {
    return description.visible && EqualsNoCase(description.name, field.name);
  });
}

// The first matching description with an alias wins, even if it hides the field; an empty alias
// falls through to the field's own.
std::string AliasOf(const Layer& layer, const Field& field) {
  for (const FieldDescription& description : layer.fields) {
    if (EqualsNoCase(description.name, field.name) && !description.alias.empty()) return description.alias;
  }
  return field.AliasName();
}

// What the layer's own service definition says of a field's editability wins over the table's.
bool IsEditable(const Layer& layer, const Field& field) {
  for (const JsonValue& entry : layer.service_definition["fields"].Elements()) {
    // The first entry with the field's name settles it; if its "editable" is no boolean, the
    // table's flag holds.
    if (EqualsNoCase(entry["name"].Text(), field.name)) return entry["editable"].AsBool().value_or(field.editable);
  }
  // Without an entry, the object ID and global ID fields are read-only whatever the table's flag
  // says.
  return field.editable && field.type != FieldType::kOID && field.type != FieldType::kGlobalID;
}

JsonArray FieldsJson(const Layer& layer, const Table& table) {
  JsonArray fields;
  for (const Field& field : table.GetFields()) {
    // The shape is not listed among the fields; for a feature layer, DescribeLayer names it under
    // "geometryField".
    if (field.type == FieldType::kGeometry) continue;
    // Hidden fields are listed too, with "visible" set to false.
    JsonObject json{{"name", field.name},
                    {"type", FieldTypeToString(field.type)},
                    {"alias", AliasOf(layer, field)},
                    {"nullable", field.nullable},
                    {"editable", IsEditable(layer, field)},
                    {"visible", IsShown(layer, field)},
                    {"domain", field.domain.empty() ? JsonValue() : JsonValue(field.domain)},
                    {"defaultValue", ValueJson(field.default_value)}};
    if (field.type == FieldType::kString) json.Set("length", field.length);
    fields.Add(json);
  }
  return fields;
}

// The one template that a layer without templates of its own offers: a new row with the fields' default values.
JsonArray DefaultTemplates(const Layer& layer, const Table& table) {
  JsonObject attributes;
  for (const Field& field : table.GetFields()) {
    const JsonValue value = ValueJson(field.default_value);
    // A field without a default value, or one that is not editable, stays out of the prototype.
    if (!value.IsNull() && IsEditable(layer, field)) attributes.Set(field.name, value);
  }
  const JsonObject prototype{{"attributes", attributes}};
  return JsonArray{JsonObject{{"name", layer.name}, {"description", ""}, {"prototype", prototype}}};
}

// Reads the first configuration. If its type is FeatureServer, its own capabilities count; for any
// other type those of its FeatureServer extension do, and a missing extension leaves the string
// empty. Without a configuration, or with an empty result, the default is returned, so the string
// is not empty.
std::string CapabilitiesOf(const ServiceManifest& manifest) {
  const ServiceConfiguration* configuration = manifest.FirstConfiguration();
  if (!configuration) return std::string(kDefaultCapabilities);
  std::string capabilities = configuration->WebCapabilities();
  if (!EqualsNoCase(configuration->Type(), "FeatureServer")) {
    const std::optional<ServiceExtension> extension = configuration->FindExtension("FeatureServer");
    capabilities = extension ? extension->capabilities : "";
  }
  return capabilities.empty() ? std::string(kDefaultCapabilities) : capabilities;
}

bool HasCapability(std::string_view capabilities, std::string_view capability) {
  // Whole items are compared, trimmed and in any case: "Query, sync" has "Sync", but "Query,SyncX"
  // does not.
  return std::ranges::any_of(Split(capabilities, ','),
                             [&](const std::string& item) { return EqualsNoCase(Trim(item), capability); });
}

// The first layer that says where its data is speaks for the whole service, and layers without a
// location are passed over. Within one layer a connection string goes before a path.
JsonObject ConnectionOf(const std::vector<LayerInfo>& layers) {
  for (const LayerInfo& layer : layers) {
    if (!layer.data.connection_string.empty()) return {{"connectionString", layer.data.connection_string}};
    if (!layer.data.path.IsEmpty()) return {{"path", layer.data.path.Text()}};
  }
  return {};
}

}  // namespace

HRESULT ZdsDefinitionGenerator::CreateZDSAsJSON(JsonObject& definition) const {
  const MapServerInfo& info = map_server_.DefaultMap();
  const ServiceConfiguration* configuration = manifest_.FirstConfiguration();
  const PropertySet& properties = feature_server_.Properties();
  // A property counts as on unless its text is "false" in any case, so one that is not set leaves
  // the feature enabled.
  const auto enabled = [&](std::string_view name) { return !EqualsNoCase(properties[name].Text(), "false"); };

  const std::string capabilities = CapabilitiesOf(manifest_);
  DataSources sources;
  JsonArray layers;
  JsonArray tables;
  bool has_z = false;
  bool has_m = false;
  for (const auto* list : {&info.layers, &info.tables}) {
    for (const LayerInfo& layer : *list) {
      // Group and raster layers are passed over, as the definition describes tables with rows.
      if (layer.type != LayerType::kFeature && layer.type != LayerType::kTable) continue;
      JsonObject json;
      RETURN_IF_FAILED(DescribeLayer(layer, sources, json));
      // One layer with Z or M values sets the flag for the whole service. The description of a
      // table has neither member and counts as false.
      has_z = has_z || json["hasZ"].AsBool().value_or(false);
      has_m = has_m || json["hasM"].AsBool().value_or(false);
      (layer.type == LayerType::kFeature ? layers : tables).Add(json);
    }
  }

  const JsonObject xss{
      {"xssPreventionEnabled", true}, {"xssPreventionRule", "input"}, {"xssInputRule", "rejectInvalid"}};
  // The tables are asked for a connection when the map has no layers at all.
  const JsonObject database{{"connectionAttributes", ConnectionOf(info.layers.empty() ? info.tables : info.layers)}};
  const std::string name = configuration ? configuration->ServiceName() : "";
  // Sync needs both the capability and a property that is not "false"; with the default
  // capabilities, which are "Query" alone, it is off. Geometry updates depend on their property
  // alone.
  definition = {{"serviceDescription", info.map.description},
                {"copyrightText", info.map.copyright},
                {"capabilities", capabilities},
                {"maxRecordCount", map_server_.Settings().max_record_count},
                {"spatialReference", ToJson(info.map.spatial_reference)},
                {"initialExtent", ToJson(info.map.initial_extent)},
                {"fullExtent", ToJson(info.map.full_extent)},
                {"hasStaticData", false},
                {"hasM", has_m},
                {"hasZ", has_z},
                {"enableZDefaults", false},
                {"zDefault", 0.0},
                {"allowUpdateWithoutMValues", true},
                {"allowGeometryUpdates", enabled(FeatureServerProperty::kAllowGeometryUpdates)},
                {"syncEnabled", HasCapability(capabilities, "Sync") && enabled(FeatureServerProperty::kSyncEnabled)},
                {"xssPreventionInfo", xss},
                {"adminServiceInfo", JsonObject{{"name", name}, {"type", "FeatureServer"}, {"database", database}}},
                {"layers", layers},
                {"tables", tables}};
  return S_OK;
}

HRESULT ZdsDefinitionGenerator::DescribeLayer(const LayerInfo& layer, DataSources& sources, JsonObject& json) const {
  TablePtr table;
  const HRESULT opened = sources.OpenTable(layer.data, table);
  // The code from OpenTable gives way to E_FAIL with a message that names the layer, which tells
  // the caller where to look.
  if (FAILED(opened)) return Fail(E_FAIL, "The table of the layer '{}' does not open.", layer.name);
  const int object_id = table->ObjectIdIndex();
  // "objectIdField" below has to name a field of the table, so a table without one is refused.
  if (object_id < 0) return Fail(E_FAIL, "The table of the layer '{}' has no object ID field.", layer.name);

  const bool is_layer = layer.type == LayerType::kFeature;
  const GeometryDef& geometry = table->GetGeometryDef();
  // The layer's own display field wins. The table's first suitable text field is the fallback, and
  // the name stays empty if there is none.
  std::string display_field = layer.display_field;
  if (display_field.empty()) display_field = MapX::GetDefaultDisplayField(*table);

  // Still to be completed with the geometry field of a feature layer, so it goes into `json` at
  // the end.
  JsonObject admin_info{{"tableName", table->Name()}};
  json = {{"id", layer.id},
          {"name", layer.name},
          {"type", is_layer ? "Feature Layer" : "Table"},
          {"objectIdField", FieldName(*table, object_id)},
          {"globalIdField", FieldName(*table, table->GlobalIdIndex())},
          {"displayField", display_field},
          {"definitionQuery", layer.definition_query},
          {"fields", FieldsJson(layer, *table)}};
  if (is_layer) {
    json.Set("geometryType", GeometryTypeToString(geometry.type));
    json.Set("hasZ", geometry.has_z);
    json.Set("hasM", geometry.has_m);
    admin_info.Set("geometryField", JsonObject{{"name", FieldName(*table, table->ShapeIndex())}});
  }
  const JsonValue& templates = layer.service_definition["templates"];
  // The layer's own templates count when the member is an array; otherwise the single default one
  // is made from the table. The clone keeps the definition from sharing them with the loaded map.
  json.Set("templates", templates.AsArray() ? templates.Elements().Clone() : DefaultTemplates(layer, *table));
  // Copied where present, so that a member the layer does not define is absent and not null.
  for (const std::string_view name : {"relationships", "types", "typeIdField", "timeInfo"}) {
    if (layer.service_definition.Has(name)) json.Set(name, layer.service_definition[name].Clone());
  }
  json.Set("adminLayerInfo", admin_info);
  return S_OK;
}

}  // namespace zandrel
