#pragma once

#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// Empties the run's levels without any worker, by removing their folders. E_FAIL when a level could not be removed; the
// others are removed all the same.
HRESULT PerformSimpleDelete(TileJobContext& context);

}  // namespace zandrel
