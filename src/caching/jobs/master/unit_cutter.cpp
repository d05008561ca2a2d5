/*
 * Walks the levels of a plan and hands out one unit of work per call of `Next`. Beginning a level
 * works out its blocks, either from the tile grid or from the bundle files on disk; each block is
 * then cut to the extent and the area, and passed over when nothing is left. The position is kept
 * between calls, so a cutter runs through its plan once.
 */
#include "caching/jobs/master/unit_cutter.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr double kInsetPixels = 5;

bool HasArea(const Envelope& extent) { return extent.Width() > 0 && extent.Height() > 0; }

std::string EnvelopeText(const Envelope& extent) {
  return fmt::format("{:f} {:f} {:f} {:f}", extent.xmin, extent.ymin, extent.xmax, extent.ymax);
}

}  // namespace

std::string CacheUnit::ExtentText() const { return EnvelopeText(extent); }

std::string CacheUnit::Description() const { return ExtentText() + " at scale " + ValueToUSString(scale); }

std::string CacheUnit::BlockDescription() const {
  return EnvelopeText(outline) + " at scale " + ValueToUSString(scale);
}

UnitCutter::UnitCutter(Plan plan) : plan_(std::move(plan)) {
  // Replaced once, here, so that the later steps can use `plan_.extent` whether or not the run has
  // an area.
  if (!plan_.area.IsNull()) plan_.extent = plan_.area.Extent();
}

HRESULT UnitCutter::Next(CacheUnit& unit) {
  // Moving to the next level also clears `next_block_`, which is what makes `BeginLevel` run for
  // it. A return from inside the loop keeps both, and the next call goes on from there.
  for (; level_index_ < plan_.levels.size(); ++level_index_, next_block_.reset()) {
    if (!next_block_) RETURN_IF_FAILED(BeginLevel());
    while (*next_block_ < BlockCount()) {
      // The index moves on before the block is built, so a block that is passed over or fails is
      // not built again.
      const HRESULT built = BuildUnit(BlockAt((*next_block_)++), unit);
      if (built != S_FALSE) return built;
    }
  }
  return S_FALSE;
}

HRESULT UnitCutter::BeginLevel() {
  RETURN_IF_FAILED(plan_.scheme.Validate());
  grid_blocks_ = RangeOf(plan_.extent).InBlocks(plan_.block_size);
  if (plan_.source != Source::kGrid) RETURN_IF_FAILED(ListBundleFiles());
  next_block_ = 0;
  return S_OK;
}

HRESULT UnitCutter::ListBundleFiles() {
  bundle_files_.clear();
  const FileSystemPath folder = CacheUtils::GetLevelFolder(plan_.cache_folder, Level().level);
  // A level without a folder has no bundles and yields no units; that is not a failure.
  if (!folder.IsDirectory()) return S_OK;

  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(folder.List(files, "*.bundle"));
  for (const FileSystemPath& file : files) {
    int row = 0;
    int column = 0;
    RETURN_IF_FAILED(CacheUtils::GetBundleCoords(file.FileName(), row, column));
    // The name gives tile coordinates, which are divided to compare them with blocks: with blocks
    // of 128 tiles, row 256 is block row 2.
    if (plan_.source == Source::kAllBundleFiles ||
        grid_blocks_.Contains(row / plan_.block_size, column / plan_.block_size)) {
      bundle_files_.push_back(TileRange::BlockAt(row, column, plan_.block_size));
    }
  }
  return S_OK;
}

int64_t UnitCutter::BlockCount() const {
  return plan_.source == Source::kGrid ? grid_blocks_.Count() : std::ssize(bundle_files_);
}

TileRange UnitCutter::BlockAt(int64_t index) const {
  if (plan_.source != Source::kGrid) return bundle_files_[static_cast<size_t>(index)];
  // Rows run fastest, which gives the order column by column. With 3 rows of blocks, index 4 is
  // the second row (4 % 3 = 1) of the second column (4 / 3 = 1).
  const int row = grid_blocks_.first_row + static_cast<int>(index % grid_blocks_.Rows());
  const int column = grid_blocks_.first_column + static_cast<int>(index / grid_blocks_.Rows());
  return TileRange::BlockAt(row * plan_.block_size, column * plan_.block_size, plan_.block_size);
}

// Half a pixel past the right and bottom edges, where an edge takes the tiles that it touches.
Envelope UnitCutter::Reach(const Envelope& extent) const {
  Envelope reach = extent;
  if (plan_.far_edge != FarEdge::kHalfPixelIn && !extent.IsEmpty()) {
    // At a resolution of 10, an xmax of 1000 becomes 1005. The bottom edge moves by lowering ymin,
    // as y grows upwards.
    reach.xmax += Level().resolution / 2;
    reach.ymin -= Level().resolution / 2;
  }
  return reach;
}

TileRange UnitCutter::RangeOf(const Envelope& extent) const {
  if (extent.IsEmpty()) return {};
  return TileGrid(plan_.scheme, Level()).RangeOf(Reach(extent));
}

Envelope UnitCutter::CutOutline(const Envelope& outline) const {
  const Envelope limit = plan_.far_edge == FarEdge::kTouchingInUnits ? Reach(plan_.extent) : plan_.extent;
  if (plan_.inset) {
    // At a resolution of 10 the margin is 50 map units on each side. Where the extent reaches only
    // into that margin, nothing with an area is left, and the plain cut below is used so that the
    // block is not lost.
    const double margin = kInsetPixels * Level().resolution;
    Envelope inner = outline.Grown(-margin, -margin).Intersection(limit);
    if (HasArea(inner)) return inner;
  }
  Envelope cut = outline.Intersection(limit);
  // With every bundle file wanted, one outside the extent keeps its whole outline, so `BuildUnit`
  // does not pass it over.
  return HasArea(cut) || plan_.source != Source::kAllBundleFiles ? cut : outline;
}

// S_FALSE for a block that holds nothing to do.
HRESULT UnitCutter::BuildUnit(const TileRange& block, CacheUnit& unit) const {
  const Envelope outline = TileGrid(plan_.scheme, Level()).ExtentOf(block);
  const Envelope extent = CutOutline(outline);
  if (!HasArea(extent)) return S_FALSE;

  Geometry area_part;
  if (!plan_.area.IsNull()) {
    bool disjoint = false;
    if (FAILED(plan_.area.Disjoint(Geometry::FromEnvelope(extent), disjoint))) {
      return Fail(E_FAIL, "Failed in checking if disjoint.");
    }
    if (disjoint) return S_FALSE;
    RETURN_IF_FAILED(plan_.area.Clip(extent, area_part));
    // Shapes that are not disjoint may only touch, so the clipped part is checked as well.
    if (area_part.IsEmpty()) return S_FALSE;
    area_part = area_part.WithSpatialReference(plan_.scheme.spatial_reference);
  }

  // `unit` is written only here, so a block that is passed over leaves the caller's unit as it
  // was.
  unit = {.level = Level().level,
          .scale = Level().scale,
          .block = block,
          .name = CacheUtils::GetBlocksFileName(block.first_row, block.first_column),
          .tile_count = block.Intersection(RangeOf(plan_.counting_extent.value_or(plan_.extent))).Count(),
          .outline = outline,
          .extent = extent,
          .area_part = area_part};
  return S_OK;
}

}  // namespace zandrel
