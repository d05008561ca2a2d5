#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/com/hresult.h"

// Objects and arrays are handles: a copy, or a child that was read or added, is the same object, and an edit shows
// through every handle. `Clone` makes an independent one. Members keep their order.
namespace zandrel {

class FileSystemPath;
class JsonValue;
struct JsonMember;

enum class JsonStyle { kCompact, kIndented };

class JsonArray {
 public:
  JsonArray();
  JsonArray(std::initializer_list<JsonValue> elements);

  static HRESULT Parse(std::string_view text, JsonArray& array);
  std::string ToString(JsonStyle style = JsonStyle::kCompact) const;
  JsonArray Clone() const;

  size_t Size() const;
  bool IsEmpty() const { return Size() == 0; }
  // A null value when there is no such element.
  const JsonValue& operator[](size_t index) const;
  const JsonValue* begin() const;
  const JsonValue* end() const;

  void Add(JsonValue element);

 private:
  std::shared_ptr<std::vector<JsonValue>> elements_;
};

class JsonObject {
 public:
  JsonObject();
  // JsonObject{{"id", 3}, {"tags", JsonArray{"a", "b"}}}
  JsonObject(std::initializer_list<JsonMember> members);

  static HRESULT Parse(std::string_view text, JsonObject& object);
  static HRESULT ReadFile(const FileSystemPath& path, JsonObject& object);
  std::string ToString(JsonStyle style = JsonStyle::kCompact) const;
  JsonObject Clone() const;

  size_t Size() const;
  bool IsEmpty() const { return Size() == 0; }
  const JsonMember* begin() const;
  const JsonMember* end() const;

  // True also for a member that is null.
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Null when the member is absent. Like the reference from `[]`, valid until the object is next changed.
  const JsonValue* Find(std::string_view name) const;
  // A null value when the member is absent, so that reads chain: `json["summary"]["max"].AsInt().value_or(0)`.
  const JsonValue& operator[](std::string_view name) const;

  // The required read: E_INVALIDARG, naming the member, when it is absent, null or cannot be read as `T`.
  template <class T>
  HRESULT Require(std::string_view name, T& value) const;
  // The optional read: absent or null leaves `value` empty and is no failure, but the wrong kind is.
  template <class T>
  HRESULT Read(std::string_view name, std::optional<T>& value) const;

  // An existing member keeps its place.
  void Set(std::string_view name, JsonValue value);
  void Remove(std::string_view name);

 private:
  friend class JsonValue;
  HRESULT FailToRead(std::string_view name) const;

  std::shared_ptr<std::vector<JsonMember>> members_;
};

class JsonValue {
 public:
  enum class Kind { kNull, kBoolean, kInteger, kDouble, kString, kArray, kObject };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  template <std::same_as<bool> T>
  JsonValue(T value) : value_(value) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonValue(T value) : value_(static_cast<int64_t>(value)) {}
  JsonValue(double value) : value_(value) {}
  JsonValue(std::string value) : value_(std::move(value)) {}
  JsonValue(std::string_view value) : value_(std::string(value)) {}
  JsonValue(const char* value) : value_(std::string(value)) {}
  JsonValue(JsonArray value) : value_(std::move(value)) {}
  JsonValue(JsonObject value) : value_(std::move(value)) {}

  // E_INVALIDARG for malformed text and for nesting deeper than 200. The description never quotes the text.
  static HRESULT Parse(std::string_view text, JsonValue& value);
  // Doubles read back exactly; one that is not finite is written as null.
  std::string ToString(JsonStyle style = JsonStyle::kCompact) const;
  void AppendTo(std::string& text) const;
  JsonValue Clone() const;

  Kind GetKind() const { return static_cast<Kind>(value_.index()); }
  bool IsNull() const { return GetKind() == Kind::kNull; }
  bool IsBoolean() const { return GetKind() == Kind::kBoolean; }
  bool IsNumber() const { return GetKind() == Kind::kInteger || GetKind() == Kind::kDouble; }
  bool IsString() const { return GetKind() == Kind::kString; }

  // Numbers and booleans can be read from text and as text; a number is never a boolean, and an integer must be whole
  // and fit. For a strict read, ask `IsBoolean`, `IsNumber` or `IsString` first.
  std::optional<bool> AsBool() const;
  std::optional<int> AsInt() const;
  std::optional<int64_t> AsInt64() const;
  std::optional<double> AsDouble() const;
  std::optional<std::string> AsString() const;
  std::optional<JsonArray> AsArray() const;
  std::optional<JsonObject> AsObject() const;
  template <class T>
  std::optional<T> As() const;

  // Empty, where the `As` form would have nothing. `Elements` and `Members` are safe to loop over.
  std::string Text() const { return AsString().value_or(""); }
  JsonArray Elements() const { return AsArray().value_or(JsonArray()); }
  JsonObject Members() const { return AsObject().value_or(JsonObject()); }

  // A null value unless this is an object with that member.
  const JsonValue& operator[](std::string_view name) const;

  // By content; 1 equals 1.0, and the order of members does not count.
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  void Write(std::string& text, JsonStyle style, int depth) const;

  std::variant<std::monostate, bool, int64_t, double, std::string, JsonArray, JsonObject> value_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Appends `value` as a quoted JSON string.
void AppendJsonString(std::string& text, std::string_view value);

template <class T>
std::optional<T> JsonValue::As() const {
  if constexpr (std::same_as<T, bool>) return AsBool();
  if constexpr (std::same_as<T, int>) return AsInt();
  if constexpr (std::same_as<T, int64_t>) return AsInt64();
  if constexpr (std::same_as<T, double>) return AsDouble();
  if constexpr (std::same_as<T, std::string>) return AsString();
  if constexpr (std::same_as<T, JsonArray>) return AsArray();
  if constexpr (std::same_as<T, JsonObject>) return AsObject();
}

template <class T>
HRESULT JsonObject::Require(std::string_view name, T& value) const {
  std::optional<T> found = (*this)[name].template As<T>();
  if (!found) return FailToRead(name);
  value = std::move(*found);
  return S_OK;
}

template <class T>
HRESULT JsonObject::Read(std::string_view name, std::optional<T>& value) const {
  const JsonValue& member = (*this)[name];
  value = member.As<T>();
  return value || member.IsNull() ? S_OK : FailToRead(name);
}

}  // namespace zandrel
