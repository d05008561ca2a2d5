#pragma once

#include "caching/jobs/client/input_service.h"

namespace zandrel::TileManagement {

// Checks that the tiles of the service can be managed. One that has just been chosen supplies what the user has left
// open: its full extent, the scales of the levels that still lack tiles, and the number of instances. `service.server`
// is opened unless it is a hosted tile service, or none is named.
HRESULT ApplyServiceDefaults(IArray& values, IGPMessages& messages, InputService& service);

}  // namespace zandrel::TileManagement
