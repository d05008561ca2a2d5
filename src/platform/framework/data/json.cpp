/*
 * Implements a JSON tree of values, arrays and objects, with its conversions, comparison and
 * output as text. Reads return nothing on a mismatch, and failed lookups land on one shared null
 * value, so a chain of reads needs no checks between its steps. All output runs through the
 * recursive `Write`, which `ToString` and `AppendTo` enter at depth 0. An object is a vector of
 * members searched from the front, and `Set` keeps the names in it unique; lookup, cloning and
 * equality count on that.
 */
#include "platform/framework/data/json.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Being static, it outlives every container, so a failed lookup can return a reference to it.
const JsonValue& NullValue() {
  static const JsonValue null;
  return null;
}

void StartLine(std::string& text, JsonStyle style, int depth) {
  // Depth 2 gives a line break and four spaces; the compact style adds nothing.
  if (style == JsonStyle::kIndented) text.append(1, '\n').append(2 * static_cast<size_t>(depth), ' ');
}

// The length of the well-formed UTF-8 sequence of several bytes that begins `text`, or 0.
size_t SequenceLength(std::string_view text) {
  // Past the end this yields 0, which fails each check below, so a sequence cut short is refused
  // without a separate length test.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  const int lead = byte(0);
  // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms, and
  // leads above 0xF4 lie beyond U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return 0;
  // Some leads narrow the range of the second byte: E0 and F0 to exclude overlong forms, ED to
  // exclude surrogates, F4 to stay within U+10FFFF. ED A0 80, which would be U+D800, fails because
  // A0 is above 9F.
  const int low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const int high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (byte(1) < low || byte(1) > high) return 0;
  const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Parses a value of whatever kind, then asks for `T`. `result` is assigned only at the end, so a
// failure leaves the caller's handle as it was.
template <class T>
HRESULT ParseAs(std::string_view text, std::string_view what, T& result) {
  JsonValue value;
  RETURN_IF_FAILED(JsonValue::Parse(text, value));
  const std::optional<T> typed = value.As<T>();
  if (!typed) return Fail(E_INVALIDARG, "The JSON text is not {}.", what);
  result = *typed;
  return S_OK;
}

}  // namespace

void AppendJsonString(std::string& text, std::string_view value) {
  // The two strings run in parallel: a line feed is at index 2 of the first, and index 2 of the
  // second is the letter n. An edit to one needs the same edit to the other.
  constexpr std::string_view kEscaped = "\"\\\n\r\t";
  constexpr std::string_view kEscapes = "\"\\nrt";
  text += '"';
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      text += value[i];
    } else if (const size_t escape = kEscaped.find(value[i]); escape != std::string_view::npos) {
      text.append(1, '\\').append(1, kEscapes[escape]);
    } else if (c < 0x20) {
      text += fmt::format("\\u{:04x}", c);
    } else if (const size_t length = SequenceLength(value.substr(i))) {
      text.append(value.substr(i, length));
      // The loop adds the last step itself: for three bytes, 2 here and 1 there.
      i += length - 1;
    } else {
      // Just this byte is consumed, so a well-formed character right after it is kept.
      text += "\uFFFD";  // A stray byte would make the whole document unreadable.
    }
  }
  text += '"';
}

JsonArray::JsonArray() : elements_(std::make_shared<std::vector<JsonValue>>()) {}

JsonArray::JsonArray(std::initializer_list<JsonValue> elements)
    : elements_(std::make_shared<std::vector<JsonValue>>(elements)) {}

HRESULT JsonArray::Parse(std::string_view text, JsonArray& array) { return ParseAs(text, "an array", array); }

// Wrapping the handle copies the shared pointer, not the elements.
std::string JsonArray::ToString(JsonStyle style) const { return JsonValue(*this).ToString(style); }

JsonArray JsonArray::Clone() const {
  JsonArray copy;
  // A plain copy of an element would still share its nested arrays and objects.
  for (const JsonValue& element : *this) copy.Add(element.Clone());
  return copy;
}

size_t JsonArray::Size() const { return elements_->size(); }

const JsonValue& JsonArray::operator[](size_t index) const {
  // The reference points into the vector, so an `Add` that reallocates the storage invalidates it.
  return index < Size() ? (*elements_)[index] : NullValue();
}

const JsonValue* JsonArray::begin() const { return elements_->data(); }

const JsonValue* JsonArray::end() const { return begin() + Size(); }

