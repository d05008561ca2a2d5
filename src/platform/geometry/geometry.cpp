/*
 * Builds, measures, compares and combines shapes held as OGR geometries. New shapes come in
 * through Adopt, which reduces them to points, lines and polygons, single or multi-part, and
 * derives the type, so the other methods need handle only those. Intersection, Difference and
 * Union first mend polygons with Simplify, then run the GDAL operation, keep the parts of one
 * dimension and adopt the outcome. Coordinates are never projected, so operands have to share one
 * system. GDAL's failures show as a null result, a negative distance or its last error, and are
 * turned into an HRESULT.
 */
#include "platform/geometry/geometry.h"

#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geometry/gdal_support.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

using Shape = std::unique_ptr<OGRGeometry>;

OGRwkbGeometryType FlatType(const OGRGeometry& shape) { return wkbFlatten(shape.getGeometryType()); }

OGRGeometryH Handle(const OGRGeometry* shape) { return OGRGeometry::ToHandle(const_cast<OGRGeometry*>(shape)); }

// Recurses because collections can hold collections, and multi-part shapes count as collections
// too. Empty parts are dropped. `addGeometry` stores a copy, so `shape` stays with its owner.
void CollectParts(const OGRGeometry& shape, int dimension, OGRGeometryCollection& parts) {
  if (OGR_GT_IsSubClassOf(FlatType(shape), wkbGeometryCollection)) {
    for (const OGRGeometry* part : *shape.toGeometryCollection()) CollectParts(*part, dimension, parts);
  } else if (shape.getDimension() == dimension && !shape.IsEmpty()) {
    parts.addGeometry(&shape);
  }
}

// The points, the lines or the polygons of a shape, as one shape.
OGRGeometry* PartsOfDimension(const OGRGeometry& shape, int dimension) {
  constexpr OGRwkbGeometryType kCollections[] = {wkbMultiPoint, wkbMultiLineString, wkbMultiPolygon};
  Shape result(OGRGeometryFactory::createGeometry(kCollections[dimension]));
  OGRGeometryCollection& parts = *result->toGeometryCollection();
  CollectParts(shape, dimension, parts);
  // A single line or polygon is unwrapped, but points stay a multipoint even when only one is
  // left. With no parts at all the result is an empty multi-part shape of that dimension. The
  // caller owns it.
  return dimension > 0 && parts.getNumGeometries() == 1 ? parts.getGeometryRef(0)->clone() : result.release();
}

// Brings curves, surfaces and mixed collections down to the kinds of shape that we have.
OGRGeometry* ToPlainShape(OGRGeometry* shape) {
  // Takes ownership of `shape` and hands it on to the caller. The test relies on the six plain
  // kinds having consecutive values, from wkbPoint to wkbMultiPolygon.
  if (FlatType(*shape) >= wkbPoint && FlatType(*shape) <= wkbMultiPolygon) return shape;
  Shape owned(shape);
  if (owned->hasCurveGeometry()) owned.reset(owned->getLinearGeometry());
  // Surfaces made of patches have to become polygons first, since CollectParts looks inside
  // collections only.
  if (owned->getDimension() == 2) owned.reset(OGRGeometryFactory::forceToMultiPolygon(owned.release()));
  // In a mixed collection the highest dimension wins: of a polygon and a line, the polygon is
  // kept.
  return PartsOfDimension(*owned, std::min(owned->getDimension(), 2));
}

// Relies on ToPlainShape having run: what is neither point nor line here is a polygon or
// multipolygon. kEnvelope is never returned; FromEnvelope sets it.
GeometryType TypeOf(const OGRGeometry& shape) {
  if (FlatType(shape) == wkbPoint) return GeometryType::kPoint;
  switch (FlatType(shape)) {
    case wkbMultiPoint:
      return GeometryType::kMultipoint;
    case wkbLineString:
    case wkbMultiLineString:
      return GeometryType::kPolyline;
    default:
      return GeometryType::kPolygon;
  }
}

int DimensionOf(GeometryType type) {
  return type == GeometryType::kPoint || type == GeometryType::kMultipoint ? 0
         : type == GeometryType::kPolyline                                 ? 1
                                                                           : 2;
}

using Relation = OGRBoolean (OGRGeometry::*)(const OGRGeometry*) const;

