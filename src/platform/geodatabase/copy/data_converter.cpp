#include "platform/geodatabase/copy/data_converter.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/copy/field_map.h"
#include "platform/geodatabase/field_checker.h"

namespace zandrel {
namespace {

constexpr int64_t kRowsBetweenCancelChecks = 1000;

// The fields of the new table, and the source's index of each.
struct Plan {
  Fields fields;
  std::vector<int> sources;
};

bool IsWanted(const Table& source, int index, const std::vector<std::string>& sub_fields) {
  return sub_fields.empty() || index == source.ObjectIdIndex() || index == source.ShapeIndex() ||
         std::ranges::any_of(sub_fields,
                             [&](const std::string& name) { return name == "*" || source.FindField(name) == index; });
}

// A domain that differs from the target's namesake is left behind, since that one would refuse good rows.
HRESULT CarryDomain(Workspace& source, Workspace& target, Field& field) {
  Domain domain;
  Domain existing;
  const std::string name = std::exchange(field.domain, "");
  if (name.empty() || !target.IsGeodatabase()) return S_OK;
  RETURN_IF_FAILED(FindDomain(source, name, domain));
  if (domain.name.empty() || domain.field_type != field.type) return S_OK;
  const HRESULT found = FindDomain(target, name, existing);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE) RETURN_IF_FAILED(AddDomain(target, domain));
  if (found == S_FALSE || existing == domain) field.domain = name;
  return S_OK;
}

HRESULT MakePlan(const Table& source, Workspace& target, const Conversion& conversion, Plan& plan) {
  const Fields& wanted = conversion.fields.empty() ? source.GetFields() : conversion.fields;
  if (wanted.size() != source.GetFields().size()) {
    return Fail(E_INVALIDARG, "The fields to convert to do not match those of '{}'.", source.Name());
  }
  for (int i = 0; i < std::ssize(wanted); ++i) {
    if (!IsWanted(source, i, conversion.filter.sub_fields)) continue;
    Field& field = plan.fields.emplace_back(wanted[i]);
    plan.sources.push_back(i);
    RETURN_IF_FAILED(CarryDomain(source.GetWorkspace(), target, field));
    if (field.type == FieldType::kGeometry && !conversion.filter.output_spatial_reference.IsUnknown()) {
      field.geometry.spatial_reference = conversion.filter.output_spatial_reference;
    }
  }
  plan.fields = FieldChecker(target.Kind()).Validate(plan.fields);
  return S_OK;
}

// Each field of the plan goes into the field that the new table made for it, which has the name that the plan gave it.
// A field that has no place there would be lost without a word, and fails the conversion instead: but for the binary
// values, which a shapefile cannot hold, and the shapes, which a text file cannot.
HRESULT MapFields(const Table& source, const Plan& plan, const Table& target, FieldMap& map) {
  const WorkspaceKind kind = target.GetWorkspace().Kind();
  const bool numbers_its_rows = kind == WorkspaceKind::kShapefile || kind == WorkspaceKind::kText;
  // A file geodatabase counts from 1, where these formats count from 0. A PostgreSQL table's object ID is an integer
  // key of its own, whose values name the rows and may be any; a database holds them as they are.
  const Workspace& from = source.GetWorkspace();
  const bool ids_fit = from.IsGeodatabase() || from.IsDatabase() ||
                       (from.Kind() == WorkspaceKind::kPostgreSQL && target.GetWorkspace().IsDatabase());
  map.clear();
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const Field& field = plan.fields[i];
    if (field.type == FieldType::kOID && (numbers_its_rows || !ids_fit)) continue;
    const int to = field.type == FieldType::kGeometry ? target.ShapeIndex() : target.FindField(field.name);
    if (to < 0) {
      const bool binary = field.type == FieldType::kBlob || field.type == FieldType::kRaster;
      if (binary && kind == WorkspaceKind::kShapefile) continue;
      if (field.type == FieldType::kGeometry && kind == WorkspaceKind::kText) continue;
      return Fail(E_FAIL, "The field '{}' of '{}' has no place in '{}', and its values would be lost.",
                  source.GetFields()[plan.sources[i]].name, source.Name(), target.Name());
    }
    const bool is_date = source.GetFields()[plan.sources[i]].type == FieldType::kDate;
    map.push_back({plan.sources[i], to, is_date && target.GetFields()[to].type == FieldType::kString});
  }
  return S_OK;
}

HRESULT CopyRows(Table& source, const Conversion& conversion, const FieldMap& map, ConversionResult& result) {
  QueryFilter filter = conversion.filter;
  if (!filter.sub_fields.empty() && source.IsFeatureClass()) {
    filter.sub_fields.push_back(source.GetFields()[source.ShapeIndex()].name);
  }
  InsertCursor inserts;
  Cursor cursor;
  RETURN_IF_FAILED(result.table->Insert(
      inserts,
      {.keep_object_ids = true, .keep_global_ids = true, .keep_editor_tracking = true, .check_domains = false}));
  RETURN_IF_FAILED(source.Search(filter, cursor));

  const int source_id = source.ObjectIdIndex();
  const int target_id = result.table->ObjectIdIndex();
  Row copy = result.table->NewRow();
  int64_t count = 0;
  RETURN_IF_FAILED(cursor.ForEach([&](Row& row) {
    if (count++ % kRowsBetweenCancelChecks == 0 && IsCancelled(conversion.cancel)) {
      return Fail(E_ABORT, "Copying '{}' was cancelled.", source.Name());
    }
    if (conversion.accept && !conversion.accept(row)) return S_OK;
    const int64_t object_id = std::get<int64_t>(row[source_id]);
    copy[target_id] = {};
    CopyRowBuffer(row, copy, map);
    const HRESULT hr = inserts.Insert(copy);
    if (hr != GDB_E_INVALID_VALUE) return hr;
    result.rejected_rows.push_back(object_id);
    return S_OK;
  }));
  return inserts.Finish();
}

}  // namespace

HRESULT ConvertTable(Table& source, Workspace& target, std::string_view name, const Conversion& conversion,
                     ConversionResult& result) {
  result = {};
  Plan plan;
  // Before the target is made, so that a clause that the source cannot take leaves no empty table behind.
  std::string where;
  RETURN_IF_FAILED(WriteWhereClause(conversion.filter.where, source.GetFields(), source.Name(), where));
  RETURN_IF_FAILED(MakePlan(source, target, conversion, plan));
  RETURN_IF_FAILED(target.CreateTable(name, plan.fields, result.table,
                                      {.feature_dataset = conversion.feature_dataset, .spatial_index = false}));
  FieldMap map;
  RETURN_IF_FAILED(MapFields(source, plan, *result.table, map));
  RETURN_IF_FAILED(CopyRows(source, conversion, map, result));
  return result.table->IsFeatureClass() && target.IsDatabase() ? result.table->RebuildSpatialIndex() : S_OK;
}

}  // namespace zandrel
