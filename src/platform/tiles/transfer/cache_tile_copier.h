#pragma once

#include <optional>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

// A level folder, and the description of the cache that it belongs to.
struct CacheLevelFolder {
  FileSystemPath path;
  CacheInfo cache;
};

// Shapes are in the spatial reference of the caches.
struct TileCopyOptions {
  TileRange block;  // At most `kMaxBundleSize` tiles along a side.
  int level = 0;    // In the target's tiling scheme.

  Envelope extent;        // Unless it is empty, only the tiles under it are copied. It cuts no tile.
  Geometry clip_polygon;  // Unless it is null, the target's pixels outside it stay as they are.
  // Tiles on the polygon's edge are copied whole.
  bool disable_pixel_clipping = false;

  // When false, a tile is painted over the one that the target has, which shows wherever the new one is transparent.
  bool replace_existing_tiles = false;
  // JPEG tiles are encoded again with this quality.
  std::optional<int> recompress_quality;
};

// Copies a block of tiles between two caches of one tile grid, whatever their storage and tile formats. A tile that
// needs no change is copied as bytes, which is all that can be done with LERC and vector tiles. Several copiers may
// write to one cache at once, each to its own block.
class CacheTileCopier {
 public:
  // After a failure, or a cancel (E_ABORT), part of the block may have been copied.
  HRESULT Copy(const CacheLevelFolder& source, const CacheLevelFolder& target, const TileCopyOptions& options,
               ITrackCancel* cancel);

  // Both are of the last `Copy`.
  int64_t TilesCopied() const { return tiles_copied_; }
  const TileTotals& Change() const { return change_; }  // By how much the target grew.

 private:
  int64_t tiles_copied_ = 0;
  TileTotals change_;
};

// Copies, whole and over what the target has, every tile of a level that `area` overlaps. The null shape overlaps all.
HRESULT CopyCacheLevel(const CacheLevelFolder& source, const CacheLevelFolder& target, int level, const Geometry& area,
                       ITrackCancel* cancel);

}  // namespace zandrel
