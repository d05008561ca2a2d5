/*
 * Converts spatial references, envelopes and geometries to JSON objects and back. Writing picks a
 * form by geometry type and flattens the parts of a shape into one array; reading goes by which
 * members are present, since the object names no type. A geometry other than an envelope is built
 * as an OGR shape first, and Geometry::Adopt takes it over once reading has succeeded, so a failed
 * read leaves the caller's geometry as it was. Points carry height and measure as members of their
 * own, while hasZ and hasM give the meaning of the extra numbers in lists of vertices.
 */
#include "platform/geometry/geometry_json.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using Shape = std::unique_ptr<OGRGeometry>;

// Stands for a measure that is missing or not a number; NumberOrNull writes it back as null, so
// such a vertex survives a round trip.
constexpr double kNoMeasure = std::numeric_limits<double>::quiet_NaN();

// Searched in both directions: GeometryTypeToString finds a name by type and ParseGeometryType a
// type by name, so a new type needs one row here.
constexpr std::pair<GeometryType, std::string_view> kTypeNames[] = {
    {GeometryType::kNull, "kelmGeometryNull"},
    {GeometryType::kPoint, "kelmGeometryPoint"},
    {GeometryType::kMultipoint, "kelmGeometryMultipoint"},
    {GeometryType::kPolyline, "kelmGeometryPolyline"},
    {GeometryType::kPolygon, "kelmGeometryPolygon"},
    {GeometryType::kEnvelope, "kelmGeometryEnvelope"},
};

JsonValue NumberOrNull(double value) { return std::isfinite(value) ? JsonValue(value) : JsonValue(); }

void AddReference(JsonObject& json, const SpatialReference& reference) {
  if (!reference.IsUnknown()) json.Set("spatialReference", ToJson(reference));
}

// A missing member is read as an empty object, which FromJson turns into the unknown reference
// rather than an error.
HRESULT ReadReference(const JsonObject& json, SpatialReference& reference) {
  std::optional<JsonObject> member;
  RETURN_IF_FAILED(json.Read("spatialReference", member));
  return FromJson(member.value_or(JsonObject()), reference);
}

// An empty point or envelope has null, or "NaN", for its first coordinate.
bool IsMarkedEmpty(const JsonObject& json, std::string_view name) {
  return json.Has(name) && (json[name].IsNull() || (json[name].IsString() && json[name].Text() == "NaN"));
}

JsonArray WriteVertex(const OGRPoint& point) {
  JsonArray vertex{point.getX(), point.getY()};
  if (point.Is3D()) vertex.Add(point.getZ());
  if (point.IsMeasured()) vertex.Add(NumberOrNull(point.getM()));
  return vertex;
}

JsonArray WritePath(const OGRSimpleCurve& path, bool reversed) {
  JsonArray vertices;
  const int count = path.getNumPoints();
  for (int i = 0; i < count; ++i) {
    OGRPoint point;
    path.getPoint(reversed ? count - 1 - i : i, &point);
    vertices.Add(WriteVertex(point));
  }
  return vertices;
}

// Adds the vertices, paths or rings of a shape. Outer rings run clockwise, and holes against the clock.
void WriteParts(const OGRGeometry& shape, JsonArray& parts) {
  // An empty part adds nothing, so an empty shape is written as an empty array.
  if (shape.IsEmpty()) return;
  switch (wkbFlatten(shape.getGeometryType())) {
    case wkbPoint:
      return parts.Add(WriteVertex(*shape.toPoint()));
    case wkbLineString:
      return parts.Add(WritePath(*shape.toLineString(), false));
    case wkbPolygon:
      for (const OGRLinearRing* ring : *shape.toPolygon()) {
        const bool outer = ring == shape.toPolygon()->getExteriorRing();
        // Reverses a ring whose direction does not suit its role. An outer ring against the clock
        // gives false != true and is reversed; a clockwise hole gives true != false and is
        // reversed too; the other two combinations stay.
        parts.Add(WritePath(*ring, (ring->isClockwise() != 0) != outer));
      }
      return;
    default:
      // Multipart shapes recurse into the same array, so the rings of several polygons end up in
      // one flat list, with no mark of which polygon they belong to.
      for (const OGRGeometry* part : *shape.toGeometryCollection()) WriteParts(*part, parts);
  }
}

JsonObject WritePoint(const OGRPoint& point) {
  if (point.IsEmpty()) return {{"x", nullptr}, {"y", nullptr}};
  JsonObject json{{"x", point.getX()}, {"y", point.getY()}};
  if (point.Is3D()) json.Set("z", point.getZ());
  if (point.IsMeasured()) json.Set("m", NumberOrNull(point.getM()));
  return json;
}

JsonObject WriteMultipart(const Geometry& geometry, std::string_view member) {
  JsonObject json;
  if (geometry.HasZ()) json.Set("hasZ", true);
  if (geometry.HasM()) json.Set("hasM", true);
  JsonArray parts;
  WriteParts(*geometry.Native(), parts);
  json.Set(member, parts);
  return json;
}

