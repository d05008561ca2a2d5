#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"

namespace zandrel::MapServiceHelpers {

// In place.
HRESULT ProjectToWGS84(Geometry& geometry);

// Appends each layer or table of `source` to `target` as a resource: {"name": its ID, "contents": itself}.
void ConvertToAggregatedElements(const JsonArray& source, JsonArray& target);

// The document "mapserver.json", made of a service's REST resources: the root, "layers" and "legend". It holds
// `service` and `storage_info` themselves, not copies.
JsonObject AggregateServiceResources(const JsonObject& service, const std::optional<JsonObject>& layers,
                                     const std::optional<JsonObject>& legend,
                                     const std::optional<JsonObject>& storage_info);

// Completes `root` as the "root.json" of a tile package that holds the levels `min_level` to `max_level` of a cached
// service. Members that `root` already has stay.
HRESULT QueryJSONRoot(std::string_view name, const JsonObject& service, const std::optional<JsonObject>& legend,
                      const JsonObject& storage_info, int min_level, int max_level, JsonObject& root);

// `prefix` and the 32 hexadecimal digits of a new GUID.
std::string GenerateGUIDFileName(std::string_view prefix);

}  // namespace zandrel::MapServiceHelpers
