/*
 * Turns the JSON of a web map into export options, layout options and a list of layers, and works
 * out what those layers cover. An operational layer takes one of two paths: an embedded feature
 * collection becomes one layer per part, its features parsed at once, while anything else must
 * carry a service URL, whose last names decide its type. No request is made here; service extents
 * and rows are filled in later, and LayersExtent counts them once they are there. The option
 * readers stop at their first bad value, whereas the layer reader records a failure and goes on.
 */
#include "platform/mapping/layout/web_map.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// Puts the same text in the caller's list and in the returned failure. It is passed as an argument
// to "{}", so braces within it are not read as a format.
HRESULT Invalid(std::vector<std::string>& errors, std::string text) {
  errors.push_back(text);
  return Fail(E_INVALIDARG, "{}", text);
}

// The name that error messages use, and the title of layers without one of their own: the title,
// then the id as text, then a numeric id, then the position counted from 1, so index 0 gives
// "layer 1".
std::string NameOf(const JsonValue& layer, size_t index) {
  for (const char* member : {"title", "id"}) {
    if (const std::string name = layer[member].Text(); !name.empty()) return name;
  }
  if (const std::optional<int64_t> id = layer["id"].AsInt64()) return std::to_string(*id);
  return fmt::format("layer {}", index + 1);
}

// The kind of service behind a URL, from its last names: ".../MapServer", ".../FeatureServer/0".
std::optional<WebMapLayerType> TypeOfUrl(std::string_view url) {
  // Lower case makes the comparisons below ignore case, and the query and final slashes are gone
  // before the last name is taken.
  const std::vector<std::string> names = Split(ToLower(ServiceResourceUrl(url)), '/');
  if (names.empty()) return std::nullopt;
  const std::string& last = names.back();
  if (last == "mapserver") return WebMapLayerType::kMapService;
  if (last == "imageserver") return WebMapLayerType::kImageService;
  const bool is_number = !last.empty() && last.find_first_not_of("0123456789") == std::string::npos;
  // A number counts only directly below a service: ".../Roads/MapServer/3" ends in "3" after
  // "mapserver" and is a feature layer, while ".../Roads/3" has no type. A single layer of a map
  // service is thus read as rows, not drawn as an image.
  if (is_number && names.size() >= 2 &&
      (names[names.size() - 2] == "featureserver" || names[names.size() - 2] == "mapserver")) {
    return WebMapLayerType::kFeatureLayer;
  }
  return std::nullopt;
}

// A "renderer" member on the layer itself wins over the one in its drawing info, even when it is
// no object, in which case no renderer is set. Having none is no failure, but one that cannot be
// parsed fails the layer and leaves `renderer` as it was.
HRESULT ReadRenderer(const JsonValue& layer, std::optional<FeatureRenderer>& renderer) {
  const JsonValue* json = layer.AsObject() ? layer.AsObject()->Find("renderer") : nullptr;
  const JsonValue& drawing = layer["layerDefinition"]["drawingInfo"]["renderer"];
  const std::optional<JsonObject> object = json ? json->AsObject() : drawing.AsObject();
  if (!object) return S_OK;
  FeatureRenderer read;
  RETURN_IF_FAILED(FromJson(*object, read));
  renderer = std::move(read);
  return S_OK;
}

void ReadCommon(const JsonValue& json, WebMapLayer& layer) {
  layer.id = json["id"].IsString() ? json["id"].Text() : json["id"].ToString();
  // Missing opacity means opaque, and values out of range are pulled in: 1.5 becomes 1 and -0.2
  // becomes 0.
  layer.opacity = std::clamp(json["opacity"].AsDouble().value_or(1), 0.0, 1.0);
  layer.visible = json["visibility"].AsBool().value_or(true);
}

HRESULT ReadFeatureCollection(const JsonValue& json, const std::string& name, std::vector<WebMapLayer>& layers) {
  for (const JsonValue& part : json["featureCollection"]["layers"].Elements()) {
    WebMapLayer layer{.type = WebMapLayerType::kFeatures};
    // Id, opacity and visibility come from the enclosing operational layer, so its parts share
    // them; title, renderer and features are the part's own.
    ReadCommon(json, layer);
    layer.title = part["title"].Text().empty() ? name : part["title"].Text();
    RETURN_IF_FAILED(ReadRenderer(part, layer.renderer));
    RETURN_IF_FAILED(AddFeatureSet(part["featureSet"], layer));
    layers.push_back(std::move(layer));
  }
  return S_OK;
}

