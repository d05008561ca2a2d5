/*
 * Fits loose cell values to the type of a field, turns field types into names and back, and finds
 * and compares fields in lists. ConvertValue lets null through and hands the rest to Convert,
 * which picks a helper by the field's type; the helpers rewrite the value in place and return
 * false when it does not fit. Both FindField overloads rest on IndexOf, so a miss is -1 in either.
 * No state is kept between calls.
 */
#include "platform/geodatabase/field.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {
namespace {

// Indexed by the number of a FieldType, and ParseFieldType casts the index back, so the order must
// stay that of the enum.
constexpr const char* kTypeNames[] = {
    "SmallInteger", "Integer", "Single",   "Double", "String",     "Date",     "OID",      "Geometry",       "Blob",
    "Raster",       "GUID",    "GlobalID", "XML",    "BigInteger", "DateOnly", "TimeOnly", "TimestampOffset"};

// Both bounds are milliseconds from the start of 1970, and AsDate accepts the bounds themselves.
constexpr int64_t kFirstDate = -62'135'596'800'000;  // 0001-01-01
constexpr int64_t kLastDate = 253'402'300'799'999;   // The end of 9999-12-31.

// A double passes only when it is whole: 3.0 gives 3, 3.5 gives nothing. NaN fails since it equals
// nothing, and the bound of 2^63 keeps out infinity and numbers whose cast would be undefined.
std::optional<int64_t> AsInteger(const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* text = std::get_if<std::string>(&value)) return ParseInteger(*text);
  const auto* number = std::get_if<double>(&value);
  if (!number || *number != std::trunc(*number) || std::abs(*number) >= 0x1p63) return std::nullopt;
  return static_cast<int64_t>(*number);
}

// T sets only the range; the value is held as int64_t whatever the width of the field. 40000 is
// refused for int16_t, whose largest is 32767, and the value is then left as it was.
template <class T>
bool ToInteger(FieldValue& value) {
  const std::optional<int64_t> integer = AsInteger(value);
  if (!integer || *integer < std::numeric_limits<T>::min() || *integer > std::numeric_limits<T>::max()) return false;
  value = *integer;
  return true;
}

bool ToDouble(FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    value = static_cast<double>(*integer);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (const std::optional<double> number = ParseDouble(*text)) value = *number;
  }
  // Text that does not parse is still text here, so this one test covers every way to fail.
  return std::holds_alternative<double>(value);
}

bool ToText(FieldValue& value, size_t length) {
  if (const auto* integer = std::get_if<int64_t>(&value)) value = std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) value = ValueToUSString(*number);
  const auto* text = std::get_if<std::string>(&value);
  // A text never has more characters than bytes, so the count is needed only when the bytes exceed
  // the limit. Five two-byte letters are 10 bytes and pass a length of 5 by the count.
  return text && (length == 0 || text->size() <= length || CountCharacters(*text) <= length);
}

std::optional<int64_t> AsDate(const FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  // Text is read as an ISO date only, so digits in text are not taken for milliseconds; a number
  // is.
  const std::optional<int64_t> date = text ? ParseIsoDate(*text) : AsInteger(value);
  return date && *date >= kFirstDate && *date <= kLastDate ? date : std::nullopt;
}

// Each type holds its date differently: kDate as milliseconds, kDateOnly as the day's text, and
// the remaining one as full text. Text given for the last is checked but not rewritten, so it
// keeps the form it came in.
bool ToDate(FieldValue& value, FieldType type) {
  const std::optional<int64_t> date = AsDate(value);
  if (!date) return false;
  if (type == FieldType::kDate) {
    value = *date;
  } else if (type == FieldType::kDateOnly) {
    // The literal is a measure: its size counts the closing zero, so 11 - 1 leaves the ten
    // characters of the day.
    value = FormatIsoDate(*date).substr(0, std::size("2026-12-26") - 1);
  } else if (!std::holds_alternative<std::string>(value)) {
    value = FormatIsoDate(*date);
  }
  return true;
}

bool ToGuid(FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  // Braces are added when the first one is lacking, so both spellings parse. Writing the result
  // back through ToString gives equal GUIDs equal text.
  const std::optional<GUID> guid = text ? ParseGuid(text->starts_with('{') ? *text : '{' + *text + '}') : std::nullopt;
  if (guid) value = ToString(*guid);
  return guid.has_value();
}

