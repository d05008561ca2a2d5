/*
 * Turns the parameters of a request into a query and answers it from a table as JSON.
 * LayerQuery::Read checks what can be judged without a table. QueryRows then holds the field names
 * against the table and the layer's hidden fields, joins the caller's where clause to the layer's,
 * and either counts and measures the matching rows or reads one page of them. The output fields,
 * the where clause and the sort order each have their own check for hidden fields, and a change to
 * one of these concerns the other two.
 */
#include "server/rest/layer_query.h"

#include <algorithm>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel::server {
namespace {

// Without the parameter the count stays unset, which the caller can tell from a 0 that was asked
// for.
HRESULT ReadCount(const Request& request, std::string_view name, std::optional<int64_t>& count) {
  const std::string text = Trim(request.Parameter(name));
  if (text.empty()) return S_OK;
  const std::optional<int64_t> value = JsonValue(text).AsInt64();
  if (!value || *value < 0) return Fail(E_INVALIDARG, "The {} must be a whole number of 0 or more.", name);
  count = value;
  return S_OK;
}

// An empty parameter leaves the flag as it was, so the default is whatever the caller put there.
// Other spellings, such as 1 or yes, are refused.
HRESULT ReadFlag(const Request& request, std::string_view name, bool& flag) {
  const std::string text = Trim(request.Parameter(name));
  if (EqualsNoCase(text, "true")) {
    flag = true;
  } else if (EqualsNoCase(text, "false")) {
    flag = false;
  } else if (!text.empty()) {
    return Fail(E_INVALIDARG, "The {} must be true or false.", name);
  }
  return S_OK;
}

// A shape in JSON, or an envelope or a point as its coordinates separated by commas.
HRESULT ReadFilterShape(const Request& request, Geometry& geometry) {
  const std::string text = Trim(request.Parameter("geometry"));
  // The shape is left as it came, so a query without the parameter has no place to filter by.
  if (text.empty()) return S_OK;
  if (text.starts_with("{")) {
    JsonObject json;
    if (FAILED(JsonObject::Parse(text, json)) || FAILED(FromJson(json, geometry)) || geometry.IsNull()) {
      return Fail(E_INVALIDARG, "The geometry must be a shape in JSON, or xmin,ymin,xmax,ymax.");
    }
    return S_OK;
  }
  std::vector<double> numbers;
  for (const std::string& part : Split(text, ',')) {
    const std::optional<double> number = JsonValue(Trim(part)).AsDouble();
    if (!number) return Fail(E_INVALIDARG, "The geometry must be a shape in JSON, or xmin,ymin,xmax,ymax.");
    numbers.push_back(*number);
  }
  // The count of numbers tells the shapes apart: "5,7" is a point and "0,0,10,5" an envelope.
  // Equal limits are let through, so an envelope may be as flat as a line or a point.
  if (numbers.size() == 2) {
    geometry = Geometry::FromPoint({numbers[0], numbers[1]});
  } else if (numbers.size() == 4 && numbers[0] <= numbers[2] && numbers[1] <= numbers[3]) {
    geometry = Geometry::FromEnvelope({numbers[0], numbers[1], numbers[2], numbers[3]});
  } else {
    return Fail(E_INVALIDARG, "The geometry must be a shape in JSON, or xmin,ymin,xmax,ymax.");
  }
  return S_OK;
}

// "name [ASC | DESC], ...", in any case.
HRESULT ReadOrder(const Request& request, std::vector<SortKey>& order) {
  for (const std::string& entry : Split(request.Parameter("orderByFields"), ',')) {
    const std::vector<std::string> words = Split(Trim(entry), ' ');
    std::vector<std::string> parts;
    // Several blanks in a row split into empty words, which are dropped here so that they do not
    // count as parts.
    for (const std::string& word : words) {
      if (!Trim(word).empty()) parts.push_back(Trim(word));
    }
    if (parts.empty()) continue;
    // "POP  desc, NAME" gives POP descending and NAME ascending. A second word other than ASC or
    // DESC, or a third word, is refused.
    const bool descending = parts.size() == 2 && EqualsNoCase(parts[1], "DESC");
    if (parts.size() > 2 || (parts.size() == 2 && !descending && !EqualsNoCase(parts[1], "ASC"))) {
      return Fail(E_INVALIDARG, "The orderByFields must be names of fields, each with ASC or DESC after it.");
    }
    order.push_back({parts[0], !descending});
  }
  return S_OK;
}

// The count alone needs no row: the table counts those that meet the filter, reading shapes only to test them.
HRESULT Count(Table& table, const QueryFilter& filter, JsonObject& answer) {
  int64_t count = 0;
  RETURN_IF_FAILED(table.Count(filter, count));
  answer = JsonObject{{"count", count}};
  return S_OK;
}

// The extent needs the shape of every matching row, so the rows are walked and the count comes
// from the same pass. It is put in the answer only if it was asked for too. QueryRows passes a
// filter without offset or order, so the whole match is measured and not one page.
HRESULT CountAndMeasure(Table& table, const QueryFilter& filter, const LayerQuery& query, JsonObject& answer) {
  if (!query.extent_only) return Count(table, filter, answer);
  int64_t count = 0;
  Envelope extent;
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  const int shape = table.ShapeIndex();
  RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
    ++count;
    // The row is already counted at this point: one without a shape adds to the count but not to
    // the extent.
    if (shape < 0 || static_cast<size_t>(shape) >= row.size()) return S_OK;
    if (const auto* geometry = std::get_if<Geometry>(&row[shape]); geometry && !geometry->IsEmpty()) {
      extent = extent.IsEmpty() ? geometry->Extent() : extent.Union(geometry->Extent());
    }
    return S_OK;
  }));
  answer = JsonObject();
  if (query.count_only) answer.Set("count", count);
  // The filter asks for the shapes in out_sr when there is one, so the extent is in that reference
  // and is labelled with it.
  extent.spatial_reference = query.out_sr.IsUnknown() ? table.GetGeometryDef().spatial_reference : query.out_sr;
  answer.Set("extent", ToJson(extent));
  return S_OK;
}