// The URL without its query, and its "token" parameter as the layer's token.
void TakeUrl(std::string_view url, WebMapLayer& layer) {
  layer.url = ServiceResourceUrl(url);
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return;
  // The parameters end at a fragment: in "a?token=T#x" the marks are at 1 and 9, which leaves 9 -
  // 1 - 1 = 7 characters, "token=T". Without a fragment the count is huge and substr stops at the
  // end of the text.
  const std::string_view parameters = url.substr(query + 1, url.find('#', query) - query - 1);
  for (const std::string& parameter : Split(parameters, '&')) {
    // The value starts after the first "=", so it may hold further ones, and a later token
    // parameter replaces an earlier one.
    if (StartsWithNoCase(parameter, "token=")) layer.token = PercentDecode(parameter.substr(parameter.find('=') + 1));
  }
}

// Fails without adding to any error list: ReadWebMapLayers puts the layer's name before the
// reason. The URL is split first, so the checks and the type work on the bare resource.
HRESULT ReadServiceLayer(const JsonValue& json, const std::string& name, WebMapLayer& layer) {
  ReadCommon(json, layer);
  layer.title = name;
  TakeUrl(Trim(json["url"].Text()), layer);
  if (!IsUrl(layer.url)) return Fail(E_INVALIDARG, "Its URL must begin with http:// or https://.");
  const std::optional<WebMapLayerType> type = TypeOfUrl(layer.url);
  if (!type) return Fail(E_INVALIDARG, "Its URL names no map service, image service or feature layer.");
  layer.type = *type;
  layer.definition_expression = json["layerDefinition"]["definitionExpression"].Text();
  if (layer.definition_expression.empty()) layer.definition_expression = json["definitionExpression"].Text();
  return ReadRenderer(json, layer.renderer);
}

}  // namespace

std::string ServiceResourceUrl(std::string_view url) {
  std::string bare(url.substr(0, url.find_first_of("?#")));
  while (bare.ends_with('/')) bare.pop_back();
  return bare;
}

HRESULT AddFeatureSet(const JsonValue& set, WebMapLayer& layer) {
  // A set that names no reference leaves the layer's as it is, so it need not be repeated on every
  // page of rows.
  if (const std::optional<JsonObject> reference = set["spatialReference"].AsObject()) {
    RETURN_IF_FAILED(FromJson(*reference, layer.features_reference));
  }
  for (const JsonValue& feature : set["features"].Elements()) {
    WebMapFeature read;
    read.attributes = feature["attributes"].Members();
    // A feature without geometry is kept for its attributes, with a null shape that LayersExtent
    // skips.
    if (const std::optional<JsonObject> geometry = feature["geometry"].AsObject()) {
      RETURN_IF_FAILED(FromJson(*geometry, read.shape));
    }
    layer.features.push_back(std::move(read));
  }
  return S_OK;
}

HRESULT ReadExportOptions(const JsonObject& web_map, ExportOptions& options, std::vector<std::string>& errors) {
  const JsonValue& json = web_map["exportOptions"];
  if (const std::optional<JsonArray> size = json["outputSize"].AsArray()) {
    // The count is checked before either element is touched, and both numbers must be good before
    // the options change.
    const std::optional<int> width = size->Size() == 2 ? (*size)[0].AsInt() : std::nullopt;
    const std::optional<int> height = size->Size() == 2 ? (*size)[1].AsInt() : std::nullopt;
    if (!width || !height) return Invalid(errors, "The output size must be two whole numbers: [width, height].");
    options.width = *width;
    options.height = *height;
  }
  // Looking the member up tells a missing dpi, which keeps the default, from one of the wrong
  // kind, which is an error.
  if (const JsonValue* dpi = json.AsObject() ? json.AsObject()->Find("dpi") : nullptr) {
    if (!dpi->AsDouble()) return Invalid(errors, "The dpi of the export options must be a number.");
    options.dpi = *dpi->AsDouble();
  }
  return S_OK;
}

