#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry/envelope.h"

class OGRGeometry;

namespace zandrel {

enum class GeometryType { kNull = 0, kPoint = 1, kMultipoint = 2, kPolyline = 3, kPolygon = 4, kEnvelope = 5 };

// A shape with its spatial reference, or the null shape. Immutable, cheap to copy, and safe to share between threads.
// A polyline or polygon may have several parts. Operations work on raw coordinates, whatever references the operands
// carry, and results keep this one's reference; only `Project` (projection.h) changes coordinates.
// Whether two points coincide within the tolerance (an XY tolerance of a spatial reference).
bool Coincide(Point a, Point b, double tolerance);

class Geometry {
 public:
  Geometry() = default;

  static Geometry FromPoint(Point point, SpatialReference reference = {});
  // Of type kEnvelope, which behaves as the polygon of its corners.
  static Geometry FromEnvelope(const Envelope& envelope);
  // A polygon of one ring, which need not be closed.
  static Geometry FromRing(const std::vector<Point>& ring, SpatialReference reference = {});
  static HRESULT FromWkt(std::string_view wkt, SpatialReference reference, Geometry& geometry);
  static HRESULT FromWkb(std::string_view wkb, SpatialReference reference, Geometry& geometry);
  std::string ToWkt() const;
  std::string ToWkb() const;

  GeometryType Type() const { return type_; }
  bool IsNull() const { return type_ == GeometryType::kNull; }
  bool IsEmpty() const;  // True for the null shape too.
  bool HasZ() const;
  bool HasM() const;
  Envelope Extent() const;
  double Area() const;
  double Length() const;

  const SpatialReference& GetSpatialReference() const { return reference_; }
  // The same coordinates under another label.
  Geometry WithSpatialReference(SpatialReference reference) const;

  // Relations fail when an operand is too malformed to judge.
  HRESULT Disjoint(const Geometry& other, bool& result) const;
  HRESULT Touches(const Geometry& other, bool& result) const;
  HRESULT Contains(const Geometry& other, bool& result) const;
  HRESULT Within(const Geometry& other, bool& result) const;

  // Results have this shape's dimension: a polygon that only touches the envelope is clipped to an empty polygon.
  HRESULT Clip(const Envelope& envelope, Geometry& result) const;
  HRESULT Simplify(Geometry& result) const;  // Mends self-intersections and the order of rings.
  // Fewer vertices, none of the dropped ones further than `max_offset` from what is left; the topology is kept. A
  // point, a multipoint, and an offset of 0 or less keep the shape.
  HRESULT Generalize(double max_offset, Geometry& result) const;
  // Every coordinate rounded to `digits` after the decimal point; a negative count keeps the shape.
  Geometry RoundCoordinates(int digits) const;
  // The union of no shapes is an empty polygon.
  static HRESULT Union(const std::vector<Geometry>& shapes, Geometry& result);
  // Overlay with another shape; the result has this shape's dimension, and may be empty.
  HRESULT Intersection(const Geometry& other, Geometry& result) const;
  HRESULT Difference(const Geometry& other, Geometry& result) const;
  // The polygons that the lines enclose, each line noded where it meets another; lines that close nothing are left.
  static HRESULT Polygonize(const std::vector<Geometry>& lines, std::vector<Geometry>& polygons);
  // A point that lies inside the shape (on it, for a line); E_INVALIDARG for an empty shape.
  HRESULT PointOnSurface(Point& point) const;
  // The shortest distance between the two shapes.
  HRESULT Distance(const Geometry& other, double& distance) const;
  // The vertices of every part, in order.
  std::vector<Point> Vertices() const;
  // The first and the last vertex of a polyline's first part; E_INVALIDARG for another shape or an empty one.
  HRESULT EndPoints(Point& first, Point& last) const;
  // The point at a fraction (0 to 1) of a polyline's length.
  HRESULT PointAlong(double fraction, Point& point) const;
  // Every vertex within `tolerance` of `from` moved to `to`.
  Geometry MoveVertices(Point from, Point to, double tolerance) const;

  // For the platform's layers over GDAL. `Native` is null for the null shape.
  static Geometry Adopt(OGRGeometry* shape, SpatialReference reference);
  const OGRGeometry* Native() const { return shape_.get(); }

  // The same type, coordinates and reference.
  friend bool operator==(const Geometry& a, const Geometry& b);

 private:
  GeometryType type_ = GeometryType::kNull;
  std::shared_ptr<const OGRGeometry> shape_;
  SpatialReference reference_;
};

}  // namespace zandrel
