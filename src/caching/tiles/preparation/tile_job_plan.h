#pragma once

#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// Decides what the run covers: its job in the status tables, its levels and its area, from the request or from the run
// that it takes up. A scale that is no level gets an error and is dropped; with no level left, there is nothing to do.
HRESULT PrepareTileJob(TileJobContext& context);

}  // namespace zandrel