HRESULT ReadPoint(const JsonObject& json, Shape& shape) {
  shape = std::make_unique<OGRPoint>();
  if (IsMarkedEmpty(json, "x")) return S_OK;
  Point position;
  RETURN_IF_FAILED(json.Require("x", position.x));
  RETURN_IF_FAILED(json.Require("y", position.y));
  OGRPoint& point = *shape->toPoint();
  point = OGRPoint(position.x, position.y);
  // A height that is no number leaves the point without one, but a measure that is present without
  // a number still makes the point measured, with NaN as its value.
  if (const auto z = json["z"].AsDouble()) point.setZ(*z);
  if (json.Has("m")) point.setM(json["m"].AsDouble().value_or(kNoMeasure));
  return S_OK;
}

// Reads the lists of vertices of one shape, which says once whether they have heights and measures.
class VertexReader {
 public:
  explicit VertexReader(const JsonObject& json)
      : has_z_(json["hasZ"].AsBool().value_or(false)), has_m_(json["hasM"].AsBool().value_or(false)) {}

  HRESULT ReadPoints(const JsonArray& vertices, Shape& shape) const {
    auto points = std::make_unique<OGRMultiPoint>();
    for (const JsonValue& vertex : vertices) {
      OGRPoint point;
      RETURN_IF_FAILED(ReadVertex(vertex, point));
      points->addGeometry(&point);
    }
    shape = std::move(points);
    return S_OK;
  }

  HRESULT ReadPaths(const JsonArray& paths, Shape& shape) const {
    auto lines = std::make_unique<OGRMultiLineString>();
    for (const JsonValue& path : paths) {
      OGRLineString line;
      RETURN_IF_FAILED(ReadPath(path, line));
      if (!line.IsEmpty()) lines->addGeometry(&line);
    }
    // A single line is stored as a plain line string, and none or several as a multi line string.
    // The clone is needed because the collection still owns its member and deletes it when the
    // method ends.
    shape.reset(lines->getNumGeometries() == 1 ? lines->getGeometryRef(0)->clone()
                                               : static_cast<OGRGeometry*>(lines.release()));
    return S_OK;
  }

  // Holes are told by where they lie, because clients often get the direction of rings wrong.
  HRESULT ReadRings(const JsonArray& rings, Shape& shape) const {
    std::vector<Shape> polygons;
    for (const JsonValue& path : rings) {
      OGRLinearRing ring;
      RETURN_IF_FAILED(ReadPath(path, ring));
      if (ring.IsEmpty()) continue;
      ring.closeRings();
      // Closing has already repeated the first vertex where needed, so a triangle counts 4 points;
      // two vertices make 3 and are refused.
      if (ring.getNumPoints() < 4) return Fail(E_INVALIDARG, "A ring needs at least three vertices.");
      polygons.push_back(std::make_unique<OGRPolygon>());
      polygons.back()->toPolygon()->addRing(&ring);
    }
    // organizePolygons takes ownership of the polygons passed to it, so the smart pointers must
    // let go first. Space is reserved beforehand so that push_back cannot throw with a released
    // polygon in hand.
    std::vector<OGRGeometry*> released;
    released.reserve(polygons.size());
    for (Shape& polygon : polygons) released.push_back(polygon.release());
    // Sorts the one-ring polygons by containment into outer rings and holes; without rings the
    // shape is an empty polygon.
    shape.reset(released.empty() ? new OGRPolygon
                                 : OGRGeometryFactory::organizePolygons(released.data(),
                                                                        static_cast<int>(released.size()), nullptr));
    return S_OK;
  }

 private:
  HRESULT ReadVertex(const JsonValue& json, OGRPoint& point) const {
    const JsonArray numbers = json.Elements();
    const auto x = numbers[0].AsDouble();
    const auto y = numbers[1].AsDouble();
    if (!x || !y) return Fail(E_INVALIDARG, "A vertex must be a list of at least two numbers.");
    point = OGRPoint(*x, *y);
    if (has_z_) point.setZ(numbers[2].AsDouble().value_or(0));
    // With both flags [10, 20, 5, 7] gives height 5 and measure 7; with hasM alone [10, 20, 7]
    // gives measure 7.
    if (has_m_) point.setM(numbers[has_z_ ? 3 : 2].AsDouble().value_or(kNoMeasure));
    return S_OK;
  }

  HRESULT ReadPath(const JsonValue& json, OGRSimpleCurve& path) const {
    if (!json.AsArray()) return Fail(E_INVALIDARG, "A path or ring must be a list of vertices.");
    for (const JsonValue& vertex : json.Elements()) {
      OGRPoint point;
      RETURN_IF_FAILED(ReadVertex(vertex, point));
      path.addPoint(&point);
    }
    return S_OK;
  }

  bool has_z_;
  bool has_m_;
};

// The first match decides the type, so an object with x is a point even if it also has rings.
HRESULT ReadShape(const JsonObject& json, Shape& shape) {
  if (json.Has("x")) return ReadPoint(json, shape);
  const VertexReader reader(json);
  if (const auto points = json["points"].AsArray()) return reader.ReadPoints(*points, shape);
  if (const auto paths = json["paths"].AsArray()) return reader.ReadPaths(*paths, shape);
  if (const auto rings = json["rings"].AsArray()) return reader.ReadRings(*rings, shape);
  return Fail(E_INVALIDARG, "The JSON object is not a point, multipoint, polyline, polygon or envelope.");
}

}  // namespace

