/*
 * Turns date values into text and back by way of OGR's date fields.
 */
#include "platform/geodatabase/dates.h"

#include <fmt/core.h>
#include <ogr_p.h>

#include "platform/geodatabase/internal/ogr/ogr_support.h"

namespace zandrel {

std::string FormatIsoDate(int64_t milliseconds) {
  const auto date = ToOgrDate(milliseconds).Date;
  // Before 1970 the remainder is negative, so it is brought into 0 to 999: -250 gives 750.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.Year, date.Month, date.Day, date.Hour,
                     date.Minute, static_cast<int>(date.Second), (milliseconds % 1000 + 1000) % 1000);
}

std::optional<int64_t> ParseIsoDate(std::string_view text) {
  OGRField field;
  // A result without a month names no day and is refused.
  if (!OGRParseDate(std::string(text).c_str(), &field, 0) || field.Date.Month == 0) return std::nullopt;
  return FromOgrDate(field);
}

}  // namespace zandrel
