#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// Visits the rows of a table that the filter selects.
template <class Visit>
HRESULT ForEachRow(Table& table, const QueryFilter& filter, Visit&& visit) {
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  return cursor.ForEach(std::forward<Visit>(visit));
}

// What the operations of a parcel fabric share in reading and writing its rows.
namespace fabric_rows {

// The parcels and lines that are current: no record retired them, and they are not marked historic, as a parcel can be
// without a record.
extern const std::string kActive;

// A line's label stands on the side of the parcel that it bounds.
inline constexpr int64_t kLabelLeft = 1;
inline constexpr int64_t kLabelRight = 2;

Field GeometryField(GeometryType type, const SpatialReference& reference);
Field RecordField(std::string_view name);
inline std::string Text(const GUID& guid) { return ToString(guid); }
inline bool IsZero(const GUID& guid) { return guid == GUID{}; }

std::string SeedsName(const ParcelFabricDefinition& definition);
std::string AdjustmentPointsName(const ParcelFabricDefinition& definition);
std::string AdjustmentLinesName(const ParcelFabricDefinition& definition);

// A field of a row by name. The fabric opens only when its classes have their fields.
FieldValue& At(Row& row, const Table& table, std::string_view field);
const FieldValue& At(const Row& row, const Table& table, std::string_view field);
const Geometry& ShapeOf(const Row& row, const Table& table);

// The direction of a line from `from` to `to`, in degrees clockwise from north.
double Azimuth(Point from, Point to);
// The rings of a polygon as closed lists of corners.
std::vector<std::vector<Point>> Rings(const Geometry& shape);
// The fields that the fabric keeps itself: a parcel's identity, shape, history and computed area.
bool IsFabricsOwn(const Field& field);
HRESULT LineBetween(Point from, Point to, const SpatialReference& reference, Geometry& line);

}  // namespace fabric_rows

}  // namespace zandrel
