/*
 * Finds the features at a place in the layers of a map service and gives them as one list.
 * Identify reads the parameters before it loads the map, so a malformed one is refused without
 * that work. It then widens the shape by the tolerance, if there is one, and puts the same query
 * to the layers that IdentifyLayers takes, in the map's order. The default mode ends the search at
 * the first layer that has a result.
 */
#include "server/rest/identify.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "server/rest/map_layer_rows.h"

namespace zandrel::server {
namespace {

// The layers that an identify looks into: "top" (the first that has features there, the default), "visible" or "all",
// each alone or with ":" and the IDs of the layers.
struct IdentifyLayers {
  enum class Mode { kTop, kVisible, kAll };

  Mode mode = Mode::kTop;
  std::vector<int> ids;  // None: every layer.

  HRESULT Read(const Request& request) {
    const std::string text = Trim(request.Parameter("layers"));
    if (text.empty()) return S_OK;
    // Without a colon, find gives npos and substr takes the whole text as the mode. "visible:0,2"
    // gives kVisible with the IDs 0 and 2.
    const size_t colon = text.find(':');
    const std::string named = Trim(text.substr(0, colon));
    constexpr std::pair<std::string_view, Mode> kModes[] = {
        {"top", Mode::kTop}, {"visible", Mode::kVisible}, {"all", Mode::kAll}};
    const auto found =
        std::ranges::find_if(kModes, [&](const auto& entry) { return EqualsNoCase(named, entry.first); });
    if (found == std::end(kModes)) {
      return Fail(E_INVALIDARG, "The layers must be top, visible or all, alone or with ':' and layer IDs.");
    }
    mode = found->second;
    if (colon == std::string::npos) return S_OK;
    for (const std::string& part : Split(text.substr(colon + 1), ',')) {
      const std::optional<int> id = JsonValue(Trim(part)).AsInt();
      if (!id) return Fail(E_INVALIDARG, "The layers must be top, visible or all, alone or with ':' and layer IDs.");
      ids.push_back(*id);
    }
    return S_OK;
  }

  // A layer that is not a feature layer is passed over even if its ID is given. Visibility counts
  // in the "visible" mode alone, so "top" and "all" also look into layers that are switched off.
  // The IDs narrow the choice of each mode and do not widen it.
  bool Takes(const LayerInfo& layer) const {
    if (layer.type != LayerType::kFeature) return false;
    if (mode == Mode::kVisible && !layer.visible) return false;
    return ids.empty() || std::ranges::find(ids, layer.id) != ids.end();
  }
};

// How far from the shape a feature may lie, in map units: "tolerance" pixels of an image of "imageDisplay" (width,
// height and, unused here, dots per inch) over "mapExtent".
HRESULT ReadSearchDistance(const Request& request, double& distance) {
  distance = 0;
  std::vector<double> tolerance;
  std::vector<double> extent;
  std::vector<double> image;
  RETURN_IF_FAILED(request.Numbers("tolerance", tolerance));
  RETURN_IF_FAILED(request.Numbers("mapExtent", extent));
  RETURN_IF_FAILED(request.Numbers("imageDisplay", image));
  if (tolerance.size() > 1 || (!tolerance.empty() && tolerance[0] < 0)) {
    return Fail(E_INVALIDARG, "The tolerance must be a number of pixels, 0 or more.");
  }
  // Without a tolerance the extent and the image size are not needed, so they may be missing.
  if (tolerance.empty() || tolerance[0] == 0) return S_OK;
  if (extent.size() != 4 || extent[0] >= extent[2] || extent[1] >= extent[3] || image.size() < 2 || image.size() > 3 ||
      image[0] <= 0 || image[1] <= 0) {
    return Fail(E_INVALIDARG,
                "A tolerance needs the mapExtent, xmin,ymin,xmax,ymax, and the imageDisplay, width,height,dpi.");
  }
  // The scale is taken from the widths alone and serves both directions. 3 pixels of an image 500
  // wide over an extent of 1000 units are 3 * 1000 / 500 = 6 units. The check above keeps the
  // divisor over 0.
  distance = tolerance[0] * (extent[2] - extent[0]) / image[0];
  return S_OK;
}

std::string TextOf(const JsonValue& value) {
  if (value.IsNull()) return "Null";
  return value.IsString() ? value.Text() : value.ToString();
}

}  // namespace

HRESULT Identify(ServerContext&, const Service& service, const Request& request, Response& response) {
  if (service.Type() != ServiceType::kMapServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  LayerQuery query;
  RETURN_IF_FAILED(LayerQuery::Read(request, query));
  if (query.geometry.IsNull()) return Fail(E_INVALIDARG, "An identify needs the geometry of the place.");
  SpatialReference reference;
  RETURN_IF_FAILED(ReadSpatialReference(request, "sr", reference));
  // "sr" comes after "inSR" and "outSR", which LayerQuery::Read has already applied. A shape that
  // got its reference from "inSR" or its own JSON therefore keeps it, while the reference of the
  // answer is replaced by "sr".
  if (!reference.IsUnknown()) {
    if (query.geometry.GetSpatialReference().IsUnknown())
      query.geometry = query.geometry.WithSpatialReference(reference);
    query.out_sr = reference;
  }
  IdentifyLayers layers;
  RETURN_IF_FAILED(layers.Read(request));
  double distance = 0;
  RETURN_IF_FAILED(ReadSearchDistance(request, distance));
  if (distance > 0) {
    // From here on the place is the rectangle around the shape, grown by the distance, so a
    // slanted line also finds what lies in the corners of its envelope. The reference is set again
    // because this is a new shape.
    query.geometry = Geometry::FromEnvelope(query.geometry.Extent().Grown(distance, distance))
                         .WithSpatialReference(query.geometry.GetSpatialReference());
  }
  MapDescription map;
  RETURN_IF_FAILED(LoadMap(service, map));
  JsonArray results;
  for (const JsonValue& entry : map.Root()["layers"].Elements()) {
    const LayerInfo* layer = nullptr;
    RETURN_IF_FAILED(map.FindLayer(entry["id"].AsInt().value_or(kNoLayerId), layer));
    if (!layers.Takes(*layer)) continue;
    JsonObject answer;
    RETURN_IF_FAILED(QueryMapLayer(service, *layer, query, answer));
    // A layer without a display field shows the object ID, under the name that its own answer
    // gives for it.
    const std::string display_field =
        layer->display_field.empty() ? answer["objectIdFieldName"].Text() : layer->display_field;
    for (const JsonValue& feature : answer["features"].Elements()) {
      JsonObject result{{"layerId", layer->id},
                        {"layerName", layer->name},
                        {"displayFieldName", display_field},
                        {"value", TextOf(feature["attributes"][display_field])},
                        {"attributes", feature["attributes"]},
                        {"geometryType", answer["geometryType"]}};
      if (feature.Members().Has("geometry")) result.Set("geometry", feature["geometry"]);
      results.Add(std::move(result));
    }
    // Layers without a hit are passed over. An earlier hit would have ended the loop, so in this
    // mode the results are all of one layer.
    if (layers.mode == IdentifyLayers::Mode::kTop && !results.IsEmpty()) break;
  }
  return response.Send(JsonObject{{"results", results}});
}

}  // namespace zandrel::server
