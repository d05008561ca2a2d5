/*
 * Holds the description of a layer and moves it between three forms: the JSON of a REST layer, the
 * members of the class, and a feature class in a geodatabase. Reading lays the JSON over the
 * present values: a member that is missing or of the wrong kind leaves its value alone. Some
 * members depend on others, so a new shape brings a new default renderer and new fields bring a
 * template, and the order of the reads lets explicit JSON win over these. Writing needs the fields
 * to be known and fills the caller's object only on success. The derived class adds scales and
 * extent.
 */
#include "handlers/layer_info.h"

#include <array>
#include <random>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/json/field_json.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/document/symbol.h"

namespace zandrel {
namespace {

// The version of the REST interface that the server speaks, which a layer's definition names.
constexpr double kRestCurrentVersion = 10.8;

// The codes of geometry types in a layer's record, by the names that its JSON gives; the first five are those of
// `GeometryType`.
constexpr std::pair<int, std::string_view> kGeometryNames[] = {
    {0, "kelmGeometryNull"},           {1, "kelmGeometryPoint"},        {2, "kelmGeometryMultipoint"},
    {3, "kelmGeometryPolyline"},       {4, "kelmGeometryPolygon"},      {5, "kelmGeometryEnvelope"},
    {6, "kelmGeometryPath"},           {7, "kelmGeometryAny"},          {9, "kelmGeometryMultiPatch"},
    {11, "kelmGeometryRing"},          {13, "kelmGeometryLine"},        {14, "kelmGeometryCircularArc"},
    {15, "kelmGeometryBezier3Curve"},  {16, "kelmGeometryEllipticArc"}, {17, "kelmGeometryBag"},
    {18, "kelmGeometryTriangleStrip"}, {19, "kelmGeometryTriangleFan"}, {20, "kelmGeometryRay"},
    {21, "kelmGeometrySphere"},        {22, "kelmGeometryTriangles"},
};

// The position in this list is the popup's code, so the order matters: 1 is the URL kind.
constexpr std::array<std::string_view, 3> kPopupTypeNames = {
    "kelmServerHTMLPopupTypeNone", "kelmServerHTMLPopupTypeAsURL", "kelmServerHTMLPopupTypeAsHTMLText"};

// These texts are parsed when they are used. A mistake in one would show up as a drawing info that
// stays unchanged, not as an error.
constexpr const char* kPointDrawingInfo = R"({"renderer": {"type": "simple", "symbol": {"type": "kelmSMS",
    "style": "kelmSMSCircle", "color": [255, 85, 0, 255], "size": 7, "angle": 0, "xoffset": 0, "yoffset": 0,
    "outline": {"color": [168, 0, 0, 255], "width": 1}}, "label": "", "description": ""}, "transparency": 0,
    "labelingInfo": null})";
constexpr const char* kLineDrawingInfo = R"({"renderer": {"type": "simple", "symbol": {"type": "kelmSLS",
    "style": "kelmSLSSolid", "color": [128, 0, 128, 255], "width": 1}}, "transparency": 0, "labelingInfo": null})";
constexpr const char* kPolygonDrawingInfo = R"({"renderer": {"type": "simple", "symbol": {"type": "kelmSFS",
    "style": "kelmSFSSolid", "color": [62, 119, 253, 200], "outline": {"type": "kelmSLS", "style": "kelmSLSSolid",
    "color": [110, 110, 110, 255], "width": 1}}}, "transparency": 0, "labelingInfo": null})";

// Only a member of the target's own JSON kind is taken: a number is not read from text, nor a flag from a number.
template <class T>
void ReadValue(const JsonObject& json, std::string_view key, T& target) {
  const JsonValue& member = json[key];
  // The kind is tested before converting. For an int member 1000 is taken and 1000.5 is not, while
  // other numeric members accept whole numbers as well as fractions.
  bool kind_matches = false;
  if constexpr (std::same_as<T, bool>) {
    kind_matches = member.IsBoolean();
  } else if constexpr (std::same_as<T, int>) {
    kind_matches = member.GetKind() == JsonValue::Kind::kInteger;
  } else {
    kind_matches = member.IsNumber();
  }
  if (!kind_matches) return;
  // A value that cannot be converted to the target's type leaves the target as it was.
  if (std::optional<T> value = member.As<T>()) target = *value;
}