JsonObject ToJson(const SpatialReference& reference) {
  if (reference.IsUnknown()) return {};
  if (reference.Wkid() == 0) return {{"wkt", reference.ToWkt()}};
  return {{"wkid", reference.Wkid()}, {"latestWkid", reference.LatestWkid()}};
}

// Tries wkid, then latestWkid, then wkt. A later member is used only when wkid is absent or
// refused, and latestWkid is final: if it is refused, wkt is not tried.
HRESULT FromJson(const JsonObject& json, SpatialReference& reference) {
  std::optional<int> wkid;
  std::optional<int> latest_wkid;
  std::optional<std::string> wkt;
  RETURN_IF_FAILED(json.Read("wkid", wkid));
  RETURN_IF_FAILED(json.Read("latestWkid", latest_wkid));
  RETURN_IF_FAILED(json.Read("wkt", wkt));

  if (wkid) {
    const HRESULT hr = SpatialReference::FromWkid(*wkid, reference);
    if (SUCCEEDED(hr) || (!latest_wkid && !wkt)) return hr;
  }
  if (latest_wkid) return SpatialReference::FromWkid(*latest_wkid, reference);
  if (wkt) return SpatialReference::FromWkt(*wkt, reference);
  // An object with other members only is an error, but an empty one, or one whose wkid or wkt
  // holds no value, means the unknown reference.
  if (!json.IsEmpty() && !json.Has("wkid") && !json.Has("wkt")) {
    return Fail(E_INVALIDARG, "A spatial reference needs a 'wkid' or a 'wkt'.");
  }
  reference = {};
  return S_OK;
}

JsonObject ToJson(const Envelope& envelope) {
  // An empty envelope is replaced by a default one, so that leftover coordinates are not written;
  // its reference is still added below.
  const Envelope written = envelope.IsEmpty() ? Envelope{} : envelope;
  JsonObject json{{"xmin", NumberOrNull(written.xmin)},
                  {"ymin", NumberOrNull(written.ymin)},
                  {"xmax", NumberOrNull(written.xmax)},
                  {"ymax", NumberOrNull(written.ymax)}};
  AddReference(json, envelope.spatial_reference);
  return json;
}

HRESULT FromJson(const JsonObject& json, Envelope& envelope) {
  // Collected in a local, so a failure part way leaves the caller's envelope unchanged.
  Envelope read;
  if (!IsMarkedEmpty(json, "xmin")) {
    RETURN_IF_FAILED(json.Require("xmin", read.xmin));
    RETURN_IF_FAILED(json.Require("ymin", read.ymin));
    RETURN_IF_FAILED(json.Require("xmax", read.xmax));
    RETURN_IF_FAILED(json.Require("ymax", read.ymax));
  }
  RETURN_IF_FAILED(ReadReference(json, read.spatial_reference));
  envelope = read;
  return S_OK;
}

JsonObject ToJson(const Geometry& geometry, WithReference with_reference) {
  JsonObject json;
  switch (geometry.Type()) {
    case GeometryType::kNull:
      return json;
    case GeometryType::kPoint:
      json = WritePoint(*geometry.Native()->toPoint());
      break;
    case GeometryType::kMultipoint:
      json = WriteMultipart(geometry, "points");
      break;
    case GeometryType::kPolyline:
      json = WriteMultipart(geometry, "paths");
      break;
    case GeometryType::kPolygon:
      json = WriteMultipart(geometry, "rings");
      break;
    case GeometryType::kEnvelope:
      // Extent carries the geometry's reference, so it is removed first; otherwise ToJson of the
      // envelope would write it even for WithReference::kNo.
      json = ToJson(geometry.WithSpatialReference({}).Extent());
      break;
  }
  if (with_reference == WithReference::kYes) AddReference(json, geometry.GetSpatialReference());
  return json;
}

HRESULT FromJson(const JsonObject& json, Geometry& geometry) {
  if (json.Has("xmin")) {
    Envelope envelope;
    RETURN_IF_FAILED(FromJson(json, envelope));
    geometry = Geometry::FromEnvelope(envelope);
    return S_OK;
  }
  SpatialReference reference;
  RETURN_IF_FAILED(ReadReference(json, reference));
  Shape shape;
  RETURN_IF_FAILED(ReadShape(json, shape));
  geometry = Geometry::Adopt(shape.release(), reference);
  return S_OK;
}

std::string GeometryTypeToString(GeometryType type) {
  for (const auto& [known, name] : kTypeNames) {
    if (known == type) return std::string(name);
  }
  return {};
}

std::optional<GeometryType> ParseGeometryType(std::string_view name) {
  for (const auto& [type, known] : kTypeNames) {
    if (EqualsNoCase(known, name)) return type;
  }
  return std::nullopt;
}

}  // namespace zandrel
