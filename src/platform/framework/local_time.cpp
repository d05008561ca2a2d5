/*
 * Shifts the time by the zone's offset at that moment, daylight saving included, and formats the
 * sum as if it were UTC; a time that cannot be converted gives an empty string.
 */
#include "platform/framework/local_time.h"

#include <ctime>

#include "platform/framework/clock.h"

namespace zandrel {

std::string FormatLocalTime(int64_t milliseconds, const char* format) {
  const time_t seconds = milliseconds / 1000;
  tm fields{};
  return localtime_r(&seconds, &fields) ? FormatUtc(milliseconds + fields.tm_gmtoff * 1000, format) : std::string();
}

}  // namespace zandrel
