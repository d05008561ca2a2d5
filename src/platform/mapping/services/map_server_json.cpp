/*
 * Turns a loaded map server into the JSON resources of the REST interface. LayerSummary gives the
 * short form of a layer, which the root resource lists and LayerJson extends with extent, drawing
 * and fields; the legend adds swatches encoded as PNG. FeatureServerJson and DescribeCachedService
 * start from the result of ServiceJson and reshape or extend it. The functions that take a server
 * read its default map without a check, so a successful load must come first.
 */
#include "platform/mapping/services/map_server_json.h"

#include <sodium.h>

#include "platform/geometry/geometry_json.h"
#include "platform/mapping/drawing/swatch.h"
#include "platform/mapping/services/map_service_helpers.h"
#include "platform/tiles/images/tile_codec.h"

namespace zandrel {
namespace {

// The numeric value of the type is the index, so the names must stay in the order of LayerType.
std::string_view TypeName(LayerType type) {
  constexpr std::string_view kNames[] = {"Feature Layer", "Raster Layer", "Group Layer", "Table"};
  return kNames[static_cast<size_t>(type)];
}

// A layer without a renderer gets one that has just the default symbol for its geometry type. The
// layer description and the legend both come here, so they show the same symbols.
FeatureRenderer RendererOf(const LayerInfo& layer) {
  return layer.renderer.value_or(FeatureRenderer{.symbol = DefaultSymbol(layer.geometry_type)});
}

JsonObject LayerSummary(const LayerInfo& layer) {
  JsonObject json{{"id", layer.id}, {"name", layer.name}, {"type", TypeName(layer.type)}};
  // A table ends with its ID, name and type; the members below concern drawing and the place in
  // the layer tree.
  if (layer.type == LayerType::kTable) return json;

  JsonArray members;
  // Direct members alone are listed; those of a nested group appear in that group's own entry.
  for (const Layer& member : layer.layers) members.Add(member.id);
  json.Set("parentLayerId", layer.parent_id);
  // Null, not an empty list, for a layer that is no group.
  json.Set("subLayerIds", layer.type == LayerType::kGroup ? JsonValue(members) : JsonValue());
  json.Set("defaultVisibility", layer.visible);
  json.Set("minScale", layer.scales.min_scale);
  json.Set("maxScale", layer.scales.max_scale);
  if (layer.type == LayerType::kFeature) json.Set("geometryType", GeometryTypeToString(layer.geometry_type));
  return json;
}

// `describe` sets the depth: LayerSummary for the root resource, LayerJson for the full lists.
JsonArray ListOf(const std::vector<LayerInfo>& layers, JsonObject (*describe)(const LayerInfo&)) {
  JsonArray list;
  for (const LayerInfo& layer : layers) list.Add(describe(layer));
  return list;
}

JsonArray FieldsJson(const Fields& fields) {
  JsonArray list;
  for (const Field& field : fields) {
    JsonObject json{{"name", field.name}, {"type", FieldTypeToString(field.type)}, {"alias", field.AliasName()}};
    if (field.length > 0) json.Set("length", field.length);
    list.Add(json);
  }
  return list;
}

std::string ToBase64(std::string_view bytes) {
  // The length macro counts the terminating null that sodium_bin2base64 writes, which is why the
  // last character is removed afterwards. Three bytes need 4 characters and the null, so the
  // string starts with 5 and ends with 4.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

JsonObject LegendEntry(const std::string& label, const Symbol& symbol) {
  const PixelBlock swatch = DrawSwatch(symbol);
  const PixelView view{swatch.pixels.data(), swatch.width, swatch.height, swatch.width, true};
  JsonObject entry{{"label", label}, {"width", swatch.width}, {"height", swatch.height}};
  std::string png;
  // If the encoding fails, the entry keeps its label and size and goes without a picture.
  if (SUCCEEDED(TileEncoder({TileEncoding::Format::kPng32}).Encode(view, png))) {
    entry.Set("contentType", "image/png");
    entry.Set("imageData", ToBase64(png));
  }
  return entry;
}

// The unique values come first, each entry with the value it stands for. The renderer's own symbol
// follows last and has no "values", which tells it from the others. A renderer with neither gives
// an empty list.
JsonArray LegendEntries(const FeatureRenderer& renderer) {
  JsonArray entries;
  for (const UniqueValue& value : renderer.values) {
    JsonObject entry = LegendEntry(value.label, value.symbol);
    entry.Set("values", JsonArray{value.value});
    entries.Add(entry);
  }
  if (renderer.symbol) entries.Add(LegendEntry(renderer.label, *renderer.symbol));
  return entries;
}

}  // namespace

JsonObject ServiceJson(const MapServer& server, std::string_view capabilities) {
  const MapServerInfo& info = server.DefaultMap();
  return {{"mapName", info.map.name},
          {"description", info.map.description},
          {"copyrightText", info.map.copyright},
          {"layers", ListOf(info.layers, LayerSummary)},
          {"tables", ListOf(info.tables, LayerSummary)},
          {"spatialReference", ToJson(info.map.spatial_reference)},
          {"singleFusedMapCache", false},
          {"initialExtent", ToJson(info.map.initial_extent)},
          {"fullExtent", ToJson(info.map.full_extent)},
          {"minScale", info.map.scales.min_scale},
          {"maxScale", info.map.scales.max_scale},
          {"capabilities", capabilities},
          {"maxRecordCount", server.Settings().max_record_count}};
}

JsonObject LayerJson(const LayerInfo& layer) {
  JsonObject json = LayerSummary(layer);
  if (layer.type != LayerType::kTable) json.Set("extent", ToJson(layer.extent));
  if (layer.type == LayerType::kFeature) {
    // Opacity is a fraction and transparency a percentage running the other way: an opacity of
    // 0.75 gives 100 - 75 = 25.
    json.Set("drawingInfo",
             JsonObject{{"renderer", ToJson(RendererOf(layer))}, {"transparency", 100 - layer.opacity * 100}});
  }
  if (layer.type == LayerType::kFeature || layer.type == LayerType::kTable) {
    // A layer whose data did not open has no table fields, so "objectIdField" is then absent and
    // "fields" is empty.
    const int object_id = FindField(layer.table_fields, FieldType::kOID);
    if (object_id >= 0) json.Set("objectIdField", layer.table_fields[object_id].name);
    json.Set("definitionExpression", layer.definition_query);
    json.Set("fields", FieldsJson(layer.table_fields));
  }
  return json;
}

JsonObject LayersJson(const MapServer& server) {
  const MapServerInfo& info = server.DefaultMap();
  return {{"layers", ListOf(info.layers, LayerJson)}, {"tables", ListOf(info.tables, LayerJson)}};
}

JsonObject LegendJson(const MapServer& server) {
  JsonArray layers;
  for (const LayerInfo& layer : server.DefaultMap().layers) {
    // Groups have no symbols of their own and are left out, while raster layers stay with an empty
    // legend.
    if (layer.type == LayerType::kGroup) continue;
    layers.Add(
        JsonObject{{"layerId", layer.id},
                   {"layerName", layer.name},
                   {"layerType", TypeName(layer.type)},
                   {"minScale", layer.scales.min_scale},
                   {"maxScale", layer.scales.max_scale},
                   {"legend", layer.type == LayerType::kFeature ? LegendEntries(RendererOf(layer)) : JsonArray()}});
  }
  return {{"layers", layers}};
}

JsonObject FeatureServerJson(const MapServer& server, std::string_view capabilities, double current_version) {
  const JsonObject root = ServiceJson(server, capabilities);
  JsonArray layers;
  for (const JsonValue& entry : root["layers"].Elements()) {
    // The summary's ID leads back to the LayerInfo, whose type decides; group and raster layers
    // are dropped here. The entry is then made anew with just the ID and name.
    const LayerInfo* layer = server.DefaultMap().FindLayer(entry["id"].AsInt().value_or(kNoLayerId));
    if (layer && layer->type == LayerType::kFeature) layers.Add(JsonObject{{"id", layer->id}, {"name", layer->name}});
  }
  JsonObject description{
      {"currentVersion", current_version}, {"capabilities", std::string(capabilities)}, {"layers", layers}};
  // These members are taken from the root resource as they are, so both descriptions agree on
  // them.
  for (const std::string_view name : {"tables", "spatialReference", "initialExtent", "fullExtent"}) {
    description.Set(name, root[name]);
  }
  return description;
}

JsonObject DescribeCachedService(const MapServer& server, std::string_view capabilities, const JsonObject& tile_info,
                                 const JsonObject& storage_info) {
  JsonObject service = ServiceJson(server, capabilities);
  // ServiceJson describes a service without a cache, so the flag is overridden and the tiling
  // scheme added before the parts are put together.
  service.Set("singleFusedMapCache", true);
  // Cloned, like the storage information below, because the aggregate holds the objects it is
  // given; otherwise the result would share them with the caller.
  service.Set("tileInfo", tile_info.Clone());
  return MapServiceHelpers::AggregateServiceResources(service, LayersJson(server), LegendJson(server),
                                                      storage_info.Clone());
}

}  // namespace zandrel