// Wraps the renderer as an optional, so that the constructor and the readers can assign it
// directly.
std::optional<JsonObject> DefaultRenderer(int geometry_type) {
  JsonObject drawing_info;
  if (FAILED(LayerInfo::CreateDefaultRenderer(geometry_type, drawing_info))) return std::nullopt;
  return drawing_info;
}

// Makes an absent object an explicit JSON null where a member is to be written in any case.
JsonValue OptionalObject(const std::optional<JsonObject>& object) { return object ? JsonValue(*object) : JsonValue(); }

}  // namespace

// Empty text counts as missing: JSON with "name": "" does not erase a name that is already set.
void ReadJsonString(const JsonObject& json, std::string_view key, std::string& target) {
  if (std::optional<std::string> value = json[key].AsString(); value && !value->empty()) target = std::move(*value);
}

void ReadJsonObject(const JsonObject& json, std::string_view key, std::optional<JsonObject>& target) {
  if (std::optional<JsonObject> value = json[key].AsObject()) target = std::move(*value);
}

// Unlike empty text, an empty array is a value and replaces what was there.
void ReadJsonArray(const JsonObject& json, std::string_view key, JsonArray& target) {
  if (std::optional<JsonArray> value = json[key].AsArray()) target = std::move(*value);
}

// Starts with the query abilities switched on and a point renderer. JSON that has its own
// "advancedQueryCapabilities" replaces the whole object, not single flags in it.
LayerInfo::LayerInfo()
    : advancedQueryCapabilities(JsonObject{{"supportsReturningQueryExtent", true},
                                           {"supportsStatistics", true},
                                           {"supportsDistinct", true},
                                           {"supportsPagination", true},
                                           {"supportsOrderBy", true},
                                           {"supportsQueryWithDistance", true}}),
      drawingInfo(DefaultRenderer(1)) {}

// Compares without case and answers with the point's code for an unknown name, so the caller
// cannot tell a misspelt name from a real point.
int LayerInfo::GeometryTypeFromName(std::string_view type_name) {
  for (const auto& [code, known] : kGeometryNames) {
    if (EqualsNoCase(known, type_name)) return code;
  }
  return static_cast<int>(GeometryType::kPoint);
}

// The reverse lookup, with the same fallback: a code that the table lacks, such as 8, is written
// as a point.
std::string_view LayerInfo::GeometryTypeName(int geometry_type) {
  for (const auto& [code, known] : kGeometryNames) {
    if (code == geometry_type) return known;
  }
  return "kelmGeometryPoint";
}

// Makes a simple renderer with a random colour, so two calls for the same shape usually differ.
// Points and multipoints share the point symbol and polylines have their own; everything else,
// including code 0 and multipatch code 9, gets the polygon symbol.
HRESULT LayerInfo::CreateDefaultRenderer(int geometry_type, JsonObject& drawing_info) {
  GeometryType shape = GeometryType::kPolygon;
  const auto given = static_cast<GeometryType>(geometry_type);
  if (given == GeometryType::kPoint || given == GeometryType::kMultipoint) shape = GeometryType::kPoint;
  if (given == GeometryType::kPolyline) shape = GeometryType::kPolyline;
  Symbol symbol = DefaultSymbol(shape);
  // Each thread has its own generator, seeded once, so concurrent calls need no lock.
  static thread_local std::mt19937 random{std::random_device{}()};
  // Both bounds are included, so a channel can take any value of a byte. The fourth component
  // stays at 255, which keeps the colour opaque.
  std::uniform_int_distribution<int> channel(0, 255);
  symbol.color = {static_cast<uint8_t>(channel(random)), static_cast<uint8_t>(channel(random)),
                  static_cast<uint8_t>(channel(random)), 255};
  drawing_info = JsonObject{{"renderer", ToJson(FeatureRenderer{.symbol = symbol})}};
  return S_OK;
}

// Leaves out the geometry field, because the JSON describes shapes apart from attributes.
// Positions in the array can therefore differ from the table's: with ObjectID, Shape and Name, the
// name is at 2 in the table and at 1 here.
HRESULT LayerInfo::FieldsToJson(const Fields& fields, JsonArray& json) {
  JsonArray written;
  for (const Field& field : fields) {
    if (field.type != FieldType::kGeometry) written.Add(ToJson(field));
  }
  json = std::move(written);
  return S_OK;
}

