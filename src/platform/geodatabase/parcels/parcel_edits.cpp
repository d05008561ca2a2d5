// The edits of a parcel fabric's parcels: records, types, copies, clips, transfers, merges, duplicates and history.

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

// Stamps the record on the named polygons and on the lines that LinesOf finds for them. With
// retired set, the record goes into the retiring field and the historic flag is raised as well;
// otherwise the creating field alone is written. The record must exist: a zero GUID fails here,
// unlike in the edits that take a record as optional.
HRESULT ParcelFabric::AssignFeaturesToRecord(const ParcelFeatures& features, const GUID& record, bool retired) {
  RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  // A feature that a record retired is historic; a line that a current parcel still runs along stays current.
  std::vector<Assignment> assignments{{std::string(retired ? kRetiredByRecord : kCreatedByRecord), Text(record)}};
  if (retired) assignments.push_back({std::string(kIsHistoric), int64_t{1}});
  // The key holds the type beside the ObjectID, because each type has its own line class and the
  // same ObjectID can occur in several of them.
  std::set<std::pair<size_t, int64_t>> kept;
  if (retired) {
    std::vector<Parcel> current;
    RETURN_IF_FAILED(AllParcels(current));
    for (const Parcel& other : current) {
      const auto named = [&](const Parcel& parcel) { return parcel.global_id == other.global_id; };
      if (std::any_of(parcels.begin(), parcels.end(), named)) continue;
      std::vector<int64_t> lines;
      RETURN_IF_FAILED(LinesOf(other, lines));
      for (const int64_t line : lines) kept.emplace(other.type, line);
    }
  }
  for (const Parcel& parcel : parcels) {
    int64_t count = 0;
    std::vector<int64_t> lines;
    RETURN_IF_FAILED(LinesOf(parcel, lines));
    std::erase_if(lines, [&](int64_t line) { return kept.contains({parcel.type, line}); });
    RETURN_IF_FAILED(polygons_[parcel.type]->UpdateRows({.object_ids = std::vector{parcel.object_id}}, assignments,
                                                        Stamping::kStamp, count));
    // The list can be empty because parcels that stay use all of these lines.
    if (!lines.empty()) {
      RETURN_IF_FAILED(lines_[parcel.type]->UpdateRows({.object_ids = lines}, assignments, Stamping::kStamp, count));
    }
  }
  return S_OK;
}

// Moves parcels into the class of another type. A parcel that has the type already gets a new
// subtype at most. Parcels are handled one after the other, so a failure on the second comes after
// the first has been written.
HRESULT ParcelFabric::ChangeParcelType(const ParcelFeatures& features, std::string_view type, int subtype) {
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) {
    if (parcel.type == target) {
      if (subtype == kKeepSubtype) continue;
      int64_t count = 0;
      RETURN_IF_FAILED(polygons_[target]->UpdateRows({.object_ids = std::vector{parcel.object_id}},
                                                     {{std::string(kSubtype), int64_t{subtype}}}, Stamping::kStamp,
                                                     count));
      continue;
    }
    // The parcel keeps its GlobalID and attributes in the class of its new type; its lines follow it.
    Table& from = *polygons_[parcel.type];
    Table& to = *polygons_[target];
    Row row = to.NewRow();
    // Fields are matched by name, so their order may differ between the classes, and a field that
    // the target lacks is dropped. The ObjectID stays behind because it numbers rows of the old
    // class. The subtype travels with the other fields, which is what kKeepSubtype relies on.
    for (size_t i = 0; i < from.GetFields().size(); ++i) {
      const int index = to.FindField(from.GetFields()[i].name);
      if (index >= 0 && static_cast<int>(i) != from.ObjectIdIndex()) row[index] = parcel.row[i];
    }
    if (subtype != kKeepSubtype) At(row, to, kSubtype) = int64_t{subtype};
    // The row carries the GlobalID copied above. Keeping it lets FindParcel still find the parcel
    // after the move when the caller names no type.
    RETURN_IF_FAILED(to.InsertRow(row, {.keep_global_ids = true}));
    // The lines are written under the record that created the parcel. If that field holds no
    // readable GUID, the zero GUID stands for no record.
    RETURN_IF_FAILED(WriteBoundaryLines(target, parcel.shape, ParseGuid(Created(parcel)).value_or(GUID{})));
    // The old row goes before the cleanup, so it is no longer there when unused lines and points
    // are looked for. The cleanup works from the parcel in memory, which outlives the row.
    RETURN_IF_FAILED(from.DeleteRow(parcel.object_id));
    RETURN_IF_FAILED(DeleteUnusedLinesAndPoints({parcel}));
  }
  return S_OK;
}