bool Convert(const Field& field, FieldValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  switch (field.type) {
    case FieldType::kSmallInteger:
      return ToInteger<int16_t>(value);
    case FieldType::kInteger:
      return ToInteger<int32_t>(value);
    case FieldType::kOID:
    case FieldType::kBigInteger:
      return ToInteger<int64_t>(value);
    case FieldType::kSingle:
    case FieldType::kDouble:
      return ToDouble(value);
    case FieldType::kString:
      return ToText(value, field.length);
    case FieldType::kDate:
    case FieldType::kDateOnly:
    case FieldType::kTimestampOffset:
      return ToDate(value, field.type);
    case FieldType::kTimeOnly:
      // A time is tested by putting a day before it: "08:30:00" is parsed as
      // "1970-01-01T08:30:00". The value itself stays the bare time.
      return text && ParseIsoDate("1970-01-01T" + *text);
    case FieldType::kGUID:
    case FieldType::kGlobalID:
      return ToGuid(value);
    case FieldType::kGeometry:
      return std::holds_alternative<Geometry>(value);
    default:
      // Blobs, rasters and XML are held as strings, and their content is not looked at.
      return text != nullptr;
  }
}

template <class Predicate>
int IndexOf(const Fields& fields, Predicate matches) {
  const auto found = std::ranges::find_if(fields, matches);
  return found == fields.end() ? -1 : static_cast<int>(found - fields.begin());
}

}  // namespace

std::string FieldTypeToString(FieldType type) {
  return std::string("kelmFieldType") + kTypeNames[static_cast<int>(type)];
}

std::optional<FieldType> ParseFieldType(std::string_view name) {
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    // The whole name with its prefix is compared, so "Integer" alone is not found.
    if (EqualsNoCase(name, FieldTypeToString(static_cast<FieldType>(i)))) return static_cast<FieldType>(i);
  }
  return std::nullopt;
}

int FindField(const Fields& fields, std::string_view name) {
  // The name is tried whole before it is split, so a field whose own name has a dot in it is found
  // first.
  const int exact = IndexOf(fields, [&](const Field& field) { return EqualsNoCase(field.name, name); });
  if (exact >= 0) return exact;
  const std::string column = ParseColumnName(name).column;
  return IndexOf(fields, [&](const Field& field) { return EqualsNoCase(field.name, column); });
}

int FindField(const Fields& fields, FieldType type) {
  return IndexOf(fields, [&](const Field& field) { return field.type == type; });
}

HRESULT ConvertValue(const Field& field, FieldValue& value) {
  if (IsNull(value) || Convert(field, value)) return S_OK;
  return Fail(GDB_E_INVALID_VALUE, "The value does not fit the field '{}'.", field.name);
}

int CompareFields(const Fields& a, const Fields& b, const FieldComparison& comparison,
                  std::vector<std::string>* differences) {
  const auto same_name = [&](const Field& x, const Field& y) {
    return comparison.ignore_case ? EqualsNoCase(x.name, y.name) : x.name == y.name;
  };
  const auto same_field = [&](const Field& x, const Field& y) {
    if (!same_name(x, y)) return false;
    if (comparison.names_only) return true;
    if (!comparison.ignore_aliases && x.alias != y.alias) return false;
    return x.type == y.type && x.length == y.length && x.nullable == y.nullable;
  };
  std::vector<std::string> found;
  for (size_t i = 0; i < a.size(); ++i) {
    const Field& field = a[i];
    const auto match = std::ranges::find_if(b, [&](const Field& other) { return same_name(field, other); });
    // When order counts, the same name must stand at the same index: (X, Y) against (Y, X) reports
    // both. The test of i comes first because `b` may be shorter.
    const bool in_place = comparison.ignore_order || (i < b.size() && same_name(field, b[i]));
    if (match == b.end() || !in_place || !same_field(field, *match)) found.push_back(field.name);
  }
  // Fields on both sides were judged above, so this pass adds only those that `a` lacks.
  for (const Field& field : b) {
    if (std::ranges::none_of(a, [&](const Field& other) { return same_name(field, other); })) {
      found.push_back(field.name);
    }
  }
  const int result = found.empty() ? 0 : 1;
  if (differences) *differences = std::move(found);
  return result;
}

}  // namespace zandrel
