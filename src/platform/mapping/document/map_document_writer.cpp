#include <algorithm>

#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/internal/document_format.h"
#include "platform/mapping/document/internal/json_members.h"
#include "platform/mapping/document/map_document.h"

// Writing a map document as JSON.
namespace zandrel {
namespace {

void WriteTimeReference(JsonObject& json, const std::optional<TimeReference>& reference) {
  if (!reference) return;
  JsonObject member{{"timeZone", reference->time_zone}};
  if (!reference->respects_daylight_saving) member.Set("respectsDaylightSaving", false);
  json.Set("timeReference", member);
}

void WriteTimeExtent(JsonObject& json, const TimeExtent& extent) {
  if (!extent.start && !extent.end) return;
  JsonArray ends;
  for (const std::optional<int64_t>& end : {extent.start, extent.end}) {
    if (end) {
      ends.Add(*end);
    } else {
      ends.Add(JsonValue());
    }
  }
  json.Set("timeExtent", ends);
}

JsonObject WriteLayerTime(const LayerTime& time) {
  JsonObject json;
  if (!time.supports_time) json.Set("supportsTime", false);
  if (!time.start_field.empty()) json.Set("startTimeField", time.start_field);
  if (!time.end_field.empty()) json.Set("endTimeField", time.end_field);
  if (!time.time_format.empty()) json.Set("timeValueFormat", time.time_format);
  WriteTimeReference(json, time.reference);
  WriteTimeExtent(json, time.extent);
  return json;
}

JsonObject WriteMapTime(const MapTime& time) {
  JsonObject json;
  WriteTimeReference(json, time.reference);
  WriteTimeExtent(json, time.extent);
  return json;
}

JsonObject WriteTransformation(const GeographicTransformation& transformation) {
  JsonObject json;
  if (transformation.wkid > 0) json.Set("wkid", transformation.wkid);
  if (!transformation.wkt.empty()) json.Set("wkt", transformation.wkt);
  if (!transformation.from.IsUnknown()) json.Set("fromSR", ToJson(transformation.from));
  if (!transformation.to.IsUnknown()) json.Set("toSR", ToJson(transformation.to));
  if (!transformation.forward) json.Set("forward", false);
  return json;
}

// Leaves out what is at its default, so that a saved document reads like one written by hand.
class DocumentWriter {
 public:
  explicit DocumentWriter(FileSystemPath folder) : folder_(std::move(folder)) {}

  HRESULT Write(const MapDocument& document, JsonObject& json) const {
    JsonArray maps;
    for (const Map& map : document.maps) {
      JsonObject element;
      RETURN_IF_FAILED(WriteMap(map, element));
      maps.Add(element);
    }
    json = {{"version", kFormatVersion}, {"documentVersion", document.version}, {"maps", maps}};
    if (document.layout) json.Set("layout", ToJson(*document.layout));
    return S_OK;
  }

 private:
  HRESULT WriteMap(const Map& map, JsonObject& json) const {
    json.Set("name", map.name);
    if (map.type != MapType::kMap) json.Set("mapType", static_cast<int>(map.type));
    WriteText(json, "description", map.description);
    WriteText(json, "copyright", map.copyright);
    WriteText(json, "metadata", map.metadata);
    if (!map.spatial_reference.IsUnknown()) json.Set("spatialReference", ToJson(map.spatial_reference));
    if (!map.spatial_reference.HasDefaultDomain()) json.Set("xyDomain", ToJson(map.spatial_reference.Domain()));
    if (!map.full_extent.IsEmpty()) json.Set("fullExtent", ToJson(map.full_extent));
    if (!map.initial_extent.IsEmpty()) json.Set("initialExtent", ToJson(map.initial_extent));
    if (map.background != kNoColor) json.Set("background", ToJson(map.background));
    WriteScales(json, map.scales);
    if (map.time) json.Set("timeInfo", WriteMapTime(*map.time));
    if (!map.datum_transformations.empty()) {
      JsonArray transformations;
      for (const GeographicTransformation& transformation : map.datum_transformations) {
        transformations.Add(WriteTransformation(transformation));
      }
      json.Set("datumTransformations", transformations);
    }
    RETURN_IF_FAILED(WriteLayers(json, "layers", map.layers));
    return WriteLayers(json, "tables", map.tables);
  }