// Inserts a copy of each line of the parcel into the line class of the target type; the source
// rows are only read. Fields not set here keep what NewRow gave them.
HRESULT ParcelFabric::CopyLines(const Parcel& parcel, size_t target, const GUID& record,
                                bool use_source_line_attributes) {
  std::vector<int64_t> line_ids;
  RETURN_IF_FAILED(LinesOf(parcel, line_ids));
  Table& from = *lines_[parcel.type];
  Table& to = *lines_[target];
  for (int64_t id : line_ids) {
    Row source, row = to.NewRow();
    RETURN_IF_FAILED(from.GetRow(id, source));
    row.at(to.ShapeIndex()) = ShapeOf(source, from);
    if (use_source_line_attributes) {
      // The stored values are taken over even where they differ from what the drawn shape would
      // measure.
      At(row, to, kDirection) = At(source, from, kDirection);
      At(row, to, kDistance) = At(source, from, kDistance);
    } else {
      Point first, last;
      // Direction and distance are measured between the end points, so a bent or curved line gets
      // its chord and not its length. Ends at (0, 0) and (3, 4) give the distance 5.
      RETURN_IF_FAILED(ShapeOf(source, from).EndPoints(first, last));
      At(row, to, kDirection) = Azimuth(first, last);
      At(row, to, kDistance) = std::hypot(last.x - first.x, last.y - first.y);
    }
    // The copy starts as current, even if the source line is historic.
    At(row, to, kIsHistoric) = int64_t{0};
    if (!IsZero(record)) At(row, to, kCreatedByRecord) = Text(record);
    RETURN_IF_FAILED(to.InsertRow(row));
  }
  return S_OK;
}

// Type, overrides, record and parcels are all checked before the first write. The record may be
// zero, but one that is given must exist. Then each parent has its lines copied and a polygon
// inserted with its shape.
HRESULT ParcelFabric::CopyLinesToParcelType(const ParcelFeatures& features, const GUID& record,
                                            const CopyLinesOptions& options, std::string_view type, int subtype,
                                            const AttributeOverrides& overrides) {
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  RETURN_IF_FAILED(CheckOverrides(target, overrides));
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parents;
  RETURN_IF_FAILED(FindParcels(features, parents));
  for (const Parcel& parent : parents) {
    RETURN_IF_FAILED(CopyLines(parent, target, record, options.use_source_line_attributes));
    // get_if gives a null pointer when the source has no name, so that case and the unused option
    // both end in an empty name. The pointer refers into parent.row and must not outlive it.
    const std::string* name = options.use_source_polygon_attributes
                                  ? std::get_if<std::string>(&At(parent.row, *polygons_[parent.type], kName))
                                  : nullptr;
    int64_t made = 0;
    RETURN_IF_FAILED(InsertParcel(target, parent.shape, record, name ? *name : "", overrides, made));
    // InsertParcel takes no subtype, so a second update sets it on the row just made. Both special
    // values leave the subtype as InsertParcel wrote it.
    if (subtype != kSubtypeNotGiven && subtype != kKeepSubtype) {
      int64_t count = 0;
      RETURN_IF_FAILED(polygons_[target]->UpdateRows(
          {.object_ids = std::vector{made}}, {{std::string(kSubtype), int64_t{subtype}}}, Stamping::kStamp, count));
    }
    if (options.mark_parent_as_historic) RETURN_IF_FAILED(Retire(parent, record));
  }
  return S_OK;
}

