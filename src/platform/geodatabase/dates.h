#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text form of the values of date fields, which count milliseconds since 1970 UTC.
namespace zandrel {

// "2026-12-26T17:14:57.250Z", which sorts as the dates do.
std::string FormatIsoDate(int64_t milliseconds);
// A day with or without a time and an offset from UTC.
std::optional<int64_t> ParseIsoDate(std::string_view text);

}  // namespace zandrel
