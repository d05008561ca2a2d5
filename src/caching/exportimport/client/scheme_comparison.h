#pragma once

#include <optional>
#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// Why tiles at these scales cannot pass between a service's cache and another: the first difference in tile format,
// origin, spatial reference, tile size or levels. The error is about the parameter `other_index`, or about the scales
// when the service lacks one of them.
std::optional<GPMessage> CompareCacheSchemes(const CacheInfo& service, const CacheInfo& other,
                                             const std::vector<double>& scales, int other_index);

}  // namespace zandrel
