#pragma once

#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// Lets the service know that its tiles have changed: uploads what was staged for a cloud cache, and writes the range of
// levels that the cache now holds into the service's configuration. Each step reports its own failure, and the rest go
// on.
void CommonWrapUpTasks(TileJobContext& context);

// Puts the range into the "contents" of the folder's mapserver.json. S_FALSE when there is no such file.
HRESULT UpdateMapServerJsonLODs(const FileSystemPath& folder, int min_level, int max_level);

}  // namespace zandrel