// Cuts one combined shape out of each parent. If the cutter covers 30 of a parent's 100 units of
// area, rest has 70 and cut has 30. The rest replaces the parent; the cut becomes a parcel of its
// own with kPreserveBothAreasSplit and is dropped with the other options.
HRESULT ParcelFabric::ClipParcels(const ParcelFeatures& parent_features, const GUID& record,
                                  const ParcelFeatures& clipping_features, const Geometry& clipping_geometry,
                                  ClipOption option, int /*default_area_unit*/) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parents, clipping;
  RETURN_IF_FAILED(FindParcels(parent_features, parents));
  RETURN_IF_FAILED(FindParcels(clipping_features, clipping));
  // The clipping parcels are not checked, since as clippers they only lend their shapes.
  RETURN_IF_FAILED(RequireActive(parents));
  std::vector<Geometry> cutters;
  cutters.reserve(clipping.size() + 1);
  for (const Parcel& parcel : clipping) cutters.push_back(parcel.shape);
  // The parcels' shapes come from the fabric's own classes, but a geometry passed in may use
  // another spatial reference and is projected before the union.
  if (!clipping_geometry.IsEmpty()) RETURN_IF_FAILED(InFabric(clipping_geometry, cutters.emplace_back()));
  Geometry cutter;
  RETURN_IF_FAILED(Geometry::Union(cutters, cutter));
  for (const Parcel& parent : parents) {
    Geometry rest, cut;
    RETURN_IF_FAILED(parent.shape.Difference(cutter, rest));
    RETURN_IF_FAILED(parent.shape.Intersection(cutter, cut));
    // A parent that merely touches the cutter along an edge has a cut without area. It stays as it
    // is and is not replaced.
    if (cut.Area() == 0) continue;
    int64_t remainder = 0;
    RETURN_IF_FAILED(ReplaceParcel(parent, rest, record, &remainder));
    Table& table = *polygons_[parent.type];
    // The remainder stays 0 when ReplaceParcel reports no new row, and then there is nothing to
    // carry the stated area.
    if (option == ClipOption::kPreserveArea && remainder != 0) {
      // The remainder, and it alone, keeps the area that was stated for the whole parcel.
      int64_t count = 0;
      RETURN_IF_FAILED(table.UpdateRows({.object_ids = std::vector{remainder}},
                                        {{std::string(kStatedArea), At(parent.row, table, kStatedArea)}},
                                        Stamping::kStamp, count));
    } else if (option == ClipOption::kPreserveBothAreasSplit) {
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(parent.type, cut, record, "", {}, made));
    }
  }
  return S_OK;
}

// Moves the area under the transfer parcel from the sources to a single target. If it overlaps
// source A by 20 and source B by 10, and A and B do not overlap each other, they shrink by 20 and
// 10 and the receiver gains 30.
HRESULT ParcelFabric::TransferParcel(const ParcelFeature& transfer_feature, const ParcelFeatures& source_features,
                                     const ParcelFeatures& target_features, const GUID& record, int) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  Parcel transfer;
  RETURN_IF_FAILED(FindParcel(transfer_feature, transfer));
  std::vector<Parcel> sources, targets;
  RETURN_IF_FAILED(FindParcels(source_features, sources));
  RETURN_IF_FAILED(FindParcels(target_features, targets));
  RETURN_IF_FAILED(RequireActive(sources));
  RETURN_IF_FAILED(RequireActive(targets));
  if (targets.empty()) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A transfer needs a target parcel.");
  Geometry moved;
  std::vector<Geometry> taken;
  for (const Parcel& source : sources) {
    Geometry part, rest;
    RETURN_IF_FAILED(source.shape.Intersection(transfer.shape, part));
    if (part.Area() == 0) continue;
    taken.push_back(part);
    RETURN_IF_FAILED(source.shape.Difference(transfer.shape, rest));
    RETURN_IF_FAILED(ReplaceParcel(source, rest, record));
  }
  RETURN_IF_FAILED(Geometry::Union(taken, moved));
  // Only parts with an area enter taken, so this failure means that no source has been replaced
  // yet and nothing was written. An empty source list ends here too.
  if (moved.Area() == 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The transfer parcel overlaps no source parcel.");
  // The area goes to the first target that it touches, else to the first target.
  const Parcel* receiver = &targets.front();
  for (const Parcel& target : targets) {
    bool disjoint = true;
    // Shapes that share just an edge or a point are not disjoint, so touching is enough to become
    // the receiver.
    RETURN_IF_FAILED(target.shape.Disjoint(moved, disjoint));
    if (!disjoint) {
      receiver = &target;
      break;
    }
  }
  Geometry joined;
  RETURN_IF_FAILED(Geometry::Union({receiver->shape, moved}, joined));
  return ReplaceParcel(*receiver, joined, record);
}

