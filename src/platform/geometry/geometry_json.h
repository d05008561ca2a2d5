#pragma once

#include <optional>

#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"

// The JSON forms of the server's REST interface. Reading anything else is E_INVALIDARG.
namespace zandrel {

// {"wkid", "latestWkid"} or {"wkt"}; the unknown system is an empty object.
JsonObject ToJson(const SpatialReference& reference);
HRESULT FromJson(const JsonObject& json, SpatialReference& reference);

// {"xmin", "ymin", "xmax", "ymax", "spatialReference"}; the coordinates of an empty one are null.
JsonObject ToJson(const Envelope& envelope);
HRESULT FromJson(const JsonObject& json, Envelope& envelope);

// {"x", "y"}, {"points"}, {"paths"}, {"rings"} or an envelope, with "hasZ", "hasM" and "spatialReference".
enum class WithReference { kYes, kNo };
JsonObject ToJson(const Geometry& geometry, WithReference with_reference = WithReference::kYes);
HRESULT FromJson(const JsonObject& json, Geometry& geometry);

// "kelmGeometryPoint" and so on.
std::string GeometryTypeToString(GeometryType type);
std::optional<GeometryType> ParseGeometryType(std::string_view name);

}  // namespace zandrel
