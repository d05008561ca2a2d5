#pragma once

#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// Opens the service that runs the worker jobs, finishes their document, decides how many run at once, and records a new
// run in the status tables with what it expects to do.
HRESULT PrepareWorkerJobs(TileJobContext& context);

}  // namespace zandrel
