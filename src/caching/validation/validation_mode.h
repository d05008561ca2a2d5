#pragma once

#include <optional>
#include <string_view>

namespace zandrel {

// What a run of the cache status tools does. Each of the three tools offers some of these.
enum class ValidationMode { kRebuild, kDelete, kBundleStatus, kBundleSize, kBundleTime, kTileStatus };

// From a keyword such as "REBUILD_CACHE_STATUS", in any case.
std::optional<ValidationMode> ParseValidationMode(std::string_view keyword);

}  // namespace zandrel