// Describes an empty feature for an editor to start from. The fields must be set, since they are
// read without a check here; BuildTemplates makes that check.
JsonObject LayerInfo::NewFeatureTemplate() const {
  auto shape = static_cast<GeometryType>(geometryType);
  JsonObject attributes;
  for (const Field& field : *fields) {
    // The object ID gets no place in the prototype, so a new feature does not carry one.
    if (field.type == FieldType::kOID) continue;
    if (field.type == FieldType::kGeometry) {
      // The geometry field's own type wins over the member. InitFromFeatureClass relies on this:
      // it builds the template before it has updated the member's shape.
      if (field.geometry.type != GeometryType::kNull) shape = field.geometry.type;
      continue;
    }
    attributes.Set(field.name, nullptr);
  }
  // Shapes other than these three, multipoint among them, leave the tool's name empty.
  std::string_view tool;
  if (shape == GeometryType::kPoint) tool = "kelmFeatureEditToolPoint";
  if (shape == GeometryType::kPolyline) tool = "kelmFeatureEditToolLine";
  if (shape == GeometryType::kPolygon) tool = "kelmFeatureEditToolPolygon";
  return {{"name", "New Feature"},
          {"description", ""},
          {"drawingTool", tool},
          {"prototype", JsonObject{{"attributes", attributes}}}};
}

// Adds to the list and does not replace it, so templates that are already there stay. Without
// fields it does nothing.
void LayerInfo::BuildTemplates() {
  if (fields) templates.Add(NewFeatureTemplate());
}

// Uses fixed colours, in contrast to the random ones of CreateDefaultRenderer. For a shape without
// a text, such as a multipatch, the present drawing info is kept.
void LayerInfo::SetDefaultDrawingInfo() {
  const char* text = nullptr;
  const auto shape = static_cast<GeometryType>(geometryType);
  if (shape == GeometryType::kPoint || shape == GeometryType::kMultipoint) text = kPointDrawingInfo;
  if (shape == GeometryType::kPolyline) text = kLineDrawingInfo;
  if (shape == GeometryType::kPolygon) text = kPolygonDrawingInfo;
  JsonObject parsed;
  if (text != nullptr && SUCCEEDED(JsonObject::Parse(text, parsed))) drawingInfo = parsed;
}

// Lays the JSON over the present values. Null gives S_FALSE, which is a success code: a caller
// that tests for failure alone goes on with the layer unchanged.
HRESULT LayerInfo::ReadJson(const JsonObject* json_pointer) {
  if (json_pointer == nullptr) return S_FALSE;
  const JsonObject& json = *json_pointer;
  ReadValue(json, "id", id);
  ReadJsonString(json, "name", name);
  ReadJsonString(json, "type", type);
  ReadJsonString(json, "displayField", displayField);
  ReadJsonString(json, "description", description);
  ReadJsonString(json, "copyrightText", copyrightText);
  ReadValue(json, "defaultVisibility", defaultVisibility);
  ReadJsonArray(json, "relationships", relationships);
  ReadValue(json, "isDataVersioned", isDataVersioned);
  ReadValue(json, "supportsRollbackOnFailureParameter", supportsRollbackOnFailureParameter);
  ReadValue(json, "supportsAdvancedQueries", supportsAdvancedQueries);
  ReadValue(json, "supportsValidateSQL", supportsValidateSQL);
  ReadValue(json, "supportsCalculate", supportsCalculate);
  ReadJsonObject(json, "advancedQueryCapabilities", advancedQueryCapabilities);
  // Must come before "drawingInfo" is read. A change of shape puts in a default renderer, which
  // would otherwise overwrite the one that the JSON gives.
  ReadGeometryType(json);
  ReadValue(json, "minScale", minScale);
  ReadValue(json, "maxScale", maxScale);
  ReadExtent(json);
  ReadJsonObject(json, "drawingInfo", drawingInfo);
  ReadValue(json, "allowGeometryUpdates", allowGeometryUpdates);
  ReadValue(json, "hasAttachments", hasAttachments);
  ReadPopupType(json);
  ReadValue(json, "hasM", hasM);
  ReadValue(json, "hasZ", hasZ);
  ReadJsonObject(json, "timeInfo", timeInfo);
  ReadJsonString(json, "objectIdField", objectIdField);
  ReadJsonString(json, "globalIdField", globalIdField);
  ReadJsonString(json, "typeIdField", typeIdField);
  ReadJsonObject(json, "dateFieldsTimeReference", dateFieldsTimeReference);
  // Must come before "templates" is read. New fields add a template built from them, and a list in
  // the JSON, even an empty one, then replaces it.
  ReadFields(json);
  ReadJsonArray(json, "types", types);
  ReadJsonArray(json, "templates", templates);
  ReadValue(json, "useStandardizedQueries", useStandardizedQueries);
  ReadValue(json, "enableZDefaults", enableZDefaults);
  ReadValue(json, "zDefault", zDefault);
  ReadJsonString(json, "supportedQueryFormats", supportedQueryFormats);
  ReadValue(json, "hasStaticData", hasStaticData);
  ReadValue(json, "maxRecordCount", maxRecordCount);
  ReadJsonString(json, "capabilities", capabilities);
  return S_OK;
}

