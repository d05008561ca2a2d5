// The parcels, lines and points that the operations of a parcel fabric write, retire and delete.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/parcels/internal/fabric_fields.h"
#include "platform/geodatabase/parcels/internal/fabric_rows.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"

namespace zandrel {
namespace {

using namespace fabric_fields;
using namespace fabric_rows;

}  // namespace

// Writes the polygon first, then the boundary lines and corner points that the fabric does not
// have yet. `object_id` is set as soon as the polygon is in, so it can hold a new ID even when the
// call fails on a line or a point.
HRESULT ParcelFabric::InsertParcel(size_t type, const Geometry& shape, const GUID& record, std::string_view name,
                                   const AttributeOverrides& overrides, int64_t& object_id) {
  Table& table = *polygons_[type];
  Row row = table.NewRow();
  At(row, table, kName) = std::string(name);
  // A zero GUID stands for no record, and the field then stays as NewRow left it.
  if (!IsZero(record)) At(row, table, kCreatedByRecord) = Text(record);
  At(row, table, kIsHistoric) = int64_t{0};
  At(row, table, kComputedArea) = shape.Area();
  row.at(table.ShapeIndex()) = shape;
  // Must come before the loop, which uses the index of each field and the converted values without
  // a test of its own. An override that passes replaces what was set above.
  RETURN_IF_FAILED(CheckOverrides(type, overrides));
  for (const auto& [field, value] : overrides.values) {
    const int index = table.FindField(field);
    if (value.IsNull()) {
      row[index] = {};
    } else if (value.IsString()) {
      row[index] = value.Text();
    } else if (value.IsBoolean()) {
      // Booleans are stored as the integers 0 and 1.
      row[index] = int64_t{*value.AsBool()};
    } else if (value.GetKind() == JsonValue::Kind::kInteger) {
      row[index] = *value.AsInt64();
    } else {
      row[index] = *value.AsDouble();
    }
  }
  RETURN_IF_FAILED(table.InsertRow(row));
  // Read only after InsertRow, since a new row has no ID of its own before that.
  object_id = std::get<int64_t>(row.at(table.ObjectIdIndex()));
  RETURN_IF_FAILED(WriteBoundaryLines(type, shape, record));
  return WriteCornerPoints(shape);
}

// The row stays in the table with its shape. IsHistoric alone is enough to take it out of kActive,
// so a parcel retired without a record is inactive too. Its lines and points are not touched.
HRESULT ParcelFabric::Retire(const Parcel& parcel, const GUID& record) {
  Table& table = *polygons_[parcel.type];
  Row row;
  RETURN_IF_FAILED(table.GetRow(parcel.object_id, row));
  At(row, table, kIsHistoric) = int64_t{1};
  if (!IsZero(record)) At(row, table, kRetiredByRecord) = Text(record);
  return table.UpdateRow(row);
}

// Starts from the stored row, not from parcel.row, so other fields keep their current values.
// Shape and computed area change together; boundary lines and corner points are left to the
// caller, and `parcel` itself keeps the old shape.
HRESULT ParcelFabric::UpdateParcelShape(const Parcel& parcel, const Geometry& shape) {
  Table& table = *polygons_[parcel.type];
  Row row;
  RETURN_IF_FAILED(table.GetRow(parcel.object_id, row));
  row.at(table.ShapeIndex()) = shape;
  At(row, table, kComputedArea) = shape.Area();
  return table.UpdateRow(row);
}

// One line for each edge of the shape's rings that no active line of the type covers yet, with its measured direction
// and distance taken from the shape.
HRESULT ParcelFabric::WriteBoundaryLines(size_t type, const Geometry& shape, const GUID& record) {
  // The active lines are read once, and each new line joins them, so an edge that occurs twice in
  // the shape is written once.
  Table& table = *lines_[type];
  std::vector<Geometry> existing;
  RETURN_IF_FAILED(ForEachRow(table, {.where = kActive}, [&](const Row& row) {
    existing.push_back(ShapeOf(row, table));
    return S_OK;
  }));
  const std::vector<std::vector<Point>> rings = Rings(shape);
  for (const std::vector<Point>& ring : rings) {
    // A ring repeats its first point at the end, so a square has five points and this gives its
    // four edges.
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const Point from = ring[i], to = ring[i + 1];
      // An edge within the tolerance has no useful direction, so it gets no line.
      if (Coincide(from, to, definition_.xy_tolerance)) continue;
      // Only the ends are compared, in either direction. A neighbour's line from (0, 10) to (0, 0)
      // covers the edge from (0, 0) to (0, 10), but a line from (0, 0) to (0, 20) does not, as one
      // end differs.
      const bool covered = std::any_of(existing.begin(), existing.end(), [&](const Geometry& line) {
        Point first, last;
        // A line whose ends cannot be found covers nothing, and does not stop the operation.
        if (FAILED(line.EndPoints(first, last))) return false;
        const double tolerance = definition_.xy_tolerance;
        return (Coincide(first, from, tolerance) && Coincide(last, to, tolerance)) ||
               (Coincide(first, to, tolerance) && Coincide(last, from, tolerance));
      });
      if (covered) continue;
      Geometry line;
      RETURN_IF_FAILED(LineBetween(from, to, shape.GetSpatialReference(), line));
      Row row = table.NewRow();
      if (!IsZero(record)) At(row, table, kCreatedByRecord) = Text(record);
      At(row, table, kIsHistoric) = int64_t{0};
      // From (0, 0) to (3, 4) the direction is about 36.87 degrees and the distance 5.
      At(row, table, kDirection) = Azimuth(from, to);
      At(row, table, kDistance) = std::hypot(to.x - from.x, to.y - from.y);
      row.at(table.ShapeIndex()) = line;
      RETURN_IF_FAILED(table.InsertRow(row));
      existing.push_back(line);
    }
  }
  return S_OK;
}

