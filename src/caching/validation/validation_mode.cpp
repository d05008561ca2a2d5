/*
 * Turns the text of a mode parameter into its enum value by a search through a fixed table,
 * ignoring case.
 */
#include "caching/validation/validation_mode.h"

#include <utility>

#include "platform/framework/text/text.h"

namespace zandrel {

std::optional<ValidationMode> ParseValidationMode(std::string_view keyword) {
  using enum ValidationMode;
  static constexpr std::pair<std::string_view, ValidationMode> kModes[] = {
      {"REBUILD_CACHE_STATUS", kRebuild},  {"DELETE_CACHE_STATUS", kDelete},    {"REPORT_BUNDLE_STATUS", kBundleStatus},
      {"REPORT_BUNDLE_SIZE", kBundleSize}, {"REPORT_BUNDLE_TIME", kBundleTime}, {"REPORT_TILE_STATUS", kTileStatus},
  };
  // Text that matches no entry, such as "REBUILD", gives nothing, and the caller must handle that.
  for (const auto& [name, mode] : kModes) {
    if (EqualsNoCase(keyword, name)) return mode;
  }
  return std::nullopt;
}

}  // namespace zandrel
