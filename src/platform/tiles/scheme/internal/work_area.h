#pragma once

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/tile_grid.h"

// What the estimates share: a job covers what lies both in an extent and in an area, either of which may be missing.
namespace zandrel {

inline HRESULT CheckWorkArea(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area) {
  if (extent.IsEmpty() && area.IsNull()) return Fail(E_INVALIDARG, "An estimate needs an extent or an area.");
  return scheme.Validate();
}

inline TileRange RangeOfWork(const TileGrid& grid, const Envelope& extent, const Geometry& area) {
  if (area.IsNull()) return grid.RangeOf(extent);
  return grid.RangeOf(extent.IsEmpty() ? area.Extent() : extent.Intersection(area.Extent()));
}

}  // namespace zandrel
