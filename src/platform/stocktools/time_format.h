#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Reads a clock time written in a pattern such as "yyyy-MM-dd HH:mm:ss" or "MM/dd/yyyy hh:mm tt": "yyyy" and "yy"
// (1950 to 2049) are the year, "MM" or "M" the month, "MMM" its English name of three letters, "dd" or "d" the day,
// "HH" or "H" the hour of 24 and "hh" or "h" that of 12 with "tt" for AM or PM, "mm" or "m" the minute, "ss" or "s"
// the second and "f" or "S" repeated its fractions. Text in single quotes, and every other character, stands for
// itself. What the pattern lacks is the start of its unit: a time alone is on 1970-01-01. The result counts
// milliseconds since 1970 on that clock. E_INVALIDARG when the text does not fit the pattern or names no real time.
HRESULT ParseTimeText(std::string_view text, std::string_view pattern, int64_t& milliseconds);

}  // namespace zandrel
