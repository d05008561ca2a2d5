/*
 * Puts together the JSON documents that go with a cached map service from its REST resources.
 * AggregateServiceResources wraps the root, the layer and table lists and the legend in named
 * sections and works out geographic extents from the root. QueryJSONRoot fills the gaps in the
 * root of a tile package instead, and fails when no tiling scheme is found. Other parts that are
 * missing are left out or become empty objects.
 */
#include "platform/mapping/services/map_service_helpers.h"

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel::MapServiceHelpers {
namespace {

// An extent that is missing, or cannot be projected, is left out.
void AddGeographicExtent(const JsonValue& extent, std::string_view name, JsonObject& info) {
  Geometry geometry;
  if (SUCCEEDED(FromJson(extent.Members(), geometry)) && SUCCEEDED(ProjectToWGS84(geometry))) {
    info.Set(name, ToJson(geometry));
  }
}

JsonObject ResourceInfo(const JsonObject& service, const std::optional<JsonObject>& storage_info) {
  // The conversions below may fail without the caller hearing of it, since a failure just leaves a
  // member out. This object is declared first so that it spans them all.
  const PreservedErrorInfo preserved;
  JsonObject info;
  AddGeographicExtent(service["fullExtent"], "geoFullExtent", info);
  SpatialReference reference;
  if (SUCCEEDED(FromJson(service["spatialReference"].Members(), reference)) && !reference.IsUnknown()) {
    info.Set("spatialReferenceDomain", ToJson(reference.Domain()));
  }
  AddGeographicExtent(service["initialExtent"], "geoInitialExtent", info);
  if (storage_info) info.Set("cacheInfo", JsonObject{{"storageInfo", *storage_info}});
  return info;
}

// Without `layers` an empty object takes the place, so the "resources" of the aggregate have three
// entries in either case.
JsonObject ListResource(const std::optional<JsonObject>& layers, std::string_view name) {
  if (!layers) return {};
  JsonArray resources;
  ConvertToAggregatedElements((*layers)[name].Elements(), resources);
  return {{"name", name}, {"resources", resources}};
}

JsonObject LegendResource(const std::optional<JsonObject>& legend) {
  if (!legend) return {};
  return {{"name", "legend"}, {"contents", JsonObject{{"layers", (*legend)["layers"].Elements()}}}};
}

// Gives an empty value when no level matches, and QueryJSONRoot then leaves the scale out.
JsonValue ScaleOfLevel(const JsonValue& tile_info, int level) {
  for (const JsonValue& lod : tile_info["lods"].Elements()) {
    if (lod["level"].AsInt() == level) return lod["scale"];
  }
  return {};
}

}  // namespace

HRESULT ProjectToWGS84(Geometry& geometry) { return Project(geometry, SpatialReference::Wgs84(), geometry); }

void ConvertToAggregatedElements(const JsonArray& source, JsonArray& target) {
  for (const JsonValue& element : source) target.Add(JsonObject{{"name", element["id"].Text()}, {"contents", element}});
}

JsonObject AggregateServiceResources(const JsonObject& service, const std::optional<JsonObject>& layers,
                                     const std::optional<JsonObject>& legend,
                                     const std::optional<JsonObject>& storage_info) {
  return {
      {"name", "MapServer"},
      {"contents", service},
      {"resourceInfo", ResourceInfo(service, storage_info)},
      {"resources", JsonArray{ListResource(layers, "layers"), ListResource(layers, "tables"), LegendResource(legend)}}};
}

HRESULT QueryJSONRoot(std::string_view name, const JsonObject& service, const std::optional<JsonObject>& legend,
                      const JsonObject& storage_info, int min_level, int max_level, JsonObject& root) {
  // Skips members that `root` already has, so the earlier value wins, and null ones, so that an
  // absent source leaves no null behind. The clone keeps `root` from sharing values with the
  // sources.
  const auto add = [&root](std::string_view member, const JsonValue& value) {
    if (!root.Has(member) && !value.IsNull()) root.Set(member, value.Clone());
  };
  add("name", name);
  add("serviceDescription", service["description"]);
  for (const char* member : {"copyrightText", "spatialReference", "initialExtent", "fullExtent", "tileInfo"}) {
    add(member, service[member]);
  }
  add("storageInfo", storage_info);
  add("tileBundlesPath", "./tile");
  add("minLOD", min_level);
  add("maxLOD", max_level);
  // Read from `root`, not from `service`, because `root` may have come with a tiling scheme of its
  // own; the loop above must therefore run first. For levels 3 to 5, "minScale" is the scale of
  // level 3 and "maxScale" that of level 5.
  add("minScale", ScaleOfLevel(root["tileInfo"], min_level));
  add("maxScale", ScaleOfLevel(root["tileInfo"], max_level));
  if (legend) add("layers", (*legend)["layers"]);
  // The check comes last, so on failure `root` has already been partly filled.
  return root.Has("tileInfo") ? S_OK : Fail(E_INVALIDARG, "The service has no tiling scheme.");
}

std::string GenerateGUIDFileName(std::string_view prefix) {
  // A GUID in braces has 38 characters; without the 2 braces and 4 hyphens 32 remain.
  return std::string(prefix) + ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "");
}

}  // namespace zandrel::MapServiceHelpers
