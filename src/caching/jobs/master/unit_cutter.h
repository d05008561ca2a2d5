#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geometry/geometry.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// The work of one worker job: one bundle, or the block of tiles that would make one, at one level.
struct CacheUnit {
  int level = 0;
  double scale = 0;
  TileRange block;         // The whole block.
  std::string name;        // Of the block's bundle file: "R0080C0100.bundle".
  int64_t tile_count = 0;  // Of the block's tiles, those that lie in the run's extent.
  Envelope outline;        // Of the whole block.
  Envelope extent;         // The outline, cut to the run's extent.
  Geometry area_part;      // The area of interest, cut to `extent`. Null when the run has none.

  // "0.000000 -10.000000 10.000000 0.000000"
  std::string ExtentText() const;
  // The same with " at scale 5000": how messages name a unit.
  std::string Description() const;
  // As `Description`, of the whole block: how messages name its bundle.
  std::string BlockDescription() const;
};

// Cuts the levels of a cache into units, one at a time: level by level, and within a level from the left column of
// blocks to the right, each from the top down. Bundle files come in the order of their names. For another pass, make
// another cutter.
class UnitCutter {
 public:
  enum class Source {
    kGrid,            // Every block that the extent reaches, stored or not.
    kBundleFiles,     // The bundle files that the extent reaches.
    kAllBundleFiles,  // Every bundle file. One outside the extent counts no tiles, and its extent is its outline.
  };
  // When the right or bottom edge of the extent takes a further column or row of tiles.
  enum class FarEdge {
    kHalfPixelIn,  // When it reaches half a pixel into it.
    kTouching,     // When it touches it, in the count of tiles only: a unit's extent is cut to the extent itself.
    // When it touches it, in the count and in the units. A block that begins on the edge is a unit too, and the
    // extents of the units at the edge reach half a pixel across it, so that a copy takes the tiles that are counted.
    kTouchingInUnits,
  };

  struct Plan {
    TileCacheInfo scheme;
    std::vector<LODInfo> levels;
    int block_size = kDefaultBundleSize;
    // What to cover, in the scheme's spatial reference. With an area, its extent is taken instead, and the blocks that
    // it does not overlap are passed over.
    Envelope extent;
    Geometry area;

    Source source = Source::kGrid;
    FileSystemPath cache_folder;  // Holds "_alllayers". Needed only for bundle files.
    FarEdge far_edge = FarEdge::kHalfPixelIn;
    // Counts the tiles of a unit within this instead of the extent.
    std::optional<Envelope> counting_extent;
    // Draws each unit's extent five pixels inside its outline, so that rounding cannot reach a neighbouring block.
    bool inset = false;
  };

  explicit UnitCutter(Plan plan);

  // S_FALSE when no unit is left. A failure is never the end of the units: it must fail the run.
  HRESULT Next(CacheUnit& unit);

 private:
  const LODInfo& Level() const { return plan_.levels[level_index_]; }
  HRESULT BeginLevel();
  HRESULT ListBundleFiles();
  int64_t BlockCount() const;
  TileRange BlockAt(int64_t index) const;
  Envelope Reach(const Envelope& extent) const;
  TileRange RangeOf(const Envelope& extent) const;
  Envelope CutOutline(const Envelope& outline) const;
  HRESULT BuildUnit(const TileRange& block, CacheUnit& unit) const;

  Plan plan_;
  size_t level_index_ = 0;
  std::optional<int64_t> next_block_;  // Nothing until the level is begun.
  TileRange grid_blocks_;
  std::vector<TileRange> bundle_files_;
};

}  // namespace zandrel
