#pragma once

#include <cstdint>
#include <string>

namespace zandrel {

// Formats milliseconds since 1970 in the machine's time zone, with the conversions of strftime.
std::string FormatLocalTime(int64_t milliseconds, const char* format);

}  // namespace zandrel