// `when_apart` is the answer for shapes whose extents do not meet, empty ones among them.
HRESULT Relate(const Geometry& a, Relation relation, const Geometry& b, bool when_apart, bool& result) {
  result = when_apart;
  // Settles pairs that lie apart without a geometric test, and keeps empty shapes, which may have
  // no OGR object, from the call below.
  if (!a.Extent().Intersects(b.Extent())) return S_OK;
  // The relation answers only true or false, so a failure shows only in GDAL's last error.
  // Clearing that first keeps an earlier error from being taken for this one.
  CPLErrorReset();
  result = (a.Native()->*relation)(b.Native()) != 0;
  return CPLGetLastErrorType() == CE_Failure ? FailFromGdal("Cannot compare the shapes") : S_OK;
}

}  // namespace

// Takes ownership of `shape`, even where a plainer one replaces it. A null shape gives a geometry
// with a reference but no OGR object, which IsEmpty counts as empty.
Geometry Geometry::Adopt(OGRGeometry* shape, SpatialReference reference) {
  Geometry geometry;
  geometry.reference_ = std::move(reference);
  if (!shape) return geometry;
  // The reference is kept in `reference_` alone, so the OGR object carries none that could
  // disagree with it.
  shape->assignSpatialReference(nullptr);
  geometry.shape_.reset(ToPlainShape(shape));
  geometry.type_ = TypeOf(*geometry.shape_);
  return geometry;
}

Geometry Geometry::FromPoint(Point point, SpatialReference reference) {
  return Adopt(new OGRPoint(point.x, point.y), std::move(reference));
}

Geometry Geometry::FromEnvelope(const Envelope& envelope) {
  const auto& [xmin, ymin, xmax, ymax, reference] = envelope;
  std::vector<Point> corners;
  // Clockwise from the lower left, with the first corner repeated to close the ring. An empty
  // envelope leaves the list empty and gives an empty polygon.
  if (!envelope.IsEmpty()) corners = {{xmin, ymin}, {xmin, ymax}, {xmax, ymax}, {xmax, ymin}, {xmin, ymin}};
  Geometry geometry = FromRing(corners, reference);
  // Has to follow FromRing, where Adopt has just derived kPolygon.
  geometry.type_ = GeometryType::kEnvelope;
  return geometry;
}

Geometry Geometry::FromRing(const std::vector<Point>& ring, SpatialReference reference) {
  auto polygon = std::make_unique<OGRPolygon>();
  if (!ring.empty()) {
    OGRLinearRing outline;
    for (const Point& point : ring) outline.addPoint(point.x, point.y);
    // Repeats the first point where the ring is open, so callers may pass it open or closed.
    // `addRing` then copies the outline, which is a local.
    outline.closeRings();
    polygon->addRing(&outline);
  }
  return Adopt(polygon.release(), std::move(reference));
}

HRESULT Geometry::FromWkt(std::string_view wkt, SpatialReference reference, Geometry& geometry) {
  OGRGeometry* shape = nullptr;
  if (OGRGeometryFactory::createFromWkt(std::string(wkt).c_str(), nullptr, &shape) != OGRERR_NONE) {
    return Fail(E_INVALIDARG, "The text does not describe a shape.");
  }
  geometry = Adopt(shape, std::move(reference));
  return S_OK;
}

HRESULT Geometry::FromWkb(std::string_view wkb, SpatialReference reference, Geometry& geometry) {
  OGRGeometry* shape = nullptr;
  // The size bounds how far the parser reads. On failure `geometry` keeps its former value.
  if (wkb.empty() || OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &shape, wkb.size()) != OGRERR_NONE) {
    return Fail(E_INVALIDARG, "The bytes do not describe a shape.");
  }
  geometry = Adopt(shape, std::move(reference));
  return S_OK;
}

std::string Geometry::ToWkt() const {
  if (!shape_) return {};
  OGRWktOptions options;
  options.variant = wkbVariantIso;
  options.format = OGRWktFormat::G;
  // Seventeen significant digits are enough for a double to read back as the same value; rounding
  // is off so that none are trimmed.
  options.precision = 17;
  options.round = false;
  return shape_->exportToWkt(options);
}

std::string Geometry::ToWkb() const {
  if (!shape_) return {};
  // The buffer gets its full size first, because `exportToWkb` is not told its length. Byte order
  // and variant are fixed, so operator== can compare the bytes.
  std::string wkb(shape_->WkbSize(), '\0');
  shape_->exportToWkb(wkbNDR, reinterpret_cast<unsigned char*>(wkb.data()), wkbVariantIso);
  return wkb;
}