  HRESULT WriteLayers(JsonObject& json, std::string_view name, const std::vector<Layer>& layers) const {
    JsonArray elements;
    for (const Layer& layer : layers) {
      JsonObject element;
      RETURN_IF_FAILED(WriteLayer(layer, element));
      elements.Add(element);
    }
    if (!elements.IsEmpty()) json.Set(name, elements);
    return S_OK;
  }

  HRESULT WriteLayer(const Layer& layer, JsonObject& json) const {
    if (layer.id != kNoLayerId) json.Set("id", layer.id);
    json.Set("name", layer.name);
    if (layer.type != LayerType::kTable) json.Set("type", kLayerTypeNames[static_cast<size_t>(layer.type)]);
    RETURN_IF_FAILED(WriteConnection(json, layer.data));
    if (!layer.sources.empty()) {
      JsonArray sources;
      for (const DataConnection& source : layer.sources) {
        JsonObject element;
        RETURN_IF_FAILED(WriteConnection(element, source));
        sources.Add(element);
      }
      json.Set("sources", sources);
    }
    WriteText(json, "rasterFunction", layer.raster_function);
    if (!layer.visible) json.Set("visible", false);
    if (layer.opacity != 1) json.Set("opacity", layer.opacity);
    WriteScales(json, layer.scales);
    WriteText(json, "definitionQuery", layer.definition_query);
    if (!layer.area_of_interest.IsNull()) json.Set("areaOfInterest", ToJson(layer.area_of_interest));
    if (layer.renderer) json.Set("renderer", ToJson(*layer.renderer));
    if (!layer.labels.empty()) {
      JsonArray labels;
      for (const LabelClass& label : layer.labels) labels.Add(ToJson(label));
      json.Set("labels", labels);
    }
    if (!layer.fields.empty()) json.Set("fields", WriteFields(layer.fields));
    WriteText(json, "displayField", layer.display_field);
    if (layer.time) json.Set("timeInfo", WriteLayerTime(*layer.time));
    WriteText(json, "metadata", layer.metadata);
    if (layer.use_source_metadata) json.Set("useSourceMetadata", true);
    if (!layer.service_definition.IsEmpty()) json.Set("serviceDefinition", layer.service_definition);
    return WriteLayers(json, "layers", layer.layers);
  }

  HRESULT WriteConnection(JsonObject& json, const DataConnection& data) const {
    if (!data.path.IsEmpty()) {
      const std::string path = data.path.Absolute().Text();
      const std::string prefix = folder_.Text() + "/";
      json.Set("path", path.starts_with(prefix) ? path.substr(prefix.size()) : path);
    }
    if (!data.connection_string.empty()) {
      PropertySet properties;
      std::string encrypted;
      RETURN_IF_FAILED(ParseConnectString(data.connection_string, properties));
      RETURN_IF_FAILED(BuildConnectString(properties, encrypted));
      json.Set("connectionString", encrypted);
    }
    WriteText(json, "dataset", data.dataset);
    if (data.IsQueryLayer()) {
      JsonObject query;
      RETURN_IF_FAILED(QueryLayerToJson(data.query, query));
      json.Set("queryLayer", query);
    }
    return S_OK;
  }

  static JsonArray WriteFields(const std::vector<FieldDescription>& fields) {
    JsonArray elements;
    for (const FieldDescription& field : fields) {
      JsonObject element{{"name", field.name}};
      WriteText(element, "alias", field.alias);
      if (!field.visible) element.Set("visible", false);
      elements.Add(element);
    }
    return elements;
  }

  static void WriteScales(JsonObject& json, ScaleRange scales) {
    if (scales.min_scale != 0) json.Set("minScale", scales.min_scale);
    if (scales.max_scale != 0) json.Set("maxScale", scales.max_scale);
  }

  static void WriteText(JsonObject& json, std::string_view name, const std::string& text) {
    if (!text.empty()) json.Set(name, text);
  }

  FileSystemPath folder_;
};

}  // namespace

HRESULT MapDocument::Save(const FileSystemPath& path) const {
  if (maps.empty()) return Fail(E_INVALIDARG, "A map document needs at least one map.");
  JsonObject json;
  RETURN_IF_FAILED(DocumentWriter(path.Absolute().Parent()).Write(*this, json));
  return path.Write(json.ToString(JsonStyle::kIndented));
}

}  // namespace zandrel
