#pragma once

#include "caching/tiles/tile_job_context.h"

// In the containerised mode a worker may run where neither the service's map nor the cache's schema is at hand, and
// stages both for itself.
namespace zandrel {

// Adds to the workers' document what they need for that.
HRESULT AddTarrowindFlagsForWorker(TileJobContext& context);

// Has each instance of the caching service delete what it staged, by jobs that are not followed. `inputs` are those of
// any job of the run.
HRESULT SignalWorker2RemoveInput(TileJobContext& context, std::vector<GPData> inputs);

}  // namespace zandrel