bool Geometry::IsEmpty() const { return !shape_ || shape_->IsEmpty(); }
bool Geometry::HasZ() const { return shape_ && shape_->Is3D(); }
bool Geometry::HasM() const { return shape_ && shape_->IsMeasured(); }

Envelope Geometry::Extent() const {
  if (IsEmpty()) return {.spatial_reference = reference_};
  OGREnvelope bounds;
  shape_->getEnvelope(&bounds);
  return {bounds.MinX, bounds.MinY, bounds.MaxX, bounds.MaxY, reference_};
}

double Geometry::Area() const { return !IsEmpty() && DimensionOf(type_) == 2 ? OGR_G_Area(Handle(Native())) : 0; }

double Geometry::Length() const {
  if (IsEmpty() || DimensionOf(type_) == 0) return 0;
  // Rings become lines, so a polygon's length is its perimeter, holes included: a 4 by 4 square
  // with a 1 by 1 hole gives 16 + 4 = 20. The conversion consumes its argument, hence the clone.
  const Shape lines(OGRGeometryFactory::forceToMultiLineString(shape_->clone()));
  return OGR_G_Length(Handle(lines.get()));
}

// Only relabels the copy; its coordinates stay as they are.
Geometry Geometry::WithSpatialReference(SpatialReference reference) const {
  Geometry geometry = *this;
  geometry.reference_ = std::move(reference);
  return geometry;
}

HRESULT Geometry::Disjoint(const Geometry& other, bool& result) const {
  return Relate(*this, &OGRGeometry::Disjoint, other, true, result);
}

HRESULT Geometry::Touches(const Geometry& other, bool& result) const {
  return Relate(*this, &OGRGeometry::Touches, other, false, result);
}

HRESULT Geometry::Contains(const Geometry& other, bool& result) const {
  return Relate(*this, &OGRGeometry::Contains, other, false, result);
}

HRESULT Geometry::Within(const Geometry& other, bool& result) const { return other.Contains(*this, result); }

HRESULT Geometry::Clip(const Envelope& envelope, Geometry& result) const {
  // Past this test the shape is not empty and is not wholly inside the window, which the point
  // case below relies on.
  if (IsEmpty() || envelope.Contains(Extent())) {
    result = *this;
    return S_OK;
  }
  if (type_ == GeometryType::kEnvelope) {
    // An envelope stays an envelope. Sharing just an edge or corner leaves no width or height, and
    // no overlap gives NaN, which is not above 0 either; both end as an empty envelope.
    const Envelope common = Extent().Intersection(envelope);
    result =
        FromEnvelope(common.Width() > 0 && common.Height() > 0 ? common : Envelope{.spatial_reference = reference_});
    return S_OK;
  }
  if (type_ == GeometryType::kPoint) {
    result = Adopt(new OGRPoint, reference_);
    return S_OK;
  }

  // Stays an empty collection when the extents do not meet, and so ends as an empty shape of this
  // type's dimension.
  Shape clipped = std::make_unique<OGRGeometryCollection>();
  if (envelope.Intersects(Extent())) {
    const Geometry window = FromEnvelope(envelope);
    clipped.reset(shape_->Intersection(window.Native()));
    // A polygon that crosses itself can make the intersection fail, so mending is tried only then.
    // Simplify returns lines unchanged.
    if (!clipped) {
      Geometry mended;
      RETURN_IF_FAILED(Simplify(mended));
      clipped.reset(mended.Native()->Intersection(window.Native()));
    }
    if (!clipped) return FailFromGdal("Cannot clip the shape");
  }
  result = Adopt(PartsOfDimension(*clipped, DimensionOf(type_)), reference_);
  return S_OK;
}

HRESULT Geometry::Simplify(Geometry& result) const {
  if (IsEmpty() || type_ != GeometryType::kPolygon || shape_->IsValid()) {
    result = *this;
    return S_OK;
  }
  // By structure, parts that overlap are merged; otherwise their overlap would become a hole.
  const char* const options[] = {"METHOD=STRUCTURE", nullptr};
  const Shape mended(shape_->MakeValid(options));
  if (!mended) return FailFromGdal("Cannot mend the shape");
  // Keeps areas only, so the outcome is a polygon again, possibly an empty one.
  result = Adopt(PartsOfDimension(*mended, 2), reference_);
  return S_OK;
}

