#pragma once

#include "caching/validation/worker/examined_area.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// Counts the valid tiles of each bundle that the area meets, whole; in an exploded cache, only those under its extent.
// A bundle that cannot be opened is logged and has none.
//
// With `use_local_copies` each bundle is read from a copy in the temporary folder, if one can be made. A copy in which
// no tile was found is left there, to be looked into.
HRESULT CountTiles(const ExaminedArea& area, bool use_local_copies, TileTotals& totals);

}  // namespace zandrel
