// The building of a parcel fabric's parcels from its lines, seeds and labels.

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

// For each parcel type, puts a point inside every open face in the extent that has no seed yet,
// for ReconstructFromSeeds to turn into parcels later.
HRESULT ParcelFabric::CreateSeeds(const Geometry& requested, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  for (size_t type = 0; type < polygons_.size(); ++type) {
    std::vector<Geometry> faces, seeded;
    RETURN_IF_FAILED(OpenFaces(type, extent, faces));
    std::string where;
    RETURN_IF_FAILED(seeds_->WhereEquals(kParcelType, definition_.types[type].name, where));
    // Seeds are read by type alone, without the extent, so a seed anywhere in a face counts even
    // when the face reaches beyond the extent.
    RETURN_IF_FAILED(ForEachRow(*seeds_, {.where = where}, [&](const Row& row) {
      seeded.push_back(ShapeOf(row, *seeds_));
      return S_OK;
    }));
    for (const Geometry& face : faces) {
      // A face that holds a seed already gets no second one.
      bool has_seed = false;
      for (const Geometry& seed : seeded) {
        bool holds = false;
        // Once one seed is found the others are not tested, and a seed without a place can't lie
        // in a face.
        if (!has_seed && !seed.IsEmpty()) RETURN_IF_FAILED(face.Contains(seed, holds));
        has_seed = has_seed || holds;
      }
      if (has_seed) continue;
      Point inside;
      RETURN_IF_FAILED(face.PointOnSurface(inside));
      Row row = seeds_->NewRow();
      At(row, *seeds_, kParcelType) = definition_.types[type].name;
      if (!IsZero(record)) At(row, *seeds_, kCreatedByRecord) = Text(record);
      row.at(seeds_->ShapeIndex()) = Geometry::FromPoint(inside, face.GetSpatialReference());
      RETURN_IF_FAILED(seeds_->InsertRow(row));
    }
  }
  return S_OK;
}

// Makes a parcel from the open face around each seed and uses the seed up. A seed that no face
// contains stays for a later call.
HRESULT ParcelFabric::ReconstructFromSeeds(const Geometry& requested, int& parcels_made) {
  parcels_made = 0;
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  QueryFilter filter;
  // An empty extent sets no spatial filter, so all seeds take part.
  if (!extent.IsEmpty()) filter.geometry = extent;
  std::vector<Row> seeds;
  // Copied out first, because the loop below deletes rows from the same table.
  RETURN_IF_FAILED(ForEachRow(*seeds_, filter, [&](const Row& row) {
    seeds.push_back(row);
    return S_OK;
  }));
  for (const Row& seed : seeds) {
    size_t type = 0;
    const std::string* type_name = std::get_if<std::string>(&At(seed, *seeds_, kParcelType));
    // A seed whose type is missing or not known to the fabric is passed over and kept.
    if (!type_name || FAILED(FindType(*type_name, type))) continue;
    std::vector<Geometry> faces;
    // Asked anew for each seed, after the parcels of earlier seeds were inserted. The empty extent
    // keeps a face from being missed because only its seed lies in the requested area.
    RETURN_IF_FAILED(OpenFaces(type, {}, faces));
    for (const Geometry& face : faces) {
      bool holds = false;
      RETURN_IF_FAILED(face.Contains(ShapeOf(seed, *seeds_), holds));
      if (!holds) continue;
      const std::string* record = std::get_if<std::string>(&At(seed, *seeds_, kCreatedByRecord));
      int64_t made = 0;
      // A seed with no record, or with text that is not a GUID, passes the zero GUID, which stands
      // for no record.
      RETURN_IF_FAILED(InsertParcel(type, face, record ? ParseGuid(*record).value_or(GUID{}) : GUID{}, "", {}, made));
      // Deleted only after the parcel was inserted, so a failed insert leaves the seed.
      RETURN_IF_FAILED(seeds_->DeleteRow(std::get<int64_t>(seed.at(seeds_->ObjectIdIndex()))));
      ++parcels_made;
      // A seed makes one parcel at most, and its row is gone by now.
      break;
    }
  }
  return S_OK;
}

// Tests a point just beside the middle of each line: if it lies in the parcel, the label goes
// left, otherwise right. Without features it does this for all parcels.
HRESULT ParcelFabric::SetParcelLineLabelPositions(const std::optional<ParcelFeatures>& features) {
  std::vector<Parcel> parcels;
  if (features) {
    RETURN_IF_FAILED(FindParcels(*features, parcels));
  } else {
    RETURN_IF_FAILED(AllParcels(parcels));
  }
  for (const Parcel& parcel : parcels) {
    Table& table = *lines_[parcel.type];
    std::vector<int64_t> line_ids;
    RETURN_IF_FAILED(LinesOf(parcel, line_ids));
    for (int64_t id : line_ids) {
      Row row;
      RETURN_IF_FAILED(table.GetRow(id, row));
      Point first, last, middle;
      RETURN_IF_FAILED(ShapeOf(row, table).EndPoints(first, last));
      RETURN_IF_FAILED(ShapeOf(row, table).PointAlong(0.5, middle));
      // A step to the left of the line's direction, a little more than the tolerance.
      const double length = std::hypot(last.x - first.x, last.y - first.y);
      // For a line from (0, 0) to (100, 0) and a tolerance of 0.001, the step is the larger of
      // 0.01 and 0.1. The test point is then (50, 0.1), north of a line that runs east. Staying
      // above the tolerance keeps the point from counting as on the line.
      const double step = std::max(definition_.xy_tolerance * 10, length / 1000);
      const Point left{middle.x - (last.y - first.y) / length * step, middle.y + (last.x - first.x) / length * step};
      bool inside = false;
      RETURN_IF_FAILED(parcel.shape.Contains(Geometry::FromPoint(left, parcel.shape.GetSpatialReference()), inside));
      At(row, table, kLabelPosition) = inside ? kLabelLeft : kLabelRight;
      RETURN_IF_FAILED(table.UpdateRow(row));
    }
  }
  return S_OK;
}

// Unlike ReconstructFromSeeds, makes a parcel of every open face in the extent without asking for
// a seed, all under the one record given.
HRESULT ParcelFabric::Build(const Geometry& requested, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Geometry extent;
  RETURN_IF_FAILED(InFabric(requested, extent));
  for (size_t type = 0; type < polygons_.size(); ++type) {
    std::vector<Geometry> faces;
    RETURN_IF_FAILED(OpenFaces(type, extent, faces));
    for (const Geometry& face : faces) {
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(type, face, record, "", {}, made));
    }
    std::vector<Geometry> lines;
    const Envelope window = extent.Extent();
    // A null window asks for the lines of the whole fabric; the envelope of an empty extent must
    // not be passed as if it were an area.
    RETURN_IF_FAILED(ActiveLines(type, extent.IsEmpty() ? nullptr : &window, lines));
    // Runs over all active lines in the window, not just those around new parcels.
    for (const Geometry& line : lines) RETURN_IF_FAILED(WriteCornerPoints(line));
  }
  return S_OK;
}

}  // namespace zandrel