HRESULT Geometry::Generalize(double max_offset, Geometry& result) const {
  if (IsEmpty() || max_offset <= 0 || type_ == GeometryType::kPoint || type_ == GeometryType::kMultipoint) {
    result = *this;
    return S_OK;
  }
  // The offset is in units of the coordinates. An envelope that gets this far comes back as a
  // polygon, since Adopt derives the type anew.
  OGRGeometry* generalized = shape_->SimplifyPreserveTopology(max_offset);
  if (!generalized) return FailFromGdal("Cannot generalize the shape");
  result = Adopt(generalized, reference_);
  return S_OK;
}

namespace {

// Rounds the coordinates that pass through it, in place.
class Rounding final : public OGRCoordinateTransformation {
 public:
  explicit Rounding(int digits) : scale_(std::pow(10.0, digits)) {}
  OGRSpatialReference* GetSourceCS() override { return nullptr; }
  OGRSpatialReference* GetTargetCS() override { return nullptr; }
  int Transform(int count, double* x, double* y, double* z, double* /*t*/, int* success) override {
    for (int i = 0; i < count; ++i) {
      x[i] = Round(x[i]);
      y[i] = Round(y[i]);
      if (z) z[i] = Round(z[i]);
      if (success) success[i] = TRUE;
    }
    return TRUE;
  }
  OGRCoordinateTransformation* Clone() const override { return new Rounding(*this); }
  OGRCoordinateTransformation* GetInverse() const override { return nullptr; }

 private:
  // At 2 digits the scale is 100: 1.2345 becomes 123.45, then 123, then 1.23. Halves round away
  // from zero, and NaN and infinity pass through.
  double Round(double value) const { return std::isfinite(value) ? std::round(value * scale_) / scale_ : value; }
  double scale_;
};

}  // namespace

Geometry Geometry::RoundCoordinates(int digits) const {
  if (IsEmpty() || digits < 0) return *this;
  // Works on a clone, because the transformation rewrites vertices in place and a failure has to
  // return the shape as it was.
  Shape rounded(shape_->clone());
  Rounding rounding(digits);
  if (rounded->transform(&rounding) != OGRERR_NONE) return *this;
  return Adopt(rounded.release(), reference_);
}

HRESULT Geometry::Union(const std::vector<Geometry>& shapes, Geometry& result) {
  // The first shape's reference stands for the whole list; the others are not compared with it.
  const SpatialReference reference = shapes.empty() ? SpatialReference() : shapes.front().reference_;
  OGRGeometryCollection all;
  for (const Geometry& shape : shapes) {
    Geometry mended;
    RETURN_IF_FAILED(shape.Simplify(mended));
    if (!mended.IsEmpty()) all.addGeometry(mended.Native());
  }
  if (all.IsEmpty()) {
    result = FromRing({}, reference);
    return S_OK;
  }

  // Only the highest dimension among the inputs survives: polygons listed with lines give the
  // union of the polygons alone.
  Shape parts(PartsOfDimension(all, all.getDimension()));
  if (FlatType(*parts) == wkbMultiPolygon) {
    parts.reset(parts->UnionCascaded());
  } else if (FlatType(*parts) != wkbPolygon) {
    // Uniting lines or points with themselves splits lines where they cross and removes
    // duplicates. A single polygon skips both branches, as it was mended above.
    parts.reset(parts->Union(parts.get()));
  }
  if (!parts) return FailFromGdal("Cannot unite the shapes");
  result = Adopt(parts.release(), reference);
  return S_OK;
}

namespace {

// A vertex transformation over every coordinate of a shape, in place.
class VertexMove final : public OGRCoordinateTransformation {
 public:
  VertexMove(Point from, Point to, double tolerance) : from_(from), to_(to), tolerance_(tolerance) {}
  OGRSpatialReference* GetSourceCS() override { return nullptr; }
  OGRSpatialReference* GetTargetCS() override { return nullptr; }
  int Transform(int count, double* x, double* y, double* /*z*/, double* /*t*/, int* success) override {
    for (int i = 0; i < count; ++i) {
      // Moves every vertex within reach, not just the first. The closing point of a ring equals
      // its start, so both move and the ring stays closed. With tolerance 0.1 around (0, 0), the
      // vertex (0.05, 0) lands exactly on `to_`; its Z is kept.
      if (Coincide({x[i], y[i]}, from_, tolerance_)) {
        x[i] = to_.x;
        y[i] = to_.y;
      }
      if (success) success[i] = TRUE;
    }
    return TRUE;
  }
  OGRCoordinateTransformation* Clone() const override { return new VertexMove(*this); }
  OGRCoordinateTransformation* GetInverse() const override { return nullptr; }

