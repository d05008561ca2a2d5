/*
 * Readies a row for storage, changing it in place. `Load` reads the table's fields, domains and
 * the positions of its special columns, and must succeed before the rest is used. `PrepareInsert`
 * and `PrepareUpdate` check the row's size, settle ids and editor stamps, and then hand the row to
 * `Conform`, which fits the shape and converts and checks the values. A row that is refused may
 * already be partly changed.
 */
#include "platform/geodatabase/internal/row_rules.h"

#include <ogr_geometry.h>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

// A column of type `kNull` takes any shape, and an envelope counts as a polygon.
bool Fits(GeometryType shape, GeometryType column) {
  return column == GeometryType::kNull || shape == column ||
         (shape == GeometryType::kEnvelope && column == GeometryType::kPolygon);
}

// The shape with exactly the column's dimensions; a point becomes a multipoint where the column holds those.
Geometry Reshape(const Geometry& shape, const GeometryDef& column) {
  // The clone keeps the caller's geometry unchanged. `forceToMultiPoint` consumes what it is
  // given, so its result must replace the pointer.
  OGRGeometry* copy = shape.Native()->clone();
  copy->set3D(column.has_z);
  copy->setMeasured(column.has_m);
  if (column.type == GeometryType::kMultipoint) copy = OGRGeometryFactory::forceToMultiPoint(copy);
  return Geometry::Adopt(copy, shape.GetSpatialReference());
}

}  // namespace

HRESULT RowRules::Load(const Table& table) {
  fields_ = table.GetFields();
  for (const Field& field : fields_) {
    Domain domain;
    const HRESULT found = field.domain.empty() ? S_FALSE : FindDomain(table.GetWorkspace(), field.domain, domain);
    RETURN_IF_FAILED(found);
    // A field without a domain, or whose domain is not found (S_FALSE), still gets an entry,
    // because `Conform` looks domains up by the field's index.
    domains_.push_back(found == S_OK ? std::optional(std::move(domain)) : std::nullopt);
  }
  object_id_ = table.ObjectIdIndex();
  global_id_ = table.GlobalIdIndex();
  shape_ = table.ShapeIndex();
  area_ = table.AreaIndex();
  length_ = table.LengthIndex();

  const EditorTracking& tracking = table.Definition().editor_tracking;
  created_ = {table.FindField(tracking.creator_field), table.FindField(tracking.creation_date_field)};
  edited_ = {table.FindField(tracking.editor_field), table.FindField(tracking.edit_date_field)};
  if (tracking.IsEnabled()) editor_ = table.GetWorkspace().Editor();
  return S_OK;
}

HRESULT RowRules::CheckSize(const Row& row) const {
  if (row.size() == fields_.size()) return S_OK;
  return Fail(E_INVALIDARG, "The row has {} values, but the table has {} fields.", row.size(), fields_.size());
}

// With `keep`, only nulls are filled: a row that brings a user but no date keeps the user and gets
// the current time.
void RowRules::Apply(Stamp stamp, bool keep, Row& row) const {
  if (stamp.user >= 0 && (!keep || IsNull(row[stamp.user]))) row[stamp.user] = editor_;
  if (stamp.date >= 0 && (!keep || IsNull(row[stamp.date]))) row[stamp.date] = UtcNow();
}

HRESULT RowRules::PrepareInsert(Row& row, const InsertOptions& options) const {
  RETURN_IF_FAILED(CheckSize(row));
  if (!options.keep_object_ids) row[object_id_] = {};
  // Even when global ids are kept, a row that brings none gets a new one.
  if (global_id_ >= 0 && (!options.keep_global_ids || IsNull(row[global_id_]))) row[global_id_] = ToString(NewGuid());
  Apply(created_, options.keep_editor_tracking, row);
  Apply(edited_, options.keep_editor_tracking, row);
  return Conform(row, nullptr, options.check_domains);
}

HRESULT RowRules::PrepareUpdate(const Row& old_row, Row& row, Stamping stamping) const {
  RETURN_IF_FAILED(CheckSize(row));
  const auto keep = [&](int index) {
    if (index >= 0) row[index] = old_row[index];
  };
  // Whatever the caller put there, a row's ids stay those of `old_row`, which must hold a value
  // for every field.
  keep(object_id_);
  keep(global_id_);
  if (stamping == Stamping::kStamp) {
    keep(created_.user);
    keep(created_.date);
    Apply(edited_, /*keep=*/false, row);
  }
  return Conform(row, &old_row, /*check_domains=*/true);
}

HRESULT RowRules::Conform(Row& row, const Row* old_row, bool check_domains) const {
  // The shape goes first because this also fills the area and length, which the loop then converts
  // and checks like other values.
  if (shape_ >= 0) RETURN_IF_FAILED(ConformShape(row));
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    if (old_row && (*old_row)[i] == row[i]) continue;
    RETURN_IF_FAILED(ConvertValue(field, row[i]));
    // An object id may be null here, since `PrepareInsert` clears it unless ids are kept.
    if (!field.nullable && IsNull(row[i]) && field.type != FieldType::kOID) {
      return Fail(GDB_E_INVALID_VALUE, "The field '{}' cannot be null.", field.name);
    }
    if (check_domains && domains_[i] && !domains_[i]->Allows(row[i])) {
      return Fail(GDB_E_INVALID_VALUE, "The value of the field '{}' is not in the domain '{}'.", field.name,
                  field.domain);
    }
  }
  return S_OK;
}

HRESULT RowRules::ConformShape(Row& row) const {
  auto* shape = std::get_if<Geometry>(&row[shape_]);
  // A geometry object that holds no shape becomes a plain null, so that the null check in
  // `Conform` sees it.
  if (shape && shape->IsNull()) {
    row[shape_] = {};
    shape = nullptr;
  }
  const GeometryDef& column = fields_[shape_].geometry;
  if (shape && !(shape->GetSpatialReference() == column.spatial_reference)) {
    Geometry projected;
    if (FAILED(Project(*shape, column.spatial_reference, projected))) return GDB_E_INVALID_VALUE;
    *shape = std::move(projected);
  }
  if (shape && column.type != GeometryType::kNull &&
      (shape->HasZ() != column.has_z || shape->HasM() != column.has_m || !Fits(shape->Type(), column.type))) {
    *shape = Reshape(*shape, column);
    // Reshaping mends dimensions and turns a point into a multipoint, but a line meant for a
    // polygon column still does not fit.
    if (!Fits(shape->Type(), column.type)) {
      return Fail(GDB_E_INVALID_VALUE, "The shape is not of the kind that the field '{}' holds.", fields_[shape_].name);
    }
  }
  // Measured last, from the shape as it will be stored, in the column's spatial reference. Values
  // from the caller are overwritten, and no shape gives nulls.
  if (area_ >= 0) row[area_] = shape ? FieldValue(shape->Area()) : FieldValue();
  if (length_ >= 0) row[length_] = shape ? FieldValue(shape->Length()) : FieldValue();
  return S_OK;
}

}  // namespace zandrel