void JsonArray::Add(JsonValue element) { elements_->push_back(std::move(element)); }

JsonObject::JsonObject() : members_(std::make_shared<std::vector<JsonMember>>()) {}

JsonObject::JsonObject(std::initializer_list<JsonMember> members) : JsonObject() {
  // Through `Set`, a repeated name keeps its first place and its last value: a=1, b=2, a=3 becomes
  // a=3, b=2.
  for (const JsonMember& member : members) Set(member.name, member.value);
}

HRESULT JsonObject::Parse(std::string_view text, JsonObject& object) { return ParseAs(text, "an object", object); }

HRESULT JsonObject::ReadFile(const FileSystemPath& path, JsonObject& object) {
  std::string text;
  RETURN_IF_FAILED(path.Read(text));
  const HRESULT hr = Parse(text, object);
  // Only a failed parse has the path added here; a failed read has already returned.
  return FAILED(hr) ? Fail(hr, "Cannot read '{}'. {}", path.Text(), GetErrorDescription()) : hr;
}

std::string JsonObject::ToString(JsonStyle style) const { return JsonValue(*this).ToString(style); }

JsonObject JsonObject::Clone() const {
  JsonObject copy;
  // The names are already unique, so appending directly avoids the search that `Set` would make
  // for each member.
  for (const auto& [name, value] : *this) copy.members_->push_back({name, value.Clone()});
  return copy;
}

size_t JsonObject::Size() const { return members_->size(); }

const JsonMember* JsonObject::begin() const { return members_->data(); }

const JsonMember* JsonObject::end() const { return begin() + Size(); }

const JsonValue* JsonObject::Find(std::string_view name) const {
  for (const JsonMember& member : *this) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

const JsonValue& JsonObject::operator[](std::string_view name) const {
  const JsonValue* value = Find(name);
  return value ? *value : NullValue();
}

void JsonObject::Set(std::string_view name, JsonValue value) {
  for (JsonMember& member : *members_) {
    if (member.name != name) continue;
    // Other handles to a container that was stored here keep it; only this member lets go.
    member.value = std::move(value);
    return;
  }
  members_->push_back({std::string(name), std::move(value)});
}

void JsonObject::Remove(std::string_view name) {
  const auto found = std::find_if(members_->begin(), members_->end(), [&](const auto& m) { return m.name == name; });
  // Erasing shifts the later members down, which preserves their order. An absent name changes
  // nothing.
  if (found != members_->end()) members_->erase(found);
}

HRESULT JsonObject::FailToRead(std::string_view name) const {
  // Looks the member up again to choose the wording; absent and null both count as missing.
  return Fail(E_INVALIDARG, "The JSON member \"{}\" {}.", name,
              (*this)[name].IsNull() ? "is missing" : "has a value of the wrong kind");
}

std::string JsonValue::ToString(JsonStyle style) const {
  std::string text;
  Write(text, style, 0);
  return text;
}

void JsonValue::AppendTo(std::string& text) const { Write(text, JsonStyle::kCompact, 0); }

// `depth` is that of the container itself: its children start their lines one level deeper, and
// its closing bracket returns to `depth`.
void JsonValue::Write(std::string& text, JsonStyle style, int depth) const {
  if (const auto* array = std::get_if<JsonArray>(&value_)) {
    text += '[';
    for (const JsonValue& element : *array) {
      // Comparing addresses finds the first element, which takes no comma, without an index.
      if (&element != array->begin()) text += ',';
      StartLine(text, style, depth + 1);
      element.Write(text, style, depth + 1);
    }
    // An empty array has no line breaks, so it is `[]` in both styles.
    if (!array->IsEmpty()) StartLine(text, style, depth);
    text += ']';
  } else if (const auto* object = std::get_if<JsonObject>(&value_)) {
    text += '{';
    for (const JsonMember& member : *object) {
      if (&member != object->begin()) text += ',';
      StartLine(text, style, depth + 1);
      AppendJsonString(text, member.name);
      text += style == JsonStyle::kIndented ? ": " : ":";
      member.value.Write(text, style, depth + 1);
    }
    if (!object->IsEmpty()) StartLine(text, style, depth);
    text += '}';
  } else if (const auto* string = std::get_if<std::string>(&value_)) {
    AppendJsonString(text, *string);
  } else {
    // `AsString` has nothing for null and for a double that is not finite, so both come out as
    // null.
    text += AsString().value_or("null");
  }
}

JsonValue JsonValue::Clone() const {
  if (const auto* array = std::get_if<JsonArray>(&value_)) return array->Clone();
  if (const auto* object = std::get_if<JsonObject>(&value_)) return object->Clone();
  // The remaining kinds hold their own data, so a copy is already independent.
  return *this;
}

std::optional<bool> JsonValue::AsBool() const {
  if (const auto* boolean = std::get_if<bool>(&value_)) return *boolean;
  if (const auto* string = std::get_if<std::string>(&value_)) return ParseBoolean(*string);
  return std::nullopt;
}

std::optional<int> JsonValue::AsInt() const {
  // Going through the wide read gives the same conversions: 12.0 reads as 12, while 2147483648
  // fits only the wide form and yields nothing here.
  const std::optional<int64_t> wide = AsInt64();
  if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*wide);
}

