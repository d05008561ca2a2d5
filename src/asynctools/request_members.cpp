#include "asynctools/request_members.h"

#include <cmath>
#include <optional>
#include <utility>

namespace zandrel {
namespace {

HRESULT WrongKind(std::string_view name, std::string_view kind) {
  return Fail(GDB_E_INVALID_REQUEST, "The member '{}' of the request is not {}.", name, kind);
}

// The member, or null when it is absent or null and leaves the value as it was.
const JsonValue* FindMember(const JsonObject& object, std::string_view name) {
  const JsonValue* member = object.Find(name);
  return member && !member->IsNull() ? member : nullptr;
}

template <class T>
HRESULT ReadNumber(const JsonObject& object, std::string_view name, T& value, std::string_view kind) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  const std::optional<T> number = member->IsNumber() ? member->As<T>() : std::nullopt;
  if (!number) return WrongKind(name, kind);
  value = *number;
  return S_OK;
}

}  // namespace

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, bool& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (!member->IsBoolean()) return WrongKind(name, "a boolean");
  value = *member->AsBool();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int& value) {
  return ReadNumber(object, name, value, "a 32-bit integer");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int64_t& value) {
  return ReadNumber(object, name, value, "an integer");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, double& value) {
  return ReadNumber(object, name, value, "a number");
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::string& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (!member->IsString()) return WrongKind(name, "a text");
  value = member->Text();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonArray& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (member->GetKind() != JsonValue::Kind::kArray) return WrongKind(name, "an array");
  value = member->Elements();
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonObject& value) {
  const JsonValue* member = FindMember(object, name);
  if (!member) return S_OK;
  if (member->GetKind() != JsonValue::Kind::kObject) return WrongKind(name, "an object");
  value = member->Members();
  return S_OK;
}

HRESULT ReadOptionalObjectMember(const JsonObject& object, std::string_view name, std::optional<JsonObject>& value) {
  value.reset();
  if (!FindMember(object, name)) return S_OK;
  return ReadRequestMember(object, name, value.emplace());
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, GUID& value) {
  std::string text;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, text));
  value = ReadGuidText(text);
  return S_OK;
}

HRESULT ReadUnbracedGuidMember(const JsonObject& object, std::string_view name, GUID& value) {
  std::string text;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, text));
  value = ParseGuid("{" + text + "}").value_or(GUID{});
  return S_OK;
}

HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::vector<int64_t>& value) {
  JsonArray elements;
  if (!FindMember(object, name)) return S_OK;
  RETURN_IF_FAILED(ReadRequestMember(object, name, elements));
  std::vector<int64_t> numbers;
  for (const JsonValue& element : elements) {
    const std::optional<int64_t> number = element.IsNumber() ? element.AsInt64() : std::nullopt;
    if (!number) return WrongKind(name, "an array of integers");
    numbers.push_back(*number);
  }
  value = std::move(numbers);
  return S_OK;
}

HRESULT ToRequestMoment(double number, int64_t& moment) {
  if (!std::isfinite(number) || std::abs(number) >= 0x1p63) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The moment {} names no generation of the geodatabase.", number);
  }
  moment = static_cast<int64_t>(number);
  return S_OK;
}

HRESULT ReadRequestObject(std::string_view text, std::string_view what, JsonObject& object) {
  object = JsonObject();
  if (text.empty()) return S_OK;
  if (FAILED(JsonObject::Parse(text, object))) {
    object = JsonObject();
    return Fail(GDB_E_INVALID_REQUEST, "The {} is not a JSON object.", what);
  }
  return S_OK;
}

}  // namespace zandrel
