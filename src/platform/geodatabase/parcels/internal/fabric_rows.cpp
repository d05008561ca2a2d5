/*
 * Helpers for reading and writing the rows of a parcel fabric: the condition for active rows,
 * definitions of fields, names of classes, access to values by field name, and the geometry that
 * takes shapes apart into rings and makes lines and directions from points. None of them changes a
 * table.
 */
#include "platform/geodatabase/parcels/internal/fabric_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/parcels/internal/fabric_fields.h"

namespace zandrel::fabric_rows {

using namespace fabric_fields;

// A null IsHistoric counts as 0, so a row is active unless it is marked as historic or names a
// retiring record.
const std::string kActive = fmt::format("{} IS NULL AND coalesce({}, 0) = 0", kRetiredByRecord, kIsHistoric);

Field GeometryField(GeometryType type, const SpatialReference& reference) {
  return {.name = std::string(kShape), .type = FieldType::kGeometry, .geometry = {type, reference}};
}

Field RecordField(std::string_view name) { return {std::string(name), FieldType::kGUID}; }

std::string SeedsName(const ParcelFabricDefinition& definition) { return definition.name + "_Seeds"; }
std::string AdjustmentPointsName(const ParcelFabricDefinition& definition) {
  return definition.name + "_AdjustmentPoints";
}
std::string AdjustmentLinesName(const ParcelFabricDefinition& definition) {
  return definition.name + "_AdjustmentLines";
}

FieldValue& At(Row& row, const Table& table, std::string_view field) { return row.at(table.FindField(field)); }
const FieldValue& At(const Row& row, const Table& table, std::string_view field) {
  return row.at(table.FindField(field));
}

// The result refers into the row, or to a shared empty shape when the row holds none, so it must
// not outlive the row.
const Geometry& ShapeOf(const Row& row, const Table& table) {
  static const Geometry kNone;
  const Geometry* shape = std::get_if<Geometry>(&row.at(table.ShapeIndex()));
  return shape ? *shape : kNone;
}

double Azimuth(Point from, Point to) {
  // With x first, the angle runs clockwise from north: due east gives 90, and due west gives -90,
  // which becomes 270.
  double degrees = std::atan2(to.x - from.x, to.y - from.y) * 180 / M_PI;
  return degrees < 0 ? degrees + 360 : degrees;
}

std::vector<std::vector<Point>> Rings(const Geometry& shape) {
  std::vector<std::vector<Point>> rings;
  const std::vector<Point> vertices = shape.Vertices();
  size_t start = 0;
  for (size_t i = 1; i < vertices.size(); ++i) {
    // A ring ends where its first vertex returns after at least two others. For a square, vertex 4
    // equals vertex 0, so 0 to 4 form a ring and the next starts at 5. Vertices that never close
    // are left out.
    if (vertices[i] == vertices[start] && i > start + 2) {
      rings.emplace_back(vertices.begin() + start, vertices.begin() + i + 1);
      start = i + 1;
      ++i;
    }
  }
  return rings;
}

bool IsFabricsOwn(const Field& field) {
  if (field.type == FieldType::kOID || field.type == FieldType::kGlobalID || field.type == FieldType::kGeometry) {
    return true;
  }
  return std::ranges::any_of(
      std::initializer_list<std::string_view>{kCreatedByRecord, kRetiredByRecord, kIsHistoric, kComputedArea},
      [&](std::string_view name) { return EqualsNoCase(field.name, name); });
}

HRESULT LineBetween(Point from, Point to, const SpatialReference& reference, Geometry& line) {
  // 17 significant digits carry a double through text unchanged, so the line ends exactly at the
  // given points.
  return Geometry::FromWkt(fmt::format("LINESTRING ({:.17g} {:.17g}, {:.17g} {:.17g})", from.x, from.y, to.x, to.y),
                           reference, line);
}

}  // namespace zandrel::fabric_rows