// Compares each vertex with all points of the fabric, whatever type of parcel they came from, and
// adds the ones that are not there within the tolerance. New points are not fixed.
HRESULT ParcelFabric::WriteCornerPoints(const Geometry& shape) {
  std::vector<Point> known;
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> vertices = ShapeOf(row, *points_).Vertices();
    known.insert(known.end(), vertices.begin(), vertices.end());
    return S_OK;
  }));
  for (const Point& corner : shape.Vertices()) {
    const bool exists = std::any_of(known.begin(), known.end(),
                                    [&](Point point) { return Coincide(point, corner, definition_.xy_tolerance); });
    if (exists) continue;
    Row row = points_->NewRow();
    At(row, *points_, kIsFixed) = int64_t{0};
    row.at(points_->ShapeIndex()) = Geometry::FromPoint(corner, shape.GetSpatialReference());
    RETURN_IF_FAILED(points_->InsertRow(row));
    // The closing vertex of a ring repeats its first, and is found here instead of being written
    // again.
    known.push_back(corner);
  }
  return S_OK;
}

// The active lines of the parcel's type that run along its boundary: both ends are corners of the parcel, and the
// middle of the line lies on its boundary.
HRESULT ParcelFabric::LinesOf(const Parcel& parcel, std::vector<int64_t>& line_ids) {
  line_ids.clear();
  Table& table = *lines_[parcel.type];
  const std::vector<Point> corners = parcel.shape.Vertices();
  const double tolerance = definition_.xy_tolerance;
  auto is_corner = [&](Point point) {
    return std::any_of(corners.begin(), corners.end(),
                       [&](Point corner) { return Coincide(corner, point, tolerance); });
  };
  return ForEachRow(table, {.where = kActive}, [&](const Row& row) {
    const Geometry& line = ShapeOf(row, table);
    Point first, last, middle;
    if (FAILED(line.EndPoints(first, last)) || !is_corner(first) || !is_corner(last)) return S_OK;
    // Ends alone do not tell. In a square from (0, 0) to (10, 10), the diagonal joins two corners,
    // but its middle (5, 5) is inside. A line across the mouth of a U-shaped parcel joins corners
    // too, but its middle is away from the parcel.
    RETURN_IF_FAILED(line.PointAlong(0.5, middle));
    bool inside = false;
    double distance = 0;
    const Geometry point = Geometry::FromPoint(middle, parcel.shape.GetSpatialReference());
    RETURN_IF_FAILED(parcel.shape.Contains(point, inside));
    RETURN_IF_FAILED(parcel.shape.Distance(point, distance));
    // The distance to a polygon is 0 for points inside as well, hence the first test. It counts on
    // Contains being false for a point on the boundary.
    if (!inside && distance <= tolerance) line_ids.push_back(std::get<int64_t>(row.at(table.ObjectIdIndex())));
    return S_OK;
  });
}

