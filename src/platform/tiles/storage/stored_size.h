#pragma once

#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel::CacheUtils {

// Adds up the tiles that are really stored in `extent` and `area` (as for `EstimateJobTiles`) at the given scales.
// `tiles_folder` holds the level folders. With a positive `tile_limit`, counting stops once that is exceeded.
HRESULT EstimateJobTilesSize(const FileSystemPath& tiles_folder, const CacheInfo& cache, const Envelope& extent,
                             const Geometry& area, const std::vector<double>& scales, int64_t tile_limit,
                             TileTotals& totals);

}  // namespace zandrel::CacheUtils
