#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry/geometry.h"

namespace zandrel {

// One value of a row; `std::monostate` is null. What a field of each type holds:
//   int64_t       the integer types, object IDs, and dates as milliseconds since 1970 UTC
//   double        single and double
//   std::string   text, XML, GUIDs ("{...}", upper case), the bytes of a blob, and the three ISO 8601 types:
//                 "2026-12-26", "17:14:57" and "2026-12-26T17:14:57.250+01:00"
//   Geometry      shapes
using FieldValue = std::variant<std::monostate, int64_t, double, std::string, Geometry>;

inline bool IsNull(const FieldValue& value) { return value.index() == 0; }

// One value for each field of a table, in the order of its fields.
using Row = std::vector<FieldValue>;

}  // namespace zandrel
