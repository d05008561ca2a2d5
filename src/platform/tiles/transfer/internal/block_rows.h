#pragma once

#include <functional>
#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel {

// E_INVALIDARG unless the range lies on the grid and could be one bundle.
HRESULT CheckBlock(const TileRange& block);

// Hands over the stored tiles of `range` a row at a time, so that a whole block is never in memory. Rows without tiles
// are passed over. E_ABORT on a cancel.
HRESULT ForEachStoredRow(const TileStore& store, const TileRange& range, ITrackCancel* cancel,
                         const std::function<HRESULT(const TileRange& row, std::vector<Tile>& tiles)>& visit);

}  // namespace zandrel