// All polygon rows go first and the cleanup follows once for the whole list, so a line shared by
// two deleted parcels has neither of them left to hold it.
HRESULT ParcelFabric::DeleteParcels(const ParcelFeatures& features) {
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) RETURN_IF_FAILED(polygons_[parcel.type]->DeleteRow(parcel.object_id));
  return DeleteUnusedLinesAndPoints(parcels);
}

// Makes repeat_count copies of each parcel in the class of the given type. InsertParcel receives
// the source's shape and name; the other attributes are not passed on. The arguments are checked
// before the first copy is written.
HRESULT ParcelFabric::DuplicateParcels(const ParcelFeatures& features, std::string_view type, int subtype,
                                       int repeat_count, std::string_view update_field, int start_value, int increment,
                                       const GUID& record) {
  RETURN_IF_FAILED(RequireRecord(record, "record of the copies"));
  if (repeat_count < 1) return Fail(GDB_E_INVALID_REQUEST_VALUE, "The repeat count {} is below 1.", repeat_count);
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  Table& table = *polygons_[target];
  if (!update_field.empty() && table.FindField(update_field) < 0) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel type '{}' has no field '{}'.", type, update_field);
  }
  // The check above has returned if the field is missing, so the index is not negative here. Keep
  // this order, or the lookup reads outside the field list.
  if (!update_field.empty() && IsFabricsOwn(table.GetFields()[table.FindField(update_field)])) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The field '{}' is kept by the fabric and numbers no copies.",
                update_field);
  }
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  int64_t number = start_value;
  // The rounds form the outer loop, so the numbers run through all parcels before the next round
  // begins. Two parcels, two rounds, start 10 and increment 5 give 10 and 15, then 20 and 25. The
  // sum is kept in 64 bits and may leave the range of int.
  for (int copy = 0; copy < repeat_count; ++copy) {
    for (const Parcel& parcel : parcels) {
      const std::string* name = std::get_if<std::string>(&At(parcel.row, *polygons_[parcel.type], kName));
      int64_t made = 0;
      RETURN_IF_FAILED(InsertParcel(target, parcel.shape, record, name ? *name : "", {}, made));
      std::vector<Assignment> assignments;
      if (subtype != kKeepSubtype) assignments.push_back({std::string(kSubtype), int64_t{subtype}});
      if (!update_field.empty()) {
        const bool is_text = table.GetFields()[table.FindField(update_field)].type == FieldType::kString;
        assignments.push_back(
            {std::string(update_field), is_text ? FieldValue(std::to_string(number)) : FieldValue(number)});
        number += increment;
      }
      int64_t count = 0;
      if (!assignments.empty()) {
        RETURN_IF_FAILED(table.UpdateRows({.object_ids = std::vector{made}}, assignments, Stamping::kStamp, count));
      }
    }
  }
  return S_OK;
}