HRESULT ReadLayoutOptions(const JsonObject& web_map, LayoutOptions& options, std::vector<std::string>& errors) {
  const JsonValue& map = web_map["mapOptions"];
  if (const std::optional<JsonObject> extent = map["extent"].AsObject()) {
    Envelope read;
    if (FAILED(FromJson(*extent, read)) || read.IsEmpty()) {
      return Invalid(errors, "The extent of the map options is not an envelope.");
    }
    options.extent = read;
  }
  if (const JsonValue* scale = map.AsObject() ? map.AsObject()->Find("scale") : nullptr) {
    // 0 is accepted because it is also the default, meaning that no scale was given.
    if (!scale->AsDouble() || *scale->AsDouble() < 0) {
      return Invalid(errors, "The scale of the map options must be a number of 0 or more.");
    }
    options.scale = *scale->AsDouble();
  }
  const JsonValue& layout = web_map["layoutOptions"];
  options.title = layout["titleText"].Text();
  for (const char* name : {"authorText", "copyrightText"}) {
    if (layout[name].IsString()) options.texts[name] = layout[name].Text();
  }
  for (const JsonValue& element : layout["customTextElements"].Elements()) {
    for (const auto& [name, value] : element.Members())
      options.texts[name] = value.IsString() ? value.Text() : value.ToString();
  }
  // Only a plain true or false changes this; any other value leaves the legend setting as it was.
  if (layout["legendOptions"].IsBoolean()) options.legend = *layout["legendOptions"].AsBool();
  if (const std::string unit = layout["scaleBarOptions"]["metricUnit"].Text(); !unit.empty()) {
    options.scale_bar_unit = ToUpper(unit);
  }
  return S_OK;
}

void ReadWebMapLayers(const JsonObject& web_map, WebMap& map, std::vector<std::string>& errors) {
  const JsonValue& options = web_map["mapOptions"];
  // The map's own reference is preferred, then the one inside its extent.
  const JsonObject reference =
      options["spatialReference"].AsObject().value_or(options["extent"]["spatialReference"].Members());
  if (FAILED(FromJson(reference, map.spatial_reference))) {
    errors.push_back("The spatial reference of the map options cannot be read.");
  }
  const JsonArray layers = web_map["operationalLayers"].Elements();
  for (size_t i = 0; i < layers.Size(); ++i) {
    const JsonValue& json = layers[i];
    const std::string name = NameOf(json, i);
    HRESULT hr = S_OK;
    // An embedded collection takes precedence over a URL. It is given the whole list because it
    // can add several layers, whereas a service layer is added only once it has been read.
    if (json["featureCollection"].AsObject()) {
      hr = ReadFeatureCollection(json, name, map.layers);
    } else {
      WebMapLayer layer;
      hr = ReadServiceLayer(json, name, layer);
      if (SUCCEEDED(hr)) map.layers.push_back(std::move(layer));
    }
    if (FAILED(hr)) errors.push_back(fmt::format("The layer '{}' cannot be read. {}", name, DescribeFailure(hr)));
  }
}

std::optional<Envelope> LayersExtent(const WebMap& map) {
  std::optional<Envelope> covered;
  // In the map's spatial reference, or without one in that of the first extent met.
  const auto add = [&](Envelope extent, const SpatialReference& reference) {
    if (extent.IsEmpty()) return;
    if (extent.spatial_reference.IsUnknown()) extent.spatial_reference = reference;
    // With an unknown map reference the first extent is taken as it stands, and its reference
    // becomes the target for those that follow.
    const SpatialReference& target =
        map.spatial_reference.IsUnknown() && covered ? covered->spatial_reference : map.spatial_reference;
    if (!target.IsUnknown() && !extent.spatial_reference.IsUnknown() && !(extent.spatial_reference == target)) {
      Envelope projected;
      // An extent that cannot be projected is left out, so one bad layer does not cost the others
      // their extent.
      if (FAILED(Project(extent, target, projected)) || projected.IsEmpty()) return;
      extent = projected;
    }
    // Coordinates of unknown reference are taken to be in the target's already, so that the union
    // joins like with like.
    if (extent.spatial_reference.IsUnknown()) extent.spatial_reference = target;
    covered = covered ? covered->Union(extent) : extent;
  };
  for (const WebMapLayer& layer : map.layers) {
    if (!layer.visible) continue;
    if (layer.service_extent) add(*layer.service_extent, {});
    for (const WebMapFeature& feature : layer.features) {
      if (feature.shape.IsNull()) continue;
      const SpatialReference& own = feature.shape.GetSpatialReference();
      // A shape's own reference comes first, then that of its layer. Extents grow by union: 0 to
      // 10 and 5 to 20 give 0 to 20.
      add(feature.shape.Extent(), own.IsUnknown() ? layer.features_reference : own);
    }
  }
  return covered;
}

}  // namespace zandrel