// A value that is no integer, number or text, a null among them, becomes a JSON null.
JsonValue AttributeJson(const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

// The object ID stays open even if it is listed as hidden, since answers name it and pages are
// ordered by it. For a shape this gives false as well, so the callers test for the geometry type
// themselves.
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
    // With "*" or no list, hidden fields are left out without a word. A hidden field that is asked
    // for by name is an error further down.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].type != FieldType::kGeometry && !IsHidden(layer, fields[i])) chosen.push_back(static_cast<int>(i));
    }
    return S_OK;
  }
  for (const std::string& name : query.out_fields) {
    const int index = table.FindField(name);
    // The test for an index below 0 has to come first, as the others use the index. A missing
    // field, a hidden one and the shape are refused with the same words.
    if (index < 0 || IsHidden(layer, fields[index]) || fields[index].type == FieldType::kGeometry) {
      return Fail(E_INVALIDARG, "The layer has no field '{}'.", name);
    }
    // A name given twice is answered once, at its first place: "b,a,b" gives b and a.
    if (std::ranges::find(chosen, index) == chosen.end()) chosen.push_back(index);
  }
  return S_OK;
}

// What one pass over the rows needs to know. `chosen` is a reference, so the list has to outlive
// the page.
struct Page {
  const std::vector<int>& chosen;  // The fields of the attributes.
  int shape = -1;                  // The field of the shapes to answer with; -1 for none.
  int64_t limit = 0;               // The most features; one more sets `exceeded`.
};

JsonObject Feature(const Table& table, const Page& page, const Row& row) {
  const Fields& fields = table.GetFields();
  JsonObject attributes;
  for (const int index : page.chosen) {
    // A row may hold fewer values than the table has fields, and the attribute is then left out.
    if (static_cast<size_t>(index) < row.size()) attributes.Set(fields[index].name, AttributeJson(row[index]));
  }
  JsonObject feature{{"attributes", attributes}};
  if (page.shape >= 0 && static_cast<size_t>(page.shape) < row.size()) {
    const auto* geometry = std::get_if<Geometry>(&row[page.shape]);
    // A row without a shape gets a "geometry" of null, while the member is missing when no shapes
    // were asked for. The reference is not repeated with each shape, because DescribeRows gives it
    // once for the whole answer.
    feature.Set("geometry", geometry && !geometry->IsNull() ? JsonValue(ToJson(*geometry, WithReference::kNo))
                                                            : JsonValue(nullptr));
  }
  return feature;
}

HRESULT ReadFeatures(Table& table, const QueryFilter& filter, const Page& page, JsonArray& features, bool& exceeded) {
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  Row row;
  HRESULT hr = S_OK;
  while ((hr = cursor.Next(row)) == S_OK) {
    // Checked for every row, so that a long read ends soon after its caller has gone.
    if (AbandonScope::IsAbandoned()) return Fail(E_ABORT, "The query's caller has gone.");
    // The test is made on a row already read but not yet added, which shows that there are more.
    // With a limit of 2, a third row sets the mark and is dropped, while exactly two rows leave it
    // unset. A limit of 0 gives no features but still tells whether there is a row.
    if (static_cast<int64_t>(features.Size()) >= page.limit) {
      exceeded = true;
      return S_OK;
    }
    features.Add(Feature(table, page, row));
  }
  // Any code but S_OK ends the loop, and one that is not a failure means that the rows have come
  // to their end.
  return FAILED(hr) ? hr : S_OK;
}