std::optional<int64_t> JsonValue::AsInt64() const {
  if (const auto* integer = std::get_if<int64_t>(&value_)) return *integer;
  if (const auto* string = std::get_if<std::string>(&value_)) {
    // Text is tried as an integer first because a double cannot hold every large one:
    // 9007199254740993 would turn into 9007199254740992.
    if (const std::optional<int64_t> integer = ParseInteger(*string)) return integer;
  }
  const std::optional<double> number = AsDouble();
  // NaN differs from its own truncation and stops at the first comparison. Infinity equals its
  // own, so the bound must catch it; from 2^63 on, the cast would be undefined.
  if (!number || *number != std::trunc(*number) || std::abs(*number) >= 0x1p63) return std::nullopt;
  return static_cast<int64_t>(*number);
}

std::optional<double> JsonValue::AsDouble() const {
  if (const auto* number = std::get_if<double>(&value_)) return *number;
  if (const auto* integer = std::get_if<int64_t>(&value_)) return static_cast<double>(*integer);
  if (const auto* string = std::get_if<std::string>(&value_)) return ParseDouble(*string);
  return std::nullopt;
}

std::optional<std::string> JsonValue::AsString() const {
  if (const auto* string = std::get_if<std::string>(&value_)) return *string;
  if (const auto* integer = std::get_if<int64_t>(&value_)) return std::to_string(*integer);
  if (const auto* boolean = std::get_if<bool>(&value_)) return *boolean ? "true" : "false";
  const auto* number = std::get_if<double>(&value_);
  if (number && std::isfinite(*number)) return ValueToUSString(*number);
  return std::nullopt;
}

std::optional<JsonArray> JsonValue::AsArray() const {
  if (const auto* array = std::get_if<JsonArray>(&value_)) return *array;
  return std::nullopt;
}

std::optional<JsonObject> JsonValue::AsObject() const {
  if (const auto* object = std::get_if<JsonObject>(&value_)) return *object;
  return std::nullopt;
}

const JsonValue& JsonValue::operator[](std::string_view name) const {
  const auto* object = std::get_if<JsonObject>(&value_);
  return object ? (*object)[name] : NullValue();
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Across kinds only an integer and a double can be equal, so 1 equals 1.0 but not true or "1".
  if (a.GetKind() != b.GetKind()) return a.IsNumber() && b.IsNumber() && a.AsDouble() == b.AsDouble();
  if (const auto* array = std::get_if<JsonArray>(&a.value_)) {
    const auto& other = std::get<JsonArray>(b.value_);
    // With both ends given, arrays of different lengths are unequal.
    return std::equal(array->begin(), array->end(), other.begin(), other.end());
  }
  if (const auto* object = std::get_if<JsonObject>(&a.value_)) {
    const auto& other = std::get<JsonObject>(b.value_);
    // Names are unique, so equal sizes and a match for each member on one side are enough. `Has`
    // is needed because an absent member reads as null: otherwise {"a":null} would equal
    // {"b":null}.
    return object->Size() == other.Size() && std::all_of(object->begin(), object->end(), [&](const JsonMember& member) {
             return other.Has(member.name) && other[member.name] == member.value;
           });
  }
  // Doubles are compared as numbers, so that NaN stays unequal to itself. Two nulls both have no
  // text and so are equal.
  return a.GetKind() == JsonValue::Kind::kDouble ? a.AsDouble() == b.AsDouble() : a.AsString() == b.AsString();
}

}  // namespace zandrel