// The renderer is renewed only when the shape really changes, so naming the same shape again keeps
// the present drawing info.
void LayerInfo::ReadGeometryType(const JsonObject& json) {
  if (const std::optional<std::string> shape = json["geometryType"].AsString()) {
    const int code = GeometryTypeFromName(*shape);
    if (code != geometryType) {
      drawingInfo = DefaultRenderer(code);
      geometryType = code;
    }
  }
}

void LayerInfo::ReadExtent(const JsonObject& json) {
  if (const std::optional<JsonObject> read = json["extent"].AsObject()) {
    Envelope envelope;
    if (SUCCEEDED(FromJson(*read, envelope))) {
      extent = envelope;
    } else {
      // An extent that is given but cannot be read clears the old one, while JSON without an
      // extent leaves it. The failure itself is not passed on.
      extent.reset();
      ClearErrorInfo();
    }
  }
}

void LayerInfo::ReadPopupType(const JsonObject& json) {
  if (const std::optional<std::string> popup = json["htmlPopupType"].AsString()) {
    // Set first, so that an unknown name ends as "none" and not as the previous value. If the
    // member is missing, the value stays.
    htmlPopupType = 0;
    for (size_t i = 0; i < kPopupTypeNames.size(); ++i) {
      if (EqualsNoCase(kPopupTypeNames[i], *popup)) htmlPopupType = static_cast<int>(i);
    }
  }
}

void LayerInfo::ReadFields(const JsonObject& json) {
  const std::optional<JsonArray> read = json["fields"].AsArray();
  if (!read) return;
  // The fields are gathered in a separate list, so that a bad element in the middle cannot leave
  // half of them in the layer.
  Fields converted;
  for (const JsonValue& element : *read) {
    Field field;
    const std::optional<JsonObject> object = element.AsObject();
    if (!object || FAILED(ToField(*object, field))) {
      // A list with a field that cannot be read leaves the fields as they were.
      ClearErrorInfo();
      return;
    }
    converted.push_back(std::move(field));
  }
  ClearErrorInfo();
  fields = std::move(converted);
  BuildTemplates();
}