 private:
  Point from_;
  Point to_;
  double tolerance_;
};

// Lists vertices part by part and ring by ring in stored order. Rings keep their closing point, so
// a square yields five points.
void CollectVertices(const OGRGeometry& shape, std::vector<Point>& points) {
  const OGRwkbGeometryType type = FlatType(shape);
  if (type == wkbPoint) {
    const OGRPoint& point = *shape.toPoint();
    if (!point.IsEmpty()) points.push_back({point.getX(), point.getY()});
  } else if (type == wkbLineString || type == wkbLinearRing) {
    for (const OGRPoint& point : *shape.toLineString()) points.push_back({point.getX(), point.getY()});
  } else if (type == wkbPolygon) {
    for (const OGRLinearRing* ring : *shape.toPolygon()) CollectVertices(*ring, points);
  } else if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
    for (const OGRGeometry* part : *shape.toGeometryCollection()) CollectVertices(*part, points);
  }
}

// The returned line still belongs to `shape`. Of a multi-part line only the first part counts, so
// EndPoints and PointAlong ignore the others.
const OGRLineString* FirstLine(const OGRGeometry* shape) {
  if (!shape || shape->IsEmpty()) return nullptr;
  if (FlatType(*shape) == wkbLineString) return shape->toLineString();
  if (FlatType(*shape) == wkbMultiLineString) return shape->toMultiLineString()->getGeometryRef(0);
  return nullptr;
}

}  // namespace

// The limit itself counts: (0, 0) and (3, 4) are 5 apart and coincide at tolerance 5.
bool Coincide(Point a, Point b, double tolerance) { return std::hypot(a.x - b.x, a.y - b.y) <= tolerance; }

HRESULT Geometry::Intersection(const Geometry& other, Geometry& result) const {
  // An empty operand gives an empty shape. If this one is empty, points and lines come back as
  // they are, and a polygon or envelope as an empty polygon. If only `other` is empty, the last
  // step builds an empty shape of this one's kind.
  if (IsEmpty() || other.IsEmpty()) {
    result = type_ == GeometryType::kPolygon || type_ == GeometryType::kEnvelope ? FromRing({}, reference_) : *this;
    if (!other.IsEmpty() || IsEmpty()) return S_OK;
    result = Adopt(OGRGeometryFactory::createGeometry(FlatType(*shape_)), reference_);
    return S_OK;
  }
  Geometry mine, theirs;
  RETURN_IF_FAILED(Simplify(mine));
  RETURN_IF_FAILED(other.Simplify(theirs));
  const Shape common(mine.Native()->Intersection(theirs.Native()));
  if (!common) return FailFromGdal("Cannot intersect the shapes");
  // The result keeps this shape's dimension, so the order of operands matters: a line intersected
  // with a polygon gives the stretch inside, a polygon with a line gives an empty polygon. Squares
  // that share only an edge give an empty one too.
  result = Adopt(PartsOfDimension(*common, DimensionOf(type_)), reference_);
  return S_OK;
}

HRESULT Geometry::Difference(const Geometry& other, Geometry& result) const {
  if (IsEmpty() || other.IsEmpty()) {
    result = *this;
    return S_OK;
  }
  Geometry mine, theirs;
  RETURN_IF_FAILED(Simplify(mine));
  RETURN_IF_FAILED(other.Simplify(theirs));
  const Shape rest(mine.Native()->Difference(theirs.Native()));
  if (!rest) return FailFromGdal("Cannot take the difference of the shapes");
  // A shape that `other` covers wholly leaves an empty one of its own dimension.
  result = Adopt(PartsOfDimension(*rest, DimensionOf(type_)), reference_);
  return S_OK;
}

