#pragma once

#include "caching/jobs/client/input_service.h"

namespace zandrel::TileManagement {

// Restricts the parameters to what a hosted tile service allows. One that has just been chosen supplies its full extent
// and the scales of the levels that still lack tiles, unless the user has.
HRESULT ApplyHostedTileServiceDefaults(IArray& values, const InputService& service, IGPMessages& messages);

}  // namespace zandrel::TileManagement
