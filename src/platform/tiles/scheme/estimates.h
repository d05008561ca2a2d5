#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/clock.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"

// Counts are taken on the real grid, over what lies both in `extent` and in `area`. An empty extent or a null area
// sets no limit, but one of them must; that, and a scheme that is not valid, is E_INVALIDARG.
namespace zandrel::CacheUtils {

// A scale need not be one of the scheme's.
HRESULT EstimateJobTiles(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                         const std::vector<double>& scales, int64_t& tiles);
HRESULT EstimateCacheTileCount(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                               const std::vector<int>& levels, int64_t& tiles);
// Counts bundles instead of tiles.
HRESULT EstimateJobTasks(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                         const std::vector<double>& scales, int64_t& tasks, int bundle_size = kDefaultBundleSize);

// From the typical size of a tile of that format.
double GetApproxCacheSizeInMB(std::string_view tile_format, int64_t tiles);

// The time that is left at the pace so far: "1 hr 5 min 12 sec". "Unknown" before any progress.
std::string GetExpectedTimeStr(Duration elapsed, double percent_done);

}  // namespace zandrel::CacheUtils
