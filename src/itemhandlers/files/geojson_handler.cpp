/*
 * Turns a GeoJSON document into tables of a scratch geodatabase, from which a feature collection
 * is generated or a service is staged and published. The features are first sorted into buckets by
 * geometry type, and each bucket works out a type for every property while they are added; only
 * then is a table made for each filled bucket and the rows written. The fields depend on all the
 * features of a bucket, so adding must be complete before flushing. Both steps walk a feature's
 * properties with the same skips and the same counting of repeated names, which is what leads a
 * value back to its field.
 */
#include "itemhandlers/files/geojson_handler.h"

#include <limits>

#include "handlers/overwrite_builders.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geojson.h"
#include "platform/geoprocessing/scratch_geodatabase.h"
#include "portal/names.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel {
namespace {

// In characters, as CharacterCount counts them, not in bytes. Kinds other than text carry this
// length too, so it is in place if their field is later widened to text.
constexpr int kDefaultTextLength = 255;
constexpr int kTextLengthMargin = 50;

// What each bucket takes, and the name of its class. Flushed in this order.
struct BucketKind {
  std::string_view name;
  GeometryType geometry_type;
  std::string_view types[2];
};
// The index of a bucket in ImportGeoJson is its index here, so the order ties each bucket to its
// types and its class name. Where only one type is listed, the second is an empty string_view,
// which the sorting has to pass over.
constexpr BucketKind kBuckets[] = {{"objects", GeometryType::kNull, {"Null"}},
                                   {"points", GeometryType::kPoint, {"Point"}},
                                   {"multipoints", GeometryType::kMultipoint, {"MultiPoint"}},
                                   {"polygons", GeometryType::kPolygon, {"Polygon", "MultiPolygon"}},
                                   {"lines", GeometryType::kPolyline, {"LineString", "MultiLineString"}}};

// The shape fields of a geodatabase, which a new class makes itself.
bool IsShapeMeasure(std::string_view name) {
  // Case does not matter, so "shape_area" is skipped as well. The typing of properties and the
  // writing of rows both ask this before they take a key, so a skipped property neither gets a
  // field nor counts as a repeated name.
  for (const std::string_view skipped : {"Shape_Length", "Shape_Area", "Shape__Length", "Shape__Area"}) {
    if (EqualsNoCase(name, skipped)) return true;
  }
  return false;
}

// Counts UTF-8 characters by leaving out continuation bytes, whose top two bits are 10. The letter
// é is the bytes C3 A9: C3 counts and A9 does not, so the result is 1.
int CharacterCount(std::string_view text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// A text of exactly 255 characters still gives 255, while 256 give 306 and 300 give 350.
int TextLength(int characters) {
  return characters > kDefaultTextLength ? characters + kTextLengthMargin : kDefaultTextLength;
}

// The properties of a feature: none when "properties" is null or absent; a failure when it is something else.
HRESULT ReadProperties(const JsonObject& feature, std::optional<JsonObject>& properties) {
  const JsonValue& member = feature["properties"];
  properties = member.AsObject();
  if (!properties && !member.IsNull()) return Fail(E_FAIL, "A feature's properties are not an object.");
  return S_OK;
}

// "features[3]", and its "id" when it has one, as a user finds the feature in the document.
std::string FeatureLabel(const Bucket::Feature& feature) {
  const JsonValue& id = feature.object["id"];
  const std::string label = fmt::format("features[{}]", feature.position);
  // An id is the document's text: a line break in it would read as a line of its own.
  if (id.IsString()) return fmt::format("{} (id \"{}\")", label, EscapeControlCharacters(id.Text()));
  return id.IsNumber() ? fmt::format("{} (id {})", label, id.ToString()) : label;
}

// Parses the geometry anew on each call, so a feature that both HasZ and InsertFeatures look at is
// parsed twice. A failure keeps the parser's code and puts the parser's description behind the
// feature's label.
HRESULT FeatureGeometry(const Bucket::Feature& feature, const SpatialReference& reference, Geometry& shape) {
  const std::optional<JsonObject> geometry = feature.object["geometry"].AsObject();
  if (!geometry) return Fail(E_FAIL, "The GeoJSON feature {} has no geometry.", FeatureLabel(feature));
  const HRESULT hr = FromGeoJson(*geometry, reference, shape);
  if (FAILED(hr)) {
    return Fail(hr, "The geometry of the GeoJSON feature {} cannot be read: {}", FeatureLabel(feature),
                GetErrorDescription());
  }
  return hr;
}

// Each feature into the bucket of its geometry's type, in document order; a feature of another type into none.
HRESULT SortIntoBuckets(const JsonArray& features, std::vector<Bucket>& buckets) {
  for (size_t position = 0; position < features.Size(); ++position) {
    const std::optional<JsonObject> feature = features[position].AsObject();
    if (!feature) return Fail(E_FAIL, "The GeoJSON feature features[{}] is not an object.", position);
    // Stays in place for a null geometry and matches the type of the "objects" bucket, so such a
    // feature becomes a row without a shape. A geometry that is not null must be an object with a
    // text "type", or the whole import fails.
    std::string type = "Null";
    if (const JsonValue& geometry = (*feature)["geometry"]; !geometry.IsNull()) {
      if (!geometry.AsObject() || !geometry["type"].IsString()) {
        return Fail(E_FAIL, "The geometry of the GeoJSON feature {} has no type.", FeatureLabel({position, *feature}));
      }
      type = geometry["type"].Text();
    }
    for (size_t i = 0; i < buckets.size(); ++i) {
      const auto& types = kBuckets[i].types;
      // The empty second entry must not be compared, or a geometry whose "type" is an empty string
      // would land in "objects".
      if (std::any_of(std::begin(types), std::end(types),
                      [&](std::string_view t) { return !t.empty() && EqualsNoCase(t, type); })) {
        RETURN_IF_FAILED(buckets[i].Add(position, *feature));
        break;
      }
    }
  }
  return S_OK;
}

// A property's value in its field: booleans as text, arrays and objects as their JSON, null as empty.
FieldValue PropertyValue(const JsonValue& value) {
  // The value keeps the kind it has in the document, whatever its field was widened to: the
  // integer 5 for a text field is handed on as an int64_t, not as the text "5".
  switch (value.GetKind()) {
    case JsonValue::Kind::kNull:
      return FieldValue();
    case JsonValue::Kind::kBoolean:
      return std::string(*value.AsBool() ? "true" : "false");
    case JsonValue::Kind::kInteger:
      return *value.AsInt64();
    case JsonValue::Kind::kDouble:
      return *value.AsDouble();
    case JsonValue::Kind::kString:
      return value.Text();
    case JsonValue::Kind::kArray:
    case JsonValue::Kind::kObject:
      return value.ToString();
  }
  return FieldValue();
}

// Gives each property of one feature its key, counting the properties of the same lower-case name before it.
class PropertyKeys {
 public:
  Bucket::PropertyKey Next(std::string_view name) {
    std::string lower = ToLower(name);
    // An unseen name starts at 0 and the increment gives back the count before this property, so
    // "Name" and then "NAME" yield ("name", 0) and ("name", 1). The counts belong to one feature,
    // so each feature needs a new PropertyKeys.
    const int earlier = seen_[lower]++;
    return {std::move(lower), earlier};
  }

 private:
  std::map<std::string, int> seen_;
};

// The row index of each property's field, by the property's key.
HRESULT PropertyIndexes(const Table& table, const std::map<Bucket::PropertyKey, std::string>& property_fields,
                        const std::string& class_name, std::map<Bucket::PropertyKey, int>& indexes) {
  // Looks each field up once, so that rows can be filled by index. The names are those that
  // GetFields settled on, not those of the document, and a missing one fails before any row is
  // written.
  for (const auto& [key, field] : property_fields) {
    const int index = table.FindField(field);
    if (index < 0) return Fail(E_FAIL, "The field {} of {} was not made.", field, class_name);
    indexes[key] = index;
  }
  return S_OK;
}

}  // namespace

HRESULT Bucket::Add(size_t position, const JsonObject& feature) {
  features_.push_back({position, feature});
  return UpdatePropertyTypes(feature);
}

// Merges one feature into the types gathered so far. Equal kinds stay as they are, two different
// kinds become text, and text is never narrowed again.
HRESULT Bucket::UpdatePropertyTypes(const JsonObject& feature) {
  std::optional<JsonObject> properties;
  RETURN_IF_FAILED(ReadProperties(feature, properties));
  if (!properties) return S_OK;
  PropertyKeys keys;
  for (const JsonMember& member : *properties) {
    if (member.name.empty() || IsShapeMeasure(member.name)) continue;
    // These starting values also serve a null, which therefore counts as text of 255 characters: a
    // property that is 5 in one feature and null in another ends up as text.
    Kind kind = Kind::kText;
    int length = kDefaultTextLength;
    switch (member.value.GetKind()) {
      case JsonValue::Kind::kInteger: {
        const int64_t value = *member.value.AsInt64();
        // Both ends of the 32-bit range belong to it: 2147483647 asks for an integer field,
        // 2147483648 for a double.
        kind = value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()
                   ? Kind::kInteger
                   : Kind::kDouble;
        break;
      }
      case JsonValue::Kind::kDouble:
        kind = Kind::kDouble;
        break;
      case JsonValue::Kind::kBoolean:
        kind = Kind::kBoolean;
        break;
      case JsonValue::Kind::kString:
        length = TextLength(CharacterCount(member.value.Text()));
        break;
      case JsonValue::Kind::kArray:
      case JsonValue::Kind::kObject:
        // Written as its JSON text, so the field must hold that text.
        length = TextLength(CharacterCount(member.value.ToString()));
        break;
      case JsonValue::Kind::kNull:
        break;
    }
    // Taken for each property that is not skipped, nulls included. InsertFeatures has to count the
    // same ones to arrive at the same keys.
    const PropertyKey key = keys.Next(member.name);
    const auto found = property_types_.find(key);
    if (found == property_types_.end()) {
      property_types_.emplace(key, PropertyType{member.name, kind, length});
      continue;
    }
    PropertyType& entry = found->second;
    // An integer that meets a double becomes text too, with the length of 255 it began with. A
    // text brings its own length: 5 and then a text of 300 characters give a text field of 350,
    // and a later 2.5 changes nothing.
    if (entry.kind == kind) {
      if (kind == Kind::kText) entry.length = std::max(entry.length, length);
    } else if (entry.kind != Kind::kText) {
      entry.kind = Kind::kText;
      if (kind == Kind::kText) entry.length = length;
    }
  }
  return S_OK;
}

// One shape with Z gives the whole class Z, so the search stops at the first. In a bucket without
// Z it parses every geometry before the answer is known.
HRESULT Bucket::HasZ(const SpatialReference& document_reference, bool& has_z) const {
  has_z = false;
  for (const Feature& feature : features_) {
    Geometry shape;
    RETURN_IF_FAILED(FeatureGeometry(feature, document_reference, shape));
    if (shape.HasZ()) {
      has_z = true;
      return S_OK;
    }
  }
  return S_OK;
}

// Builds the fields from the merged types and records in property_fields which field holds each
// property. The shape and object ID come after the property fields, so where names collide it is
// they that have to give way.
HRESULT Bucket::GetFields(const Workspace& workspace, const SpatialReference& target, bool has_z, Fields& fields,
                          std::map<PropertyKey, std::string>& property_fields) const {
  static constexpr ServerLogger log("Bucket.GetFields");
  property_fields.clear();
  Fields made;
  for (const auto& [key, entry] : property_types_) {
    Field field{.name = entry.name};
    switch (entry.kind) {
      case Kind::kInteger:
        field.type = FieldType::kInteger;
        break;
      case Kind::kDouble:
        field.type = FieldType::kDouble;
        break;
      case Kind::kText:
      // A boolean is written as "true" or "false" and so needs a text field.
      case Kind::kBoolean:
        field.type = FieldType::kString;
        field.length = entry.length;
        break;
    }
    made.push_back(field);
  }
  // Names that the geodatabase cannot hold are changed, and the properties follow their fields. A second property of
  // one name in a feature follows the first, and is named as any other name that is taken.
  made = FieldChecker(workspace.Kind()).Validate(made);
  // The map is walked in the same order as above, so position alone joins a key to its checked
  // field. This holds as long as Validate gives back one field for each it was given, in the same
  // order.
  size_t index = 0;
  for (const auto& [key, entry] : property_types_) property_fields[key] = made[index++].name;
  if (geometry_type_ != GeometryType::kNull) {
    std::string shape_name = "Shape";
    // A property may itself be called "Shape", and its field is already in the list, so the
    // geometry field needs a name that is still free.
    RETURN_IF_FAILED(PortalUtils::MakeUniqueFieldName(made, shape_name));
    made.push_back({.name = shape_name,
                    .type = FieldType::kGeometry,
                    .geometry = {.type = geometry_type_, .spatial_reference = target, .has_z = has_z}});
  }
  std::string object_id = "OBJECTID";
  // Done after the shape field has joined the list, so that its name is taken into account as
  // well.
  RETURN_IF_FAILED(PortalUtils::MakeUniqueFieldName(made, object_id));
  made.push_back({.name = object_id, .type = FieldType::kOID});
  // The text is put together only when it will be logged. A repeated name shows its place from the
  // second on, so the key ("name", 1) appears as name#2.
  if (ServerLogger::WillLog(LogLevel::kDetail)) {
    std::string names;
    for (const auto& [key, field] : property_fields) {
      names += key.second == 0 ? fmt::format("{} -> {} ", key.first, field)
                               : fmt::format("{}#{} -> {} ", key.first, key.second + 1, field);
    }
    log.Detail("field names: {}", names);
  }
  fields = std::move(made);
  return S_OK;
}

HRESULT Bucket::FlushToWorkspace(const SpatialReference& document_reference, Workspace& workspace,
                                 const SpatialReference& target, const std::string& class_name) const {
  static constexpr ServerLogger log("Bucket.FlushToWorkspace");
  // S_FALSE is a success code, so RETURN_IF_FAILED in ImportGeoJson goes on to the next bucket.
  if (features_.empty()) return S_FALSE;
  log.Detail("starting for {}.", class_name);
  bool has_z = false;
  // Has to be known before the table is made, because the geometry field is defined with or
  // without Z.
  if (geometry_type_ != GeometryType::kNull) RETURN_IF_FAILED(HasZ(document_reference, has_z));
  Fields fields;
  std::map<PropertyKey, std::string> property_fields;
  RETURN_IF_FAILED(GetFields(workspace, target, has_z, fields, property_fields));
  TablePtr table;
  RETURN_IF_FAILED(workspace.CreateTable(class_name, fields, table, {.spatial_index = false}));
  RETURN_IF_FAILED(InsertFeatures(document_reference, *table, property_fields, class_name));
  log.Detail("ending for {}.", class_name);
  return S_OK;
}

// Writes all rows through one cursor, refilling one row. The document's reference says how the
// coordinates are to be read; the reference of the class was settled when its geometry field was
// made.
HRESULT Bucket::InsertFeatures(const SpatialReference& document_reference, Table& table,
                               const std::map<PropertyKey, std::string>& property_fields,
                               const std::string& class_name) const {
  std::map<PropertyKey, int> property_indexes;
  RETURN_IF_FAILED(PropertyIndexes(table, property_fields, class_name, property_indexes));
  // The table of features without a geometry has no shape field. The check below then keeps
  // FeatureGeometry from being called, which would fail on a null geometry.
  const int shape_index = table.ShapeIndex();
  InsertCursor cursor;
  RETURN_IF_FAILED(table.Insert(cursor));
  Row row = table.NewRow();
  for (const Feature& feature : features_) {
    // Every property starts empty, so that a feature without one never keeps the value of the feature before it.
    for (const auto& [key, index] : property_indexes) row[index] = FieldValue();
    if (shape_index >= 0) {
      Geometry shape;
      RETURN_IF_FAILED(FeatureGeometry(feature, document_reference, shape));
      row[shape_index] = shape;
    }
    std::optional<JsonObject> properties;
    RETURN_IF_FAILED(ReadProperties(feature.object, properties));
    PropertyKeys keys;
    // Null properties turn into an empty object, so the feature still becomes a row, with its
    // property fields empty.
    for (const JsonMember& member : properties.value_or(JsonObject())) {
      if (member.name.empty() || IsShapeMeasure(member.name)) continue;
      // The key is taken before the null check. In a feature with a null "Name" and then a "NAME",
      // the second must still be ("name", 1), or its value would go into the field of the first.
      const auto found = property_indexes.find(keys.Next(member.name));
      // A null leaves the field empty.
      if (found != property_indexes.end() && !member.value.IsNull()) row[found->second] = PropertyValue(member.value);
    }
    // The cursor gets a copy, so the row that is filled again for the next feature stays as it was
    // built here.
    Row inserted = row;
    RETURN_IF_FAILED(cursor.Insert(inserted));
  }
  // A failure to finish fails the import, even when every row was accepted.
  return cursor.Finish();
}

HRESULT GeoJsonHandler::ImportGeoJson(const JsonObject& publish_parameters, WorkspacePtr& workspace) {
  static constexpr ServerLogger log("GeoJsonHandler.ImportGeoJson");
  log.Detail("starting");
  FileSystemPath file = data_file_path_;
  // The item's data file comes first. Without one the work folder is searched, and a *.json is
  // looked for only after the search for a *.geojson has failed.
  if (file.IsEmpty() || !file.IsFile()) {
    std::string name;
    if (FAILED(FindFirstFileName(work_folder_, "*.geojson", name)) &&
        FAILED(FindFirstFileName(work_folder_, "*.json", name))) {
      return SetErrorInfo(E_INVALIDARG, "No geojson found in item (*.geojson or *.json).");
    }
    file = work_folder_ / name;
  }
  SpatialReference target;
  RETURN_IF_FAILED(GetTargetSpatialReference(publish_parameters, target));

  log.Detail("parsing geojson.");
  JsonObject document;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, document));
  log.Detail("getting common spatial ref form geojson or defaulting to wgs84.");
  SpatialReference document_reference = SpatialReference::Wgs84();
  // An absent or null "crs" is no error and leaves WGS 84 in force, but an object that cannot be
  // read as a reference ends the import.
  if (const std::optional<JsonObject> crs = document["crs"].AsObject()) {
    RETURN_IF_FAILED(FromGeoJsonCrs(*crs, document_reference));
  }

  log.Detail("creating buckets.");
  std::vector<Bucket> buckets;
  for (const BucketKind& kind : kBuckets) buckets.emplace_back(kind.geometry_type);
  const std::optional<JsonArray> features = document["features"].AsArray();
  if (!features) return SetErrorInfo(E_INVALIDARG, "The GeoJSON document has no \"features\".");
  log.Detail("sorting features into buckets.");
  RETURN_IF_FAILED(SortIntoBuckets(*features, buckets));

  WorkspacePtr scratch;
  // All features have been sorted by now, so a malformed feature or property list fails before the
  // geodatabase is opened. Coordinates are parsed only during the flush and can still fail there.
  RETURN_IF_FAILED(OpenScratchGeodatabase(work_folder_, scratch));
  log.Detail("flushing buckets as feature classes.");
  for (size_t i = 0; i < buckets.size(); ++i) {
    RETURN_IF_FAILED(buckets[i].FlushToWorkspace(document_reference, *scratch, target, std::string(kBuckets[i].name)));
  }
  log.Detail("ending");
  // Handed out only once every bucket is written; on a failure the caller's pointer is left as it
  // was.
  workspace = scratch;
  return S_OK;
}

