#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"
#include "platform/mapping/document/symbol.h"

namespace zandrel {

enum class WebMapLayerType {
  kMapService,    // Drawn by its server into an image of the map's extent and size.
  kImageService,  // Its cells over the map's extent, at the size of the map.
  kFeatureLayer,  // Its rows, drawn here with the layer's renderer.
  kFeatures,      // Features that the web map holds itself, with their renderer.
};

struct WebMapFeature {
  Geometry shape;
  JsonObject attributes;
};

// One of a web map's operational layers. Layers are drawn in their order: the first lies at the bottom.
struct WebMapLayer {
  WebMapLayerType type = WebMapLayerType::kMapService;
  std::string id;
  std::string title;
  std::string url;  // Of a service or a service's layer; empty for features of the web map. Never holds a query.
  // The token that the layer's URL carried ("...MapServer?token=T"): it goes with the requests for the layer's service,
  // and into no URL, so that no message or log shows it.
  std::string token;
  double opacity = 1;
  bool visible = true;
  std::string definition_expression;        // Of a feature layer: a where clause.
  std::optional<FeatureRenderer> renderer;  // The web map's own; without one, the service's or the default.
  std::vector<WebMapFeature> features;      // Of features of the web map, or those read from a feature layer.
  SpatialReference features_reference;      // Of `features`.
  std::optional<Envelope> service_extent;   // The full extent that its service describes, once it has been read.
};

// The size of what is printed without a layout; 0 by 0 until a web map gives one.
struct ExportOptions {
  int width = 0;
  int height = 0;
  double dpi = 96;
};

// What a layout shows of the web map. Texts that a layout's elements name ("authorText" and the web map's own
// custom texts) are in `texts`.
struct LayoutOptions {
  std::optional<Envelope> extent;
  double scale = 0;  // 0 when the web map gives none.
  std::string title;
  std::map<std::string, std::string, std::less<>> texts;
  bool legend = true;
  std::string scale_bar_unit = "METERS";  // "METERS", "KILOMETERS", "FEET" or "MILES".
};

// A web map in the JSON of docs/formats.md, as far as it can be known without reading its layers.
struct WebMap {
  SpatialReference spatial_reference;  // Of the map: that of `mapOptions`, else of its extent.
  std::vector<WebMapLayer> layers;
};

// A layer's URL without its query, its fragment and its final slashes: the resource below which its service answers
// "query", "export" and the like.
std::string ServiceResourceUrl(std::string_view url);

// Adds the features of a feature set, {"spatialReference", "features": [{"attributes", "geometry"}]}, to the layer's,
// whose features' reference becomes the set's when it names one.
HRESULT AddFeatureSet(const JsonValue& set, WebMapLayer& layer);

// What the map's visible layers cover together, in the map's spatial reference: their features and the extents that
// their services describe. None when they cover nothing that is known.
std::optional<Envelope> LayersExtent(const WebMap& map);

// Each reads its own part of a web map. What is missing keeps its default; what is there and wrong is E_INVALIDARG,
// whose reasons `errors` collects.
HRESULT ReadExportOptions(const JsonObject& web_map, ExportOptions& options, std::vector<std::string>& errors);
HRESULT ReadLayoutOptions(const JsonObject& web_map, LayoutOptions& options, std::vector<std::string>& errors);
// The layers and the map's spatial reference. A layer that cannot be read is left out, and `errors` names it.
void ReadWebMapLayers(const JsonObject& web_map, WebMap& map, std::vector<std::string>& errors);

}  // namespace zandrel
