/*
 * Turns table rows into JSON text by appending to one string, so a document is built only for less
 * common values and shapes. The constructors of RowSerializer settle the written fields, the
 * ready-made key texts and the row positions of the object ID and the shape, and Append then uses
 * them for each row. WriteRows feeds it from a cursor and hands the text to a sink in pieces,
 * while WriteFeatureSet puts a header in front and closes the array and the object.
 */
#include "platform/geodatabase/json/row_json.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// A piece goes to the sink once it has reached this size, so it can be longer by up to one row.
constexpr size_t kPieceSize = 64 * 1024;

template <class Number>
void AppendNumber(Number number, std::string& text) {
  if (!std::isfinite(number)) {
    text += "null";
    return;
  }
  // The shortest text that reads back as the same number, whatever the locale: 0.1 gives "0.1". A
  // double takes at most 24 characters and an int64_t 20, so both fit.
  char digits[32];
  text.append(digits, std::to_chars(digits, std::end(digits), number).ptr);
}

// The kind of the held value decides before the field's type: an int64_t or a double is written as
// a number for any type. Null, and strings of types other than kString, go through ToJson.
void AppendValue(FieldType type, const FieldValue& value, std::string& text) {
  const auto* string = std::get_if<std::string>(&value);
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    AppendNumber(*integer, text);
  } else if (const auto* number = std::get_if<double>(&value)) {
    AppendNumber(*number, text);
  } else if (string && type == FieldType::kString) {
    AppendJsonString(text, *string);
  } else {
    ToJson(type, value).AppendTo(text);
  }
}

// Points come by the million, so they take no detour through a document.
void AppendFlatPoint(const OGRPoint& point, RowFormat format, std::string& text) {
  // x 1.5 and y 2 give {"x":1.5,"y":2} or {"type":"Point","coordinates":[1.5,2]}. Z and M are not
  // written, so the caller must pass only points that have neither.
  const bool geo_json = format == RowFormat::kGeoJson;
  text += geo_json ? R"({"type":"Point","coordinates":[)" : R"({"x":)";
  AppendNumber(point.getX(), text);
  text += geo_json ? "," : R"(,"y":)";
  AppendNumber(point.getY(), text);
  text += geo_json ? "]}" : "}";
}

void AppendGeoJson(const Geometry& shape, std::string& text) {
  char* json = shape.IsEmpty() ? nullptr : shape.Native()->exportToJson();
  // A failed export returns null and is written like an empty shape. The text is the caller's to
  // free, and CPLFree accepts a null pointer.
  text += json ? json : "null";
  CPLFree(json);
}

Geometry WithDimensions(const Geometry& shape, bool with_z, bool with_m) {
  if ((with_z || !shape.HasZ()) && (with_m || !shape.HasM())) return shape;
  OGRGeometry* copy = shape.Native()->clone();
  if (!with_z) copy->set3D(false);
  if (!with_m) copy->setMeasured(false);
  return Geometry::Adopt(copy, shape.GetSpatialReference());
}

JsonObject FeatureSetHeader(const Table& table, const QueryFilter& filter, const Fields& fields,
                            const FeatureSetOptions& options) {
  JsonObject header{{"objectIdFieldName", table.GetFields()[table.ObjectIdIndex()].name}};
  if (table.GlobalIdIndex() >= 0) header.Set("globalIdFieldName", table.GetFields()[table.GlobalIdIndex()].name);
  if (FindField(fields, FieldType::kGeometry) >= 0) {
    const GeometryDef& shapes = table.GetGeometryDef();
    const SpatialReference& output = filter.output_spatial_reference;
    header.Set("geometryType", GeometryTypeToString(shapes.type));
    if (options.with_spatial_reference) {
      header.Set("spatialReference", ToJson(output.IsUnknown() ? shapes.spatial_reference : output));
    }
    if (shapes.has_z && options.with_z) header.Set("hasZ", true);
    if (shapes.has_m && options.with_m) header.Set("hasM", true);
  }
  if (options.with_fields) {
    JsonArray list;
    for (const Field& field : fields) {
      if (field.type != FieldType::kGeometry) list.Add(ToJson(field));
    }
    header.Set("fields", list);
  }
  return header;
}

}  // namespace

RowSerializer::RowSerializer(const Fields& fields, const std::vector<int>& indexes, RowJsonOptions options)
    : options_(options) {
  for (size_t i = 0; i < std::min(fields.size(), indexes.size()); ++i) AddField(fields[i], indexes[i]);
}

RowSerializer::RowSerializer(const Table& table, const std::vector<std::string>& sub_fields, RowJsonOptions options)
    : options_(options) {
  const Fields& fields = table.GetFields();
  if (sub_fields.empty() || std::ranges::count(sub_fields, "*") > 0) {
    for (int i = 0; i < std::ssize(fields); ++i) AddField(fields[i], i);
  }
  // After "*" this loop finds nothing new, as all fields are there already. Otherwise it skips
  // repeated names and those the table lacks: {"Name", "Name"} writes one field.
  for (const std::string& name : sub_fields) {
    const int index = table.FindField(name);
    if (index >= 0 && FindField(fields_, name) < 0) AddField(fields[index], index);
  }
}

