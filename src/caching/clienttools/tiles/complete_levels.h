#pragma once

#include <vector>

#include "platform/com/array.h"
#include "platform/framework/data/json.h"
#include "platform/tiles/scheme/tile_cache_info.h"

namespace zandrel::TileManagement {

// Takes the scales of those `levels` out of the selection that hold all their tiles. `counts` is the "lodInfos" of a
// status report; a level that it does not name stays selected. E_FAIL when it lacks a member that is needed.
HRESULT DeselectCompleteLevels(IArray& values, const std::vector<LODInfo>& levels, const JsonArray& counts);

}  // namespace zandrel::TileManagement