// The members of an answer that come before its features.
void DescribeRows(const Table& table, const std::vector<int>& chosen, const LayerQuery& query, JsonObject& answer) {
  const Fields& fields = table.GetFields();
  JsonArray field_list;
  for (const int index : chosen) {
    field_list.Add(JsonObject{{"name", fields[index].name},
                              {"type", FieldTypeToString(fields[index].type)},
                              {"alias", fields[index].AliasName()}});
  }
  const int object_id = table.ObjectIdIndex();
  answer = JsonObject{{"objectIdFieldName", object_id >= 0 ? fields[object_id].name : ""}};
  if (table.ShapeIndex() >= 0) {
    answer.Set("geometryType", GeometryTypeToString(table.GetGeometryDef().type));
    // The same choice of reference as in the filter that reads the shapes. The two have to agree,
    // or the coordinates would be labelled wrongly.
    answer.Set("spatialReference",
               ToJson(query.out_sr.IsUnknown() ? table.GetGeometryDef().spatial_reference : query.out_sr));
  }
  answer.Set("fields", field_list);
}

// A field of the where clause is one that the caller could also ask for: a field that the layer hides is refused
// with the same words as one that the table lacks, so that neither tells which it is.
HRESULT CheckWhereFields(const Table& table, const LayerRows& layer, std::string_view where) {
  // The clause checked is the caller's alone, before it is joined to the layer's definition query,
  // which may well use fields that the layer hides.
  std::vector<std::string> names;
  if (FAILED(FieldsOfWhereClause(where, names))) return Fail(E_INVALIDARG, "{}", GetErrorDescription());
  const Fields& fields = table.GetFields();
  for (const std::string& name : names) {
    const int index = table.FindField(name);
    if (index < 0 || IsHidden(layer, fields[index]) || fields[index].type == FieldType::kGeometry) {
      return Fail(E_INVALIDARG, "The layer has no field '{}'.", name);
    }
  }
  return S_OK;
}

// The order of the rows, which pages follow one another in: the caller's, over fields that it could ask for, and then
// the object IDs. Only a database sorts its rows.
HRESULT ChooseOrder(const Table& table, const LayerRows& layer, const LayerQuery& query, QueryFilter& filter) {
  const Fields& fields = table.GetFields();
  for (const SortKey& key : query.order_by) {
    const int index = table.FindField(key.field);
    if (index < 0 || IsHidden(layer, fields[index]) || fields[index].type == FieldType::kGeometry) {
      return Fail(E_INVALIDARG, "The layer has no field '{}'.", key.field);
    }
    // The name is passed on as the table spells it and not as the caller wrote it.
    filter.order_by.push_back({fields[index].name, key.ascending});
  }
  const int object_id = table.ObjectIdIndex();
  if (object_id >= 0 && table.GetWorkspace().IsDatabase()) {
    // The object ID settles the order of rows that are equal in the caller's keys. Without it, two
    // requests could order such rows differently, and a row could show up on two pages or on none.
    filter.order_by.push_back({fields[object_id].name});
    return S_OK;
  }
  // Reached when the workspace is no database or the table has no object ID. Rows in their own
  // order are fine then, but a sort that was asked for is refused and not quietly ignored.
  if (!query.order_by.empty()) return Fail(E_INVALIDARG, "The rows of this layer cannot be sorted by orderByFields.");
  return S_OK;
}

}  // namespace

