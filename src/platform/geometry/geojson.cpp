/*
 * Turns GeoJSON geometry objects into Geometry and named crs objects into SpatialReference. A
 * geometry's type is matched against a fixed table; then an empty one is built directly, while one
 * with positions is written back as text for GDAL to parse. Either way Geometry::Adopt takes over
 * the OGR object. A crs is resolved by its name, as CRS84 or through the EPSG code that ends it.
 */
#include "platform/geometry/geojson.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

struct GeoJsonType {
  std::string_view name;
  OGRwkbGeometryType ogr_type;
};
constexpr GeoJsonType kTypes[] = {{"Point", wkbPoint},           {"MultiPoint", wkbMultiPoint},
                                  {"LineString", wkbLineString}, {"MultiLineString", wkbMultiLineString},
                                  {"Polygon", wkbPolygon},       {"MultiPolygon", wkbMultiPolygon}};

// Whether "coordinates" is an array that holds no position at any depth: [] or [[]], an empty geometry.
bool HoldsNoPosition(const JsonValue& coordinates) {
  const std::optional<JsonArray> elements = coordinates.AsArray();
  if (!elements) return false;
  // An empty array passes because all_of holds over nothing; in [[1, 2]] the number 1 is no array,
  // so the answer is false.
  return std::all_of(elements->begin(), elements->end(), [](const JsonValue& element) {
    return element.GetKind() == JsonValue::Kind::kArray && HoldsNoPosition(element);
  });
}

// The EPSG code at the end of "urn:ogc:def:crs:EPSG::3857", "urn:ogc:def:crs:EPSG:6.6:3857" or "EPSG:3857".
std::optional<int> EpsgCode(std::string_view name) {
  const size_t at = FindNoCase(name, "EPSG:");
  if (at == std::string_view::npos) return std::nullopt;
  // The last colon starts the code, with or without a version before it. There is one, since
  // "EPSG:" was found.
  const size_t colon = name.rfind(':');
  int code = 0;
  const std::string_view digits = name.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The whole tail must be a positive number that fits an int: "3857x", "" and "0" give nothing.
  if (error != std::errc() || end != digits.data() + digits.size() || code <= 0) return std::nullopt;
  return code;
}

}  // namespace

HRESULT FromGeoJson(const JsonObject& geometry, const SpatialReference& reference, Geometry& shape) {
  const std::string type = geometry["type"].Text();
  const auto* known = std::find_if(std::begin(kTypes), std::end(kTypes),
                                   [&](const GeoJsonType& candidate) { return EqualsNoCase(candidate.name, type); });
  if (known == std::end(kTypes)) return Fail(E_INVALIDARG, "A GeoJSON geometry of type '{}' cannot be read.", type);
  // GDAL's reader of one geometry refuses the empty one that its reader of documents takes.
  if (HoldsNoPosition(geometry["coordinates"])) {
    shape = Geometry::Adopt(OGRGeometryFactory::createGeometry(known->ogr_type), reference);
    return S_OK;
  }
  // Writers differ in the case of the type.
  JsonObject named = geometry.Clone();
  // The table's spelling goes into the clone, so the caller's object stays as it was.
  named.Set("type", known->name);
  OGRGeometry* read = OGRGeometryFactory::createFromGeoJson(named.ToString().c_str());
  if (read == nullptr) return Fail(E_INVALIDARG, "The GeoJSON geometry of type {} is not valid.", type);
  shape = Geometry::Adopt(read, reference);
  return S_OK;
}

HRESULT FromGeoJsonCrs(const JsonObject& crs, SpatialReference& reference) {
  const std::string name = crs["properties"]["name"].Text();
  if (!EqualsNoCase(crs["type"].Text(), "name") || name.empty()) {
    return Fail(E_INVALIDARG, "Only a named GeoJSON crs can be read.");
  }
  // Has to come before EpsgCode, which finds nothing in a name such as
  // "urn:ogc:def:crs:OGC:1.3:CRS84".
  if (EndsWithNoCase(name, "CRS84")) return SpatialReference::FromWkid(4326, reference);
  const std::optional<int> code = EpsgCode(name);
  if (!code) return Fail(E_INVALIDARG, "The GeoJSON crs {} is not known.", name);
  return SpatialReference::FromWkid(*code, reference);
}

}  // namespace zandrel
