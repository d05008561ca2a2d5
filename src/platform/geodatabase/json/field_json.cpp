/*
 * Converts fields, domains and single values to JSON and back. Domains lean on the value
 * conversion for their codes and range ends, so these follow the same rules as a row's values.
 * Reading goes in two steps: the kind of the JSON value picks a first form, and ConvertValue then
 * fits it to the field. The readers fill their output as they go, so after a failure it may be
 * half filled and should not be used.
 */
#include "platform/geodatabase/json/field_json.h"

#include <cpl_string.h>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

constexpr int kDefaultTextLength = 255;
// The text form with braces: 32 digits, 4 hyphens and 2 braces.
constexpr int kGuidLength = 38;

bool IsBinary(FieldType type) { return type == FieldType::kBlob || type == FieldType::kRaster; }

// The bytes may hold NULs, so their count is passed along. GDAL allocates the encoded text, which
// is copied and then has to be released with CPLFree.
std::string EncodeBase64(const std::string& bytes) {
  char* encoded = CPLBase64Encode(static_cast<int>(bytes.size()), reinterpret_cast<const GByte*>(bytes.data()));
  std::string text = encoded;
  CPLFree(encoded);
  return text;
}

// Works on its own copy of the text and decodes in place, which fits because four characters give
// at most three bytes: "TWFu" becomes "Man". The resize cuts off what is left of the encoded text.
std::string DecodeBase64(std::string text) {
  text.resize(CPLBase64DecodeInPlace(reinterpret_cast<GByte*>(text.data())));
  return text;
}

HRESULT ReadCodedValues(const JsonObject& json, const Field& field, Domain& domain) {
  JsonArray codes;
  RETURN_IF_FAILED(json.Require("codedValues", codes));
  for (const JsonValue& entry : codes) {
    CodedValue& code = domain.coded_values.emplace_back();
    code.name = entry["name"].Text();
    RETURN_IF_FAILED(ToFieldValue(entry["code"], field, code.code));
    // Checked after the conversion, so a missing code and an explicit null are refused alike. An
    // empty list of codes is accepted.
    if (IsNull(code.code)) return Fail(E_INVALIDARG, "A coded value of the domain '{}' has no code.", domain.name);
  }
  return S_OK;
}

HRESULT ReadRange(const JsonObject& json, const Field& field, Domain& domain) {
  const JsonArray range = json["range"].Elements();
  RETURN_IF_FAILED(ToFieldValue(range[0], field, domain.minimum));
  RETURN_IF_FAILED(ToFieldValue(range[1], field, domain.maximum));
  // Both ends are converted to the field's type before they are compared. The domain is asked
  // whether it allows its own minimum, and a null minimum is refused separately.
  if (range.Size() == 2 && domain.Allows(domain.minimum) && !IsNull(domain.minimum)) return S_OK;
  return Fail(E_INVALIDARG, "The range of the domain '{}' is not a minimum and a maximum.", domain.name);
}

}  // namespace

JsonObject ToJson(const Field& field) {
  JsonObject json{{"name", field.name}, {"type", FieldTypeToString(field.type)}, {"alias", field.AliasName()}};
  if (field.type == FieldType::kGUID || field.type == FieldType::kGlobalID) json.Set("length", kGuidLength);
  if (field.type == FieldType::kString && field.length > 0) json.Set("length", field.length);
  json.Set("nullable", field.nullable);
  json.Set("editable", field.editable);
  json.Set("defaultValue", ToJson(field.type, field.default_value));
  if (!field.domain.empty()) json.Set("domain", JsonObject{{"name", field.domain}});
  return json;
}

