/*
 * Describes one layer query of a warehouse and answers questions about it. Open has to succeed
 * first, because the field check, the extent and the view are all worked out from the description
 * that it stores.
 */
#include "datastores/cdw/query_table.h"

#include "module/datasets/dataset_lookup.h"
#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {

HRESULT CdwQueryTable::Open(std::string_view query) {
  if (Trim(query).empty()) return Fail(E_FAIL, "The layer has no query.");
  RETURN_IF_FAILED(DescribeQuery(*workspace_, query, description_));
  // The set compares names without case, so a candidate reported as "OBJECTID" is also found as
  // "objectid".
  oid_candidates_ = {description_.oid_candidates.begin(), description_.oid_candidates.end()};
  return S_OK;
}

HRESULT CdwQueryTable::IsIntegerField(std::string_view name, bool& is_integer) const {
  is_integer = false;
  if (name.empty()) return E_INVALIDARG;
  const int index = FindField(description_.fields, name);
  if (index < 0) return Fail(E_FAIL, "The query has no field '{}'.", name);
  const Field& field = description_.fields[static_cast<size_t>(index)];
  // The same index serves `fields` and `sql_types`, which run in parallel. A double counts as an
  // integer only when its SQL type is numeric; any other double does not.
  is_integer =
      field.type == FieldType::kInteger || field.type == FieldType::kSmallInteger ||
      field.type == FieldType::kBigInteger ||
      (field.type == FieldType::kDouble && description_.sql_types[static_cast<size_t>(index)] == kSqlTypeNumeric);
  return S_OK;
}

HRESULT CdwQueryTable::ComputeExtentJson(JsonObject& extent) const {
  Envelope envelope;
  const HRESULT hr = GetQueryClassExtent(*workspace_, description_, envelope);
  RETURN_IF_FAILED(hr);
  // S_FALSE is a success code, so it passes the macro above and needs its own test; `extent` is
  // then left untouched.
  if (hr == S_FALSE) return S_FALSE;
  extent = ToJson(Geometry::FromEnvelope(envelope));
  return S_OK;
}

HRESULT CdwQueryTable::CreateDatabaseView(std::string_view view_name, CreatedView& view) const {
  if (view_name.empty()) return E_INVALIDARG;
  view.qualified_name = ZandrelHelper::GetQualifiedDatasetName(workspace_.get(), view_name);
  view.query_table_name = GetQueryTableName(*workspace_, view.qualified_name);
  return zandrel::CreateDatabaseView(*workspace_, description_, view.query_table_name, view.description);
}

}  // namespace zandrel
