#pragma once

#include <functional>

#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/tile_cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// The tiles of one level on the ground. Shapes are taken to be in the scheme's spatial reference.
class TileGrid {
 public:
  TileGrid(const TileCacheInfo& scheme, const LODInfo& lod);

  // The grid whose cells are blocks of `size` by `size` of this one's.
  TileGrid InBlocks(int size) const;

  double Resolution() const { return resolution_; }
  Envelope ExtentOf(const TileRange& range) const;
  Envelope ExtentOf(int row, int column) const { return ExtentOf(TileRange::Single(row, column)); }

  // The tiles under an extent. It must reach half a pixel into a tile on its right or below to take it, so one that
  // ends on an edge does not take the next tile.
  TileRange RangeOf(const Envelope& extent) const;

  // Visits the tiles of `within` that a polygon or an envelope overlaps, by the rule of `RangeOf`, as ranges that
  // share no tile, from the top down. The null shape overlaps all; any other shape stands for its extent.
  void ForEachCoveredRange(const Geometry& area, const TileRange& within,
                           const std::function<void(const TileRange&)>& visit) const;
  int64_t CountCovered(const Geometry& area, const TileRange& within) const;

 private:
  SpatialReference spatial_reference_;
  Point origin_;
  double resolution_;
  double cell_width_;  // Pixels.
  double cell_height_;
};

// Outlines as polygons, whole and not cut to any extent. E_INVALIDARG when the scheme has no such level.
namespace CacheUtils {

HRESULT GetTileShape(const TileCacheInfo& scheme, int level, int row, int column, Geometry& shape);
// The block of `size` by `size` tiles that starts at a row and column.
HRESULT GetSuperTileShape(const TileCacheInfo& scheme, int level, int row, int column, int size, Geometry& shape);

}  // namespace CacheUtils
}  // namespace zandrel