void RowSerializer::AddField(const Field& field, int index) {
  fields_.push_back(field);
  if (field.type == FieldType::kOID) object_id_ = index;
  if (field.type == FieldType::kGeometry) {
    shape_ = index;
    return;
  }
  // The comma depends on the attributes so far, not on the fields, so a shape in first place
  // causes no stray comma: Shape, OBJECTID and Name give the keys "OBJECTID": and ,"Name": here.
  std::string key = attributes_.empty() ? "" : ",";
  AppendJsonString(key, field.name);
  attributes_.push_back({index, field.type, key + ':'});
}

void RowSerializer::AppendAttributes(const Row& row, std::string& text) const {
  text += '{';
  for (const Attribute& attribute : attributes_) {
    text += attribute.key;
    AppendValue(attribute.type, row[attribute.index], text);
  }
  text += '}';
}

void RowSerializer::AppendShape(const FieldValue& value, std::string& text) const {
  const auto* stored = std::get_if<Geometry>(&value);
  if (!stored || stored->IsNull()) {
    text += "null";
    return;
  }
  const bool geo_json = options_.format == RowFormat::kGeoJson;
  Geometry shape = WithDimensions(*stored, options_.with_z, options_.with_m && !geo_json);
  if (options_.max_allowable_offset > 0) {
    Geometry generalized;
    // A shape that cannot be generalized is written as it is.
    if (SUCCEEDED(shape.Generalize(options_.max_allowable_offset, generalized))) shape = generalized;
    // The failure is not reported, so the error information it may have left must not reach the
    // caller.
    ClearErrorInfo();
  }
  shape = shape.RoundCoordinates(options_.digits_after_decimal);
  // Tested after the dimensions were dropped, so a point with Z also takes the short way when
  // with_z is false. Empty points do not, as they have no coordinates to write.
  if (shape.Type() == GeometryType::kPoint && !shape.IsEmpty() && !shape.HasZ() && !shape.HasM()) {
    AppendFlatPoint(*shape.Native()->toPoint(), options_.format, text);
  } else if (geo_json) {
    AppendGeoJson(shape, text);
  } else {
    JsonValue(ToJson(shape, WithReference::kNo)).AppendTo(text);
  }
}

void RowSerializer::Append(const Row& row, std::string& text) const {
  const bool geo_json = options_.format == RowFormat::kGeoJson;
  text += geo_json ? R"({"type":"Feature",)" : "{";
  if (geo_json && object_id_ >= 0) {
    text += R"("id":)";
    AppendValue(FieldType::kOID, row[object_id_], text);
    text += ',';
  }
  text += geo_json ? R"("properties":)" : R"("attributes":)";
  AppendAttributes(row, text);
  if (shape_ >= 0) {
    text += R"(,"geometry":)";
    AppendShape(row[shape_], text);
  } else if (geo_json) {
    text += R"(,"geometry":null)";
  }
  text += '}';
}

HRESULT WriteRows(Cursor& cursor, const RowSerializer& serializer, const TextSink& sink, int64_t& count) {
  std::string piece;
  RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
    // Counts across calls: with 3 on entry, the first row gets a comma in front and the count
    // becomes 4.
    if (count++ > 0) piece += ',';
    serializer.Append(row, piece);
    if (piece.size() < kPieceSize) return S_OK;
    const HRESULT hr = sink(piece);
    piece.clear();
    return hr;
  }));
  // The rest may be empty, so a sink has to accept empty text.
  return sink(piece);
}

HRESULT WriteFeatureSet(Table& table, const QueryFilter& filter, const FeatureSetOptions& options,
                        const TextSink& sink) {
  Cursor cursor;
  // Comes before the first call of the sink, so a failed search leaves no output.
  RETURN_IF_FAILED(table.Search(filter, cursor));
  const RowSerializer serializer(table, filter.sub_fields,
                                 {.format = RowFormat::kFeature,
                                  .with_z = options.with_z,
                                  .with_m = options.with_m,
                                  .max_allowable_offset = options.max_allowable_offset,
                                  .digits_after_decimal = options.digits_after_decimal});
  std::string opening = FeatureSetHeader(table, filter, serializer.WrittenFields(), options).ToString();
  // Without its closing brace the header can go on: {"objectIdFieldName":"OBJECTID"} becomes
  // {"objectIdFieldName":"OBJECTID","features":[. The comma is right because the header has at
  // least that member.
  opening.pop_back();
  int64_t count = 0;
  RETURN_IF_FAILED(sink(opening + R"(,"features":[)"));
  RETURN_IF_FAILED(WriteRows(cursor, serializer, sink, count));
  return sink("]}");
}

}  // namespace zandrel