HRESULT ReadSpatialReference(const Request& request, std::string_view name, SpatialReference& reference) {
  // A missing parameter is no error: the reference stays unknown, and the caller puts its own
  // default in its place.
  reference = {};
  const std::string text = Trim(request.Parameter(name));
  if (text.empty()) return S_OK;
  JsonValue value;
  if (SUCCEEDED(JsonValue::Parse(text, value))) {
    // "4326" is taken as a WKID and an object as a reference in JSON. A number that is no WKID
    // ends in the same refusal as a malformed text.
    if (const std::optional<int> wkid = value.AsInt()) {
      if (SUCCEEDED(SpatialReference::FromWkid(*wkid, reference))) return S_OK;
    } else if (value.GetKind() == JsonValue::Kind::kObject && SUCCEEDED(FromJson(value.Members(), reference))) {
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The {} must be a WKID or a spatial reference in JSON.", name);
}

HRESULT LayerQuery::Read(const Request& request, LayerQuery& query) {
  query = {};
  const std::string format = Trim(request.Parameter("f"));
  if (!format.empty() && !EqualsNoCase(format, "json") && !EqualsNoCase(format, "pjson")) {
    return Fail(E_INVALIDARG, "A query answers in JSON only, not in '{}'.", format);
  }
  if (const std::string where = Trim(request.Parameter("where")); !where.empty()) query.where = where;
  // This also covers the default clause, which stays when the parameter is empty. The names in the
  // clause are checked in QueryRows, because no table is known here.
  if (FAILED(CheckWhereClause(query.where))) return Fail(E_INVALIDARG, "{}", GetErrorDescription());
  for (const std::string& name : Split(request.Parameter("outFields"), ',')) {
    if (!Trim(name).empty()) query.out_fields.push_back(Trim(name));
  }
  RETURN_IF_FAILED(ReadFlag(request, "returnGeometry", query.return_geometry));
  RETURN_IF_FAILED(ReadFlag(request, "returnCountOnly", query.count_only));
  RETURN_IF_FAILED(ReadFlag(request, "returnExtentOnly", query.extent_only));
  RETURN_IF_FAILED(ReadFilterShape(request, query.geometry));
  SpatialReference in_sr;
  RETURN_IF_FAILED(ReadSpatialReference(request, "inSR", in_sr));
  // A reference within the shape's own JSON wins over "inSR".
  if (query.geometry.GetSpatialReference().IsUnknown() && !in_sr.IsUnknown()) {
    query.geometry = query.geometry.WithSpatialReference(in_sr);
  }
  if (const std::string relation = Trim(request.Parameter("spatialRel")); !relation.empty()) {
    query.relation = StringToSpatialRelation(relation);
  }
  RETURN_IF_FAILED(ReadSpatialReference(request, "outSR", query.out_sr));
  std::optional<int64_t> offset;
  RETURN_IF_FAILED(ReadOrder(request, query.order_by));
  RETURN_IF_FAILED(ReadCount(request, "resultOffset", offset));
  query.offset = offset.value_or(0);
  // The count is left unset when it is missing, and QueryRows then uses the layer's limit.
  return ReadCount(request, "resultRecordCount", query.record_count);
}

namespace {

// A clause that the table refuses as it writes or runs it, such as a function that its engine lacks or PostgreSQL's
// comparison of a text with a number, is the caller's to mend.
HRESULT RefusedClause(HRESULT hr) {
  // One code alone is turned into the caller's error. Other failures, such as a lost connection or
  // a refusal already worded, pass through unchanged.
  return hr == GDB_E_INVALID_SQL ? Fail(E_INVALIDARG, "{}", GetErrorDescription()) : hr;
}

HRESULT ReadRows(Table& table, const std::vector<int>& chosen, const LayerQuery& query, QueryFilter& filter,
                 int64_t limit, JsonObject& answer) {
  JsonArray features;
  bool exceeded = false;
  // A shape index of -1 keeps the shapes out of the features, whether the caller declined them or
  // the table has none.
  const Page page{.chosen = chosen, .shape = query.return_geometry ? table.ShapeIndex() : -1, .limit = limit};
  RETURN_IF_FAILED(ReadFeatures(table, filter, page, features, exceeded));
  // DescribeRows assigns the whole answer, so it has to come before the members that are set
  // below.
  DescribeRows(table, chosen, query, answer);
  answer.Set("features", features);
  if (exceeded) answer.Set("exceededTransferLimit", true);
  return S_OK;
}

}  // namespace

// The fields are checked before a row is read, so a request with a wrong name costs no search.
HRESULT QueryRows(Table& table, const LayerRows& layer, const LayerQuery& query, JsonObject& answer) {
  std::vector<int> chosen;
  RETURN_IF_FAILED(ChooseFields(table, layer, query, chosen));
  RETURN_IF_FAILED(CheckWhereFields(table, layer, query.where));
  QueryFilter filter;
  // The rows have to meet both clauses. A layer without a definition query passes an empty one.
  RETURN_IF_FAILED(
      CombineWhereClauses(query.where, layer.definition_query ? *layer.definition_query : "", filter.where));
  filter.geometry = query.geometry;
  filter.relation = query.relation;
  filter.output_spatial_reference = query.out_sr;
  // The order goes into a copy because a count or an extent does not need it. It is still worked
  // out before them, so an orderByFields that cannot be met is refused there as well.
  QueryFilter ordered = filter;
  RETURN_IF_FAILED(ChooseOrder(table, layer, query, ordered));
  if (query.count_only || query.extent_only) return RefusedClause(CountAndMeasure(table, filter, query, answer));
  ordered.offset = query.offset;
  // The caller can lower the layer's limit but not raise it: with a limit of 1000, asking for 10
  // gives 10, asking for 5000 gives 1000, and so does asking for nothing.
  const int64_t limit = std::min(query.record_count.value_or(layer.max_record_count), layer.max_record_count);
  return RefusedClause(ReadRows(table, chosen, query, ordered, limit, answer));
}

}  // namespace zandrel::server