// Fails while the fields are unknown, which is the state before JSON with fields or a feature
// class has been read. The output is replaced at the end, so a failure leaves it untouched.
HRESULT LayerInfo::WriteJson(JsonObject& out) const {
  if (!fields) return Fail(E_FAIL, "The layer {} has no fields to write.", name);
  JsonArray fields_json;
  RETURN_IF_FAILED(FieldsToJson(*fields, fields_json));

  JsonObject json{{"currentVersion", kRestCurrentVersion},
                  {"id", id},
                  {"name", name},
                  {"type", type},
                  {"displayField", displayField},
                  {"description", description},
                  {"copyrightText", copyrightText},
                  {"defaultVisibility", defaultVisibility},
                  {"editFieldsInfo", nullptr},
                  {"relationships", relationships},
                  {"isDataVersioned", isDataVersioned},
                  {"supportsRollbackOnFailureParameter", supportsRollbackOnFailureParameter},
                  {"supportsAdvancedQueries", supportsAdvancedQueries},
                  {"supportsValidateSQL", supportsValidateSQL},
                  {"supportsCalculate", supportsCalculate}};
  if (advancedQueryCapabilities) json.Set("advancedQueryCapabilities", *advancedQueryCapabilities);
  json.Set("geometryType", GeometryTypeName(geometryType));
  // Written as null when there is none, whereas the time info and the query capabilities are left
  // out altogether.
  json.Set("drawingInfo", OptionalObject(drawingInfo));
  json.Set("hasM", hasM);
  json.Set("hasZ", hasZ);
  json.Set("allowGeometryUpdates", allowGeometryUpdates);
  json.Set("hasAttachments", hasAttachments);
  // The range check keeps a code outside the list from reading past its end: 1 gives the URL name,
  // and -1 or 3 gives an empty string.
  json.Set("htmlPopupType", htmlPopupType >= 0 && htmlPopupType < static_cast<int>(kPopupTypeNames.size())
                                ? kPopupTypeNames[htmlPopupType]
                                : "");
  if (timeInfo) json.Set("timeInfo", *timeInfo);
  json.Set("supportsApplyEditsWithGlobalIds", supportsApplyEditsWithGlobalIds);
  json.Set("objectIdField", objectIdField);
  json.Set("globalIdField", globalIdField);
  json.Set("typeIdField", typeIdField);
  if (dateFieldsTimeReference) json.Set("dateFieldsTimeReference", *dateFieldsTimeReference);
  json.Set("fields", fields_json);
  json.Set("types", types);
  json.Set("templates", templates);
  json.Set("useStandardizedQueries", useStandardizedQueries);
  json.Set("enableZDefaults", enableZDefaults);
  json.Set("zDefault", zDefault);
  json.Set("supportedQueryFormats", supportedQueryFormats);
  json.Set("hasStaticData", hasStaticData);
  json.Set("maxRecordCount", maxRecordCount);
  json.Set("capabilities", capabilities);
  json.Set("supportsCoordinatesQuantization", supportsCoordinatesQuantization);
  json.Set("supportsAttachmentsByUploadId", supportsAttachmentsByUploadId);
  out = std::move(json);
  return S_OK;
}

// Describes an existing table or feature class. The target is the coordinate system for the
// extent, and null keeps the class's own. Members not set here, such as the id and the
// description, keep their values for the caller to fill in.
HRESULT LayerInfo::InitFromFeatureClass(const std::string& layer_name, Table& feature_class,
                                        const SpatialReference* target) {
  name = layer_name;
  type = "Feature Layer";
  maxRecordCount = -1;
  // A negative index means that the table has no object ID field, and then the member is not
  // touched.
  if (const int oid = feature_class.ObjectIdIndex(); oid >= 0) objectIdField = feature_class.GetFields()[oid].name;
  fields = feature_class.GetFields();
  BuildTemplates();
  // A plain table has no geometry definition to ask, so it gets shape 0.
  const int shape = feature_class.IsFeatureClass() ? static_cast<int>(feature_class.GetGeometryDef().type) : 0;
  if (shape != geometryType) {
    drawingInfo = DefaultRenderer(shape);
    geometryType = shape;
  }
  Envelope class_extent;
  if (SUCCEEDED(feature_class.GetExtent(class_extent)) && !class_extent.IsEmpty()) {
    if (target == nullptr || target->IsUnknown()) {
      extent = class_extent;
    } else if (Envelope projected; SUCCEEDED(Project(class_extent, *target, projected))) {
      extent = projected;
    }
  }
  // A missing extent or a failed projection does not fail the method, so its error information is
  // removed before success is returned.
  ClearErrorInfo();
  return S_OK;
}

// Adds the scales and, if known, the extent, which the base class reads from JSON but does not
// write. The base goes first, and if it fails the caller's object is not changed.
HRESULT LayerInfoShp::WriteJson(JsonObject& out) const {
  JsonObject json;
  RETURN_IF_FAILED(LayerInfo::WriteJson(json));
  json.Set("minScale", minScale);
  json.Set("maxScale", maxScale);
  if (extent) json.Set("extent", ToJson(*extent));
  out = std::move(json);
  return S_OK;
}

}  // namespace zandrel
