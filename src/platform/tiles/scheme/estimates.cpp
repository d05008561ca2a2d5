/*
 * Predicts the number of tiles or bundles, the disk space and the remaining time of a cache job.
 * The three counting functions differ in how they come by their levels and in the block size; all
 * of them end in CountBlocks, which checks the input, lays a grid over each level and adds up the
 * covered cells. The size and time estimates are plain arithmetic and do not touch the grid.
 */
#include "platform/tiles/scheme/estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/internal/work_area.h"

namespace zandrel::CacheUtils {
namespace {

// Kilobytes in a typical tile of 256 by 256 pixels.
constexpr std::pair<std::string_view, double> kTileSizes[] = {{"PNG8", 8},   {"PNG24", 20}, {"PNG32", 24}, {"JPEG", 14},
                                                              {"MIXED", 16}, {"LERC", 60},  {"PBF", 10}};
constexpr double kOtherTileSize = 16;

constexpr double kLongestEstimateSeconds = 1e12;

// Stops at the largest int64_t instead of overflowing. Neither count may be negative, or the
// subtraction could itself overflow.
int64_t AddSaturating(int64_t a, int64_t b) { return a + std::min(b, std::numeric_limits<int64_t>::max() - a); }

// With a block size of 1 the cells are single tiles. A level that is listed twice is counted
// twice.
HRESULT CountBlocks(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                    const std::vector<LODInfo>& lods, int block_size, int64_t& count) {
  RETURN_IF_FAILED(CheckWorkArea(scheme, extent, area));
  count = 0;
  for (const LODInfo& lod : lods) {
    const TileGrid grid = TileGrid(scheme, lod).InBlocks(block_size);
    count = AddSaturating(count, grid.CountCovered(area, RangeOfWork(grid, extent, area)));
  }
  return S_OK;
}

// Prefers the scheme's own level, because its stored resolution may differ from the one its scale
// gives.
std::vector<LODInfo> LevelsAt(const TileCacheInfo& scheme, const std::vector<double>& scales) {
  std::vector<LODInfo> lods;
  for (const double scale : scales) {
    const LODInfo* known = scheme.FindScale(scale);
    lods.push_back(known ? *known : LODInfo{.scale = scale, .resolution = scheme.ResolutionOf(scale)});
  }
  return lods;
}

}  // namespace

HRESULT EstimateJobTiles(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                         const std::vector<double>& scales, int64_t& tiles) {
  return CountBlocks(scheme, extent, area, LevelsAt(scheme, scales), 1, tiles);
}

HRESULT EstimateCacheTileCount(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                               const std::vector<int>& levels, int64_t& tiles) {
  std::vector<LODInfo> lods;
  for (const int level : levels) RETURN_IF_FAILED(GetLOD(scheme, level, lods.emplace_back()));
  return CountBlocks(scheme, extent, area, lods, 1, tiles);
}

HRESULT EstimateJobTasks(const TileCacheInfo& scheme, const Envelope& extent, const Geometry& area,
                         const std::vector<double>& scales, int64_t& tasks, int bundle_size) {
  return CountBlocks(scheme, extent, area, LevelsAt(scheme, scales), bundle_size, tasks);
}

double GetApproxCacheSizeInMB(std::string_view tile_format, int64_t tiles) {
  double kilobytes = kOtherTileSize;
  // No listed name is the start of another, so at most one matches and their order is free. Plain
  // "PNG" matches none and keeps 16 KB.
  for (const auto& [format, size] : kTileSizes) {
    if (StartsWithNoCase(tile_format, format)) kilobytes = size;
  }
  return static_cast<double>(tiles) * kilobytes / 1024;
}

std::string GetExpectedTimeStr(Duration elapsed, double percent_done) {
  // Zero progress gives infinity or NaN here, and the next test is worded so that both end as
  // "Unknown". 60 seconds at 25 percent leave 60 * 75 / 25 = 180, shown as "3 min 0 sec".
  const double remaining = percent_done >= 100 ? 0 : ToSeconds(elapsed) * (100 - percent_done) / percent_done;
  if (!(percent_done > 0 && remaining >= 0 && remaining < kLongestEstimateSeconds)) return "Unknown";
  const int64_t seconds = std::llround(remaining);
  if (seconds < 60) return fmt::format("{} sec", seconds);
  if (seconds < 3600) return fmt::format("{} min {} sec", seconds / 60, seconds % 60);
  return fmt::format("{} hr {} min {} sec", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace zandrel::CacheUtils