HRESULT Geometry::Polygonize(const std::vector<Geometry>& lines, std::vector<Geometry>& polygons) {
  polygons.clear();
  OGRMultiLineString all;
  SpatialReference reference;
  for (const Geometry& line : lines) {
    // Other types are passed over. The polygons take the reference of the last polyline used.
    if (line.IsEmpty() || line.Type() != GeometryType::kPolyline) continue;
    reference = line.reference_;
    CollectParts(*line.Native(), 1, all);
  }
  if (all.IsEmpty()) return S_OK;
  // The lines are noded first, so that lines that cross or end on one another close their rings.
  // A union with a point that lies on them nodes them; one with nothing would keep them as they are.
  const OGRLineString* first_line = all.getGeometryRef(0);
  // CollectParts adds no empty lines, so the first one has a vertex 0.
  const OGRPoint on_line(first_line->getX(0), first_line->getY(0));
  Shape noded(all.Union(&on_line));
  if (!noded) return FailFromGdal("Cannot node the lines");
  noded.reset(PartsOfDimension(*noded, 1));
  const Shape faces(noded->Polygonize());
  if (!faces) return FailFromGdal("Cannot polygonize the lines");
  for (const OGRGeometry* face : *faces->toGeometryCollection()) {
    // The face belongs to the collection, so a clone is adopted. Four lines laid like a # give the
    // one square in the middle; their loose ends leave no polygon.
    if (FlatType(*face) == wkbPolygon) polygons.push_back(Adopt(face->clone(), reference));
  }
  return S_OK;
}

HRESULT Geometry::PointOnSurface(Point& point) const {
  if (IsEmpty()) return Fail(E_INVALIDARG, "An empty shape has no point on it.");
  const Shape inside(OGRGeometry::FromHandle(OGR_G_PointOnSurface(Handle(Native()))));
  if (!inside || FlatType(*inside) != wkbPoint) return FailFromGdal("Cannot find a point on the shape");
  point = {inside->toPoint()->getX(), inside->toPoint()->getY()};
  return S_OK;
}

HRESULT Geometry::Distance(const Geometry& other, double& distance) const {
  if (IsEmpty() || other.IsEmpty()) return Fail(E_INVALIDARG, "An empty shape has no distance.");
  distance = shape_->Distance(other.Native());
  // OGR reports failure as a negative distance; shapes that touch or overlap are 0 apart.
  if (distance < 0) return FailFromGdal("Cannot measure the distance between the shapes");
  return S_OK;
}

std::vector<Point> Geometry::Vertices() const {
  std::vector<Point> points;
  if (!IsEmpty()) CollectVertices(*shape_, points);
  return points;
}

HRESULT Geometry::EndPoints(Point& first, Point& last) const {
  const OGRLineString* line = FirstLine(shape_.get());
  // A multi-part line can hold an empty first part without being empty itself, so the points are
  // counted too.
  if (!line || line->getNumPoints() == 0) return Fail(E_INVALIDARG, "The shape is no line with end points.");
  first = {line->getX(0), line->getY(0)};
  last = {line->getX(line->getNumPoints() - 1), line->getY(line->getNumPoints() - 1)};
  return S_OK;
}

HRESULT Geometry::PointAlong(double fraction, Point& point) const {
  const OGRLineString* line = FirstLine(shape_.get());
  if (!line) return Fail(E_INVALIDARG, "The shape is no line.");
  OGRPoint along;
  // Fractions outside 0 to 1 stop at the ends. On a line of length 8, 0.25 gives the point 2 along
  // it, interpolated between vertices.
  line->Value(std::clamp(fraction, 0.0, 1.0) * line->get_Length(), &along);
  point = {along.getX(), along.getY()};
  return S_OK;
}

Geometry Geometry::MoveVertices(Point from, Point to, double tolerance) const {
  if (IsEmpty()) return *this;
  Shape moved(shape_->clone());
  VertexMove move(from, to, tolerance);
  if (moved->transform(&move) != OGRERR_NONE) return *this;
  return Adopt(moved.release(), reference_);
}

bool operator==(const Geometry& a, const Geometry& b) {
  // An envelope and a polygon with the same corners are therefore not equal.
  if (a.type_ != b.type_ || a.reference_ != b.reference_) return false;
  if (a.ToWkb() == b.ToWkb()) return true;
  // The JSON form hides what storage formats change: the direction of rings, and one part against a list of one.
  return JsonValue(ToJson(a, WithReference::kNo)) == JsonValue(ToJson(b, WithReference::kNo));
}

}  // namespace zandrel
