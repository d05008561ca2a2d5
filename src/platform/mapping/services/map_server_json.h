#pragma once

#include <string_view>

#include "platform/mapping/services/map_server.h"

// The resources of a map service in the REST interface. They describe the default map, and never say where data is.
namespace zandrel {

// The root resource, as for a service without a cache.
JsonObject ServiceJson(const MapServer& server, std::string_view capabilities);
// "<id>": a layer or a table.
JsonObject LayerJson(const LayerInfo& layer);
// "layers": {"layers", "tables"}.
JsonObject LayersJson(const MapServer& server);
// "legend": {"layers"}, with a small PNG picture of each symbol.
JsonObject LegendJson(const MapServer& server);

// The feature access of a map service: its feature layers, its tables and extents. `current_version` is the release
// that the description is for.
JsonObject FeatureServerJson(const MapServer& server, std::string_view capabilities, double current_version);

// The whole of a cached service in one document, which an exported cache carries as "mapserver.json". `tile_info` and
// `storage_info` are the cache's, in their REST forms.
JsonObject DescribeCachedService(const MapServer& server, std::string_view capabilities, const JsonObject& tile_info,
                                 const JsonObject& storage_info);

}  // namespace zandrel