HRESULT ToField(const JsonObject& json, Field& field) {
  // Clears what the caller's field held, so that members the JSON does not give keep their initial
  // values. The default value and the domain are not read here.
  field = {};
  std::string type_name;
  RETURN_IF_FAILED(json.Require("name", field.name));
  RETURN_IF_FAILED(json.Require("type", type_name));
  const std::optional<FieldType> type = ParseFieldType(type_name);
  if (!type) return Fail(E_INVALIDARG, "'{}' is not a field type.", type_name);
  field.type = *type;
  // An alias that only repeats the name is not stored.
  if (json["alias"].Text() != field.name) field.alias = json["alias"].Text();
  // Only a text field takes a length from the JSON: none gives 255, and a negative one such as -5
  // gives 0.
  if (field.type == FieldType::kString) field.length = std::max(json["length"].AsInt().value_or(kDefaultTextLength), 0);
  field.nullable = json["nullable"].AsBool().value_or(true);
  field.editable = json["editable"].AsBool().value_or(true);
  field.required = json["required"].AsBool().value_or(false);
  return S_OK;
}

// Binary bytes and text are both held as std::string, so the field type decides whether Base64 is
// needed. An empty value and a null shape both become a JSON null.
JsonValue ToJson(FieldType type, const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) return IsBinary(type) ? EncodeBase64(*text) : *text;
  if (const auto* shape = std::get_if<Geometry>(&value); shape && !shape->IsNull()) return ToJson(*shape);
  return nullptr;
}

HRESULT ToFieldValue(const JsonValue& json, const Field& field, FieldValue& value) {
  switch (json.GetKind()) {
    case JsonValue::Kind::kNull:
      value = {};
      break;
    case JsonValue::Kind::kBoolean:
      // A text field gets the boolean as text, and a field of another type gets 1 or 0 for
      // ConvertValue to fit.
      value = field.type == FieldType::kString ? FieldValue(json.Text()) : FieldValue(int64_t{*json.AsBool()});
      break;
    case JsonValue::Kind::kInteger:
      value = *json.AsInt64();
      break;
    case JsonValue::Kind::kDouble:
      value = *json.AsDouble();
      break;
    case JsonValue::Kind::kString:
      value = IsBinary(field.type) ? DecodeBase64(json.Text()) : json.Text();
      break;
    default:
      // The kinds left over are read as a shape, whatever the field's type. The reader's own error
      // is replaced by one that names the field.
      if (FAILED(FromJson(json.Members(), value.emplace<Geometry>()))) {
        return Fail(GDB_E_INVALID_VALUE, "The value does not fit the field '{}'.", field.name);
      }
  }
  // Even a null passes through here, so the field has the last word on each value.
  return ConvertValue(field, value);
}

JsonObject ToJson(const Domain& domain) {
  const bool is_range = domain.type == DomainType::kRange;
  JsonObject json{
      {"type", is_range ? "range" : "codedValue"}, {"name", domain.name}, {"description", domain.description}};
  if (is_range) {
    json.Set("range", JsonArray{ToJson(domain.field_type, domain.minimum), ToJson(domain.field_type, domain.maximum)});
    return json;
  }
  JsonArray codes;
  for (const CodedValue& code : domain.coded_values) {
    codes.Add(JsonObject{{"name", code.name}, {"code", ToJson(domain.field_type, code.code)}});
  }
  json.Set("codedValues", codes);
  return json;
}

HRESULT ToDomain(const JsonObject& json, FieldType field_type, Domain& domain) {
  domain = {.description = json["description"].Text(), .field_type = field_type};
  RETURN_IF_FAILED(json.Require("name", domain.name));
  const std::string type = json["type"].Text();
  // A stand-alone field with the domain's name and type lets the codes and range ends go through
  // ToFieldValue, whose messages then name the domain.
  const Field field{domain.name, field_type};
  if (EqualsNoCase(type, "codedValue")) return ReadCodedValues(json, field, domain);
  if (!EqualsNoCase(type, "range")) return Fail(E_INVALIDARG, "'{}' is not a type of domain.", type);
  // Set before ReadRange, which calls Allows on this domain. For coded values the type stays as
  // the initialisation above left it.
  domain.type = DomainType::kRange;
  return ReadRange(json, field, domain);
}

}  // namespace zandrel
