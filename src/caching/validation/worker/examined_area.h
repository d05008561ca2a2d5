#pragma once

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_grid.h"

namespace zandrel {

// The part of a cache that one worker job looks at.
struct ExaminedArea {
  CacheInfo cache;
  LODInfo lod;
  FileSystemPath level_folder;
  Geometry constraint;  // The area of interest or else the extent, in the cache's spatial reference.

  TileGrid Grid() const { return {cache.tiling, lod}; }
  // The tiles under the extent of the constraint.
  TileRange Tiles() const { return Grid().RangeOf(constraint.Extent()); }
  // Whether the constraint shares more than a boundary with a shape.
  HRESULT Meets(const Geometry& shape, bool& meets) const;
};

}  // namespace zandrel