// After parcels were deleted: their lines that no remaining parcel of their type runs along, and the points that no
// remaining line or parcel touches. A historic parcel keeps its lines and points, which tell of what it was.
HRESULT ParcelFabric::DeleteUnusedLinesAndPoints(const std::vector<Parcel>& removed) {
  // The removed parcels must be gone from the tables by now: one that is still read here would
  // count as remaining and keep its own lines.
  std::vector<Parcel> remaining;
  RETURN_IF_FAILED(AllParcels(remaining, true));
  for (const Parcel& parcel : removed) {
    std::vector<int64_t> lines;
    RETURN_IF_FAILED(LinesOf(parcel, lines));
    for (int64_t line : lines) {
      bool used = false;
      for (const Parcel& other : remaining) {
        // Each type has its own line table, so the same object ID in another type means another
        // line.
        if (other.type != parcel.type) continue;
        std::vector<int64_t> others;
        RETURN_IF_FAILED(LinesOf(other, others));
        used = used || std::find(others.begin(), others.end(), line) != others.end();
      }
      if (!used) RETURN_IF_FAILED(lines_[parcel.type]->DeleteRow(line));
    }
  }
  // Gathered after the lines were deleted, so that those no longer hold on to their points. The
  // lines of all types count here, active or not, because the points are shared between types.
  std::vector<Point> used;
  for (const Parcel& parcel : remaining) {
    const std::vector<Point> vertices = parcel.shape.Vertices();
    used.insert(used.end(), vertices.begin(), vertices.end());
  }
  for (const TablePtr& table : lines_) {
    RETURN_IF_FAILED(ForEachRow(*table, {}, [&](const Row& row) {
      const std::vector<Point> vertices = ShapeOf(row, *table).Vertices();
      used.insert(used.end(), vertices.begin(), vertices.end());
      return S_OK;
    }));
  }
  // The IDs are collected first and deleted after the scan, so the table does not change while it
  // is being read.
  std::vector<int64_t> unused;
  RETURN_IF_FAILED(ForEachRow(*points_, {}, [&](const Row& row) {
    const std::vector<Point> at = ShapeOf(row, *points_).Vertices();
    // A point row without a shape touches nothing and is deleted as well.
    const bool touched = !at.empty() && std::any_of(used.begin(), used.end(), [&](Point point) {
      return Coincide(point, at.front(), definition_.xy_tolerance);
    });
    if (!touched) unused.push_back(std::get<int64_t>(row.at(points_->ObjectIdIndex())));
    return S_OK;
  }));
  for (int64_t point : unused) RETURN_IF_FAILED(points_->DeleteRow(point));
  return S_OK;
}

// A null `within` means no limit, which gives all active lines of the type.
HRESULT ParcelFabric::ActiveLines(size_t type, const Envelope* within, std::vector<Geometry>& lines) {
  lines.clear();
  QueryFilter filter{.where = kActive};
  if (within) filter.geometry = Geometry::FromEnvelope(*within);
  return ForEachRow(*lines_[type], filter, [&](const Row& row) {
    lines.push_back(ShapeOf(row, *lines_[type]));
    return S_OK;
  });
}

// A face of the type's lines that holds no active parcel of the type yet.
HRESULT ParcelFabric::OpenFaces(size_t type, const Geometry& extent, std::vector<Geometry>& faces) {
  // Polygonize makes faces of the lines, and one point on the surface of each face stands for it:
  // the face is taken when a parcel of the type contains that point, and within the extent when
  // the extent does. An empty extent sets no limit.
  faces.clear();
  std::vector<Geometry> lines, all;
  const Envelope window = extent.Extent();
  // The window is only the extent's envelope, so it can let in too much. With an L-shaped extent,
  // a face in the notch gets this far and is dropped by the exact test below.
  RETURN_IF_FAILED(ActiveLines(type, extent.IsEmpty() ? nullptr : &window, lines));
  RETURN_IF_FAILED(Geometry::Polygonize(lines, all));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(AllParcels(parcels));
  for (const Geometry& face : all) {
    Point inside;
    RETURN_IF_FAILED(face.PointOnSurface(inside));
    const Geometry point = Geometry::FromPoint(inside, face.GetSpatialReference());
    bool taken = false;
    for (const Parcel& parcel : parcels) {
      bool contains = false;
      if (parcel.type == type && !parcel.shape.IsEmpty()) RETURN_IF_FAILED(parcel.shape.Contains(point, contains));
      taken = taken || contains;
    }
    if (!extent.IsEmpty()) {
      bool within = false;
      RETURN_IF_FAILED(extent.Contains(point, within));
      if (!within) continue;
    }
    if (!taken) faces.push_back(face.WithSpatialReference(polygons_[type]->GetGeometryDef().spatial_reference));
  }
  return S_OK;
}

// Replaces a parcel by one of the same type and name with a new shape, under the record: the old one becomes
// historic, retired by the record.
HRESULT ParcelFabric::ReplaceParcel(const Parcel& parcel, const Geometry& shape, const GUID& record, int64_t* made) {
  // Only name, shape and record go into the new row, as no overrides are passed; other attributes
  // stay with the old one. An empty shape retires the parcel without a successor.
  RETURN_IF_FAILED(Retire(parcel, record));
  int64_t object_id = 0;
  // Stays 0 when there is no new parcel, or when inserting it fails.
  if (made) *made = 0;
  if (shape.IsEmpty()) return S_OK;
  // Taken from the row that came with `parcel`, which therefore has to be filled. A null name
  // becomes empty text.
  const std::string* name = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kName));
  RETURN_IF_FAILED(InsertParcel(parcel.type, shape, record, name ? *name : "", {}, object_id));
  if (made) *made = object_id;
  return S_OK;
}

// The GUID of the creating record as text, empty when the parcel was made without one.
std::string ParcelFabric::Created(const Parcel& parcel) const {
  const std::string* text = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kCreatedByRecord));
  return text ? *text : "";
}

}  // namespace zandrel