// Unites the parents into one parcel of the given type. Either the parent named by merge_into
// lives on with the merged shape, or all parents are retired and a new parcel takes their place.
HRESULT ParcelFabric::MergeParcels(const std::optional<ParcelFeatures>& parent_features, const GUID& record,
                                   std::string_view type, const GUID& merge_into, int,
                                   const AttributeOverrides& overrides) {
  if (!parent_features || parent_features->empty()) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "A merge names the parcels that it merges.");
  }
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  size_t target = 0;
  RETURN_IF_FAILED(FindType(type, target));
  RETURN_IF_FAILED(CheckOverrides(target, overrides));
  std::vector<Parcel> parents;
  RETURN_IF_FAILED(FindParcels(*parent_features, parents));
  RETURN_IF_FAILED(RequireActive(parents));
  std::vector<Geometry> shapes;
  shapes.reserve(parents.size());
  for (const Parcel& parent : parents) shapes.push_back(parent.shape);
  Geometry merged;
  RETURN_IF_FAILED(Geometry::Union(shapes, merged));
  merged = merged.WithSpatialReference(polygons_[target]->GetGeometryDef().spatial_reference);
  const Parcel* into = nullptr;
  for (const Parcel& parent : parents) {
    // The GUIDs are compared as text, which needs global_id in the form that Text writes. The
    // pointer refers into parents, so that vector must not change from here on.
    if (!IsZero(merge_into) && parent.global_id == Text(merge_into)) into = &parent;
  }
  // This check stands before the first Retire, so a wrong merge_into leaves the fabric unchanged.
  if (!IsZero(merge_into) && !into) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The parcel {} to merge into is none of the parents.", Text(merge_into));
  }
  for (const Parcel& parent : parents) {
    if (&parent != into) RETURN_IF_FAILED(Retire(parent, record));
  }
  // The survivor can keep its row only if that row is already in the target class. Otherwise it is
  // retired like the rest and the merged parcel is inserted as a new one.
  if (into && into->type == target) {
    RETURN_IF_FAILED(UpdateParcelShape(*into, merged));
    RETURN_IF_FAILED(WriteBoundaryLines(target, merged, record));
    return S_OK;
  }
  if (into) RETURN_IF_FAILED(Retire(*into, record));
  int64_t made = 0;
  return InsertParcel(target, merged, record, "", overrides, made);
}

// Rewrites references from one record to the other. A row that the source both created and retired
// is changed in both fields, by one update for each.
HRESULT ParcelFabric::ReassignFeaturesToRecord(const GUID& source, const GUID& target, bool delete_source) {
  RETURN_IF_FAILED(RequireRecord(source, "source record"));
  RETURN_IF_FAILED(RequireRecord(target, "target record"));
  // Seeds name the record of the parcels that they will make.
  std::vector<TablePtr> tables = polygons_;
  tables.insert(tables.end(), lines_.begin(), lines_.end());
  tables.insert(tables.end(), {connections_, seeds_});
  for (const TablePtr& table : tables) {
    for (std::string_view field : {kCreatedByRecord, kRetiredByRecord}) {
      // Not every class here has both fields: seeds have a creating record but no retiring one.
      if (table->FindField(field) < 0) continue;
      std::string where;
      RETURN_IF_FAILED(table->WhereEquals(field, Text(source), where));
      int64_t count = 0;
      RETURN_IF_FAILED(
          table->UpdateRows({.where = where}, {{std::string(field), Text(target)}}, Stamping::kStamp, count));
    }
  }
  if (!delete_source) return S_OK;
  Row row;
  // DeleteRow takes an ObjectID, so the record's row is looked up by its GlobalID first.
  RETURN_IF_FAILED(records_->FindRow(kGlobalId, Text(source), row));
  return records_->DeleteRow(std::get<int64_t>(row.at(records_->ObjectIdIndex())));
}

HRESULT ParcelFabric::UpdateParcelHistory(const ParcelFeatures& features, bool set_as_historic, const GUID& record) {
  if (!IsZero(record)) RETURN_IF_FAILED(RequireRecord(record, "record"));
  std::vector<Parcel> parcels;
  RETURN_IF_FAILED(FindParcels(features, parcels));
  for (const Parcel& parcel : parcels) {
    // A parcel made historic under a record stores that record. Without a record the field is
    // emptied, and so it is when the parcel becomes current again, even if the caller passed a
    // record.
    const FieldValue retired = set_as_historic && !IsZero(record) ? FieldValue(Text(record)) : FieldValue();
    int64_t count = 0;
    // Both fields are written together because RequireActive takes either one as the sign of a
    // historic parcel. Clearing the flag alone would leave the parcel closed to edits.
    RETURN_IF_FAILED(polygons_[parcel.type]->UpdateRows(
        {.object_ids = std::vector{parcel.object_id}},
        {{std::string(kIsHistoric), int64_t{set_as_historic}}, {std::string(kRetiredByRecord), retired}},
        Stamping::kStamp, count));
  }
  return S_OK;
}

}  // namespace zandrel