HRESULT GeoJsonHandler::Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                 std::string& result) {
  static constexpr ServerLogger log("Generate");
  WorkspacePtr workspace;
  RETURN_IF_FAILED(ImportGeoJson(publish_parameters, workspace));
  std::vector<TablePtr> feature_classes;
  bool exceeded = false;
  // Called for its verdict on the record limit. The tables it collects are not passed on, since
  // the result is built from the workspace.
  RETURN_IF_FAILED(CollectFeatureClasses(*workspace, publish_parameters, feature_classes, exceeded));
  if (exceeded) {
    static const ServerMsgMgr no_messages;
    return (messages_ ? *messages_ : no_messages).ReportError(E_FAIL, log, Message::kTooManyRecords);
  }
  return BuildFeatureCollectionFromWorkspace(publish_parameters, *workspace, result);
}

HRESULT GeoJsonHandler::Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>&,
                                JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("Publish");
  // A copy, because the overwrite step works on the parameters and the caller's are const. Without
  // publish options that step is left out.
  JsonObject parameters = publish_parameters;
  OverwritePubParamsBuilder_GeoJSON builder(messages_);
  if (publish_options != nullptr) RETURN_IF_FAILED(PrepareOverwrite(parameters, publish_options, &builder));
  // Checked after PrepareOverwrite, so that it judges the parameters that will be staged, and
  // before the import, so that a missing name costs no work on the data.
  if (parameters["name"].Text().empty()) {
    static const ServerMsgMgr no_messages;
    return (messages_ ? *messages_ : no_messages).ReportError(E_FAIL, log, Message::kPublishParametersWithoutName);
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(ImportGeoJson(parameters, workspace));
  FileSystemPath service_definition;
  RETURN_IF_FAILED(StageFSWorkspace(parameters, nullptr, *workspace, service_definition));
  RETURN_IF_FAILED(ApplyDateFieldsTimeReference(parameters, publish_options));
  if (publish_options == nullptr) return Fail(E_FAIL, "There are no publish options.");
  // Has to come before the call below, which is given the path only through the options. An empty
  // path leaves the key untouched.
  if (!service_definition.IsEmpty()) publish_options->Set("sdFullPath", service_definition.Text());
  return PortalUtils::PublishServiceDefinition(*publish_options, &results);
}

}  // namespace zandrel
