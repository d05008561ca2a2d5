#include "server/rest/layer_query.h"

#include <algorithm>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel::server {
namespace {

HRESULT ReadCount(const Request& request, std::string_view name, std::optional<int64_t>& count) {
  const std::string text = Trim(request.Parameter(name));
  if (text.empty()) return S_OK;
  const std::optional<int64_t> value = JsonValue(text).AsInt64();
  if (!value || *value < 0) return Fail(E_INVALIDARG, "The {} must be a whole number of 0 or more.", name);
  count = *value;
  return S_OK;
}

JsonValue AttributeJson(const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

bool IsHidden(const LayerRows& layer, const Field& field) {
  if (field.type == FieldType::kOID || field.type == FieldType::kGeometry) return false;
  return std::ranges::any_of(layer.hidden_fields,
                             [&](const std::string& name) { return EqualsNoCase(name, field.name); });
}

// The indexes of the fields to answer with, in the table's order for "*" and in the caller's otherwise.
HRESULT ChooseFields(const Table& table, const LayerRows& layer, const LayerQuery& query, std::vector<int>& chosen) {
  const Fields& fields = table.GetFields();
  const bool all = query.out_fields.empty() ||
                   std::ranges::any_of(query.out_fields, [](const std::string& name) { return name == "*"; });
  if (all) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].type != FieldType::kGeometry && !IsHidden(layer, fields[i])) chosen.push_back(static_cast<int>(i));
    }
    return S_OK;
  }
  for (const std::string& name : query.out_fields) {
    const int index = table.FindField(name);
    if (index < 0 || IsHidden(layer, fields[index]) || fields[index].type == FieldType::kGeometry) {
      return Fail(E_INVALIDARG, "The layer has no field '{}'.", name);
    }
    if (std::ranges::find(chosen, index) == chosen.end()) chosen.push_back(index);
  }
  return S_OK;
}

}  // namespace

HRESULT LayerQuery::Read(const Request& request, LayerQuery& query) {
  query = {};
  const std::string format = Trim(request.Parameter("f"));
  if (!format.empty() && !EqualsNoCase(format, "json") && !EqualsNoCase(format, "pjson")) {
    return Fail(E_INVALIDARG, "A query answers in JSON only, not in '{}'.", format);
  }
  if (const std::string where = Trim(request.Parameter("where")); !where.empty()) query.where = where;
  if (FAILED(CheckWhereClause(query.where))) {
    return Fail(E_INVALIDARG, "The where clause must be one expression of the common functions.");
  }
  for (const std::string& name : Split(request.Parameter("outFields"), ',')) {
    if (!Trim(name).empty()) query.out_fields.push_back(Trim(name));
  }
  const std::string geometry = Trim(request.Parameter("returnGeometry"));
  if (EqualsNoCase(geometry, "false")) {
    query.return_geometry = false;
  } else if (!geometry.empty() && !EqualsNoCase(geometry, "true")) {
    return Fail(E_INVALIDARG, "The returnGeometry must be true or false.");
  }
  std::optional<int64_t> offset;
  RETURN_IF_FAILED(ReadCount(request, "resultOffset", offset));
  query.offset = offset.value_or(0);
  return ReadCount(request, "resultRecordCount", query.record_count);
}

HRESULT QueryRows(Table& table, const LayerRows& layer, const LayerQuery& query, JsonObject& answer) {
  std::vector<int> chosen;
  RETURN_IF_FAILED(ChooseFields(table, layer, query, chosen));
  QueryFilter filter;
  RETURN_IF_FAILED(
      CombineWhereClauses(query.where, layer.definition_query ? *layer.definition_query : "", filter.where));
  const int object_id = table.ObjectIdIndex();
  // Pages follow one another only in a fixed order.
  if (object_id >= 0 && table.GetWorkspace().IsDatabase())
    filter.order_by.push_back({table.GetFields()[object_id].name});
  const int shape = table.ShapeIndex();
  const bool with_shapes = query.return_geometry && shape >= 0;

  const int64_t limit = std::min(query.record_count.value_or(layer.max_record_count), layer.max_record_count);
  const Fields& fields = table.GetFields();
  JsonArray features;
  int64_t seen = 0;
  bool exceeded = false;
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  Row row;
  HRESULT hr = S_OK;
  while ((hr = cursor.Next(row)) == S_OK) {
    if (seen++ < query.offset) continue;
    if (static_cast<int64_t>(features.Size()) >= limit) {
      exceeded = true;
      break;
    }
    JsonObject attributes;
    for (const int index : chosen) {
      if (static_cast<size_t>(index) < row.size()) attributes.Set(fields[index].name, AttributeJson(row[index]));
    }
    JsonObject feature{{"attributes", attributes}};
    if (with_shapes && static_cast<size_t>(shape) < row.size()) {
      const auto* geometry = std::get_if<Geometry>(&row[shape]);
      feature.Set("geometry", geometry && !geometry->IsNull() ? JsonValue(ToJson(*geometry, WithReference::kNo))
                                                              : JsonValue(nullptr));
    }
    features.Add(feature);
  }
  RETURN_IF_FAILED(hr);

  JsonArray field_list;
  for (const int index : chosen) {
    field_list.Add(JsonObject{{"name", fields[index].name},
                              {"type", FieldTypeToString(fields[index].type)},
                              {"alias", fields[index].AliasName()}});
  }
  answer = JsonObject{{"objectIdFieldName", object_id >= 0 ? fields[object_id].name : ""}};
  if (shape >= 0) {
    answer.Set("geometryType", GeometryTypeToString(table.GetGeometryDef().type));
    answer.Set("spatialReference", ToJson(table.GetGeometryDef().spatial_reference));
  }
  answer.Set("fields", field_list);
  answer.Set("features", features);
  if (exceeded) answer.Set("exceededTransferLimit", true);
  return S_OK;
}

}  // namespace zandrel::server
