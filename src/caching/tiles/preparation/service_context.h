#pragma once

#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// Finds the service and its cache, reads how the cache is tiled, and begins the document for the workers. It changes
// nothing on the server.
HRESULT ResolveServiceContext(TileJobContext& context);

}  // namespace zandrel
