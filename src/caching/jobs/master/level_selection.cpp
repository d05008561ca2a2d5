#include "caching/jobs/master/level_selection.h"

#include <algorithm>
#include <cmath>

#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

std::vector<double> ParseScaleList(std::string_view text) {
  std::vector<double> scales;
  for (const std::string& piece : DelimitedList(text, ';')) scales.push_back(ParseDouble(piece).value_or(0));
  return scales;
}

std::vector<LODInfo> LevelsWithScales(const TileCacheInfo& scheme, const std::vector<double>& scales) {
  std::vector<LODInfo> levels = scheme.lods;
  std::erase_if(levels, [&](const LODInfo& lod) { return std::ranges::find(scales, lod.scale) == scales.end(); });
  return levels;
}

std::vector<LODInfo> LevelsWithFolder(const std::vector<LODInfo>& levels, const FileSystemPath& cache_folder) {
  std::vector<LODInfo> present = levels;
  std::erase_if(present,
                [&](const LODInfo& lod) { return !CacheUtils::GetLevelFolder(cache_folder, lod.level).IsDirectory(); });
  return present;
}

std::optional<int> FindWorkerLevel(const TileCacheInfo& scheme, double scale) {
  std::optional<int> nearest;
  const auto distance = [&](int position) { return std::abs(scheme.lods[position].scale - scale); };
  for (int position = 0; position < std::ssize(scheme.lods); ++position) {
    if (std::trunc(scheme.lods[position].scale) != std::trunc(scale)) continue;
    if (!nearest || distance(position) < distance(*nearest)) nearest = position;
  }
  return nearest;
}

std::vector<double> ScalesOf(const std::vector<LODInfo>& levels) {
  std::vector<double> scales;
  scales.reserve(levels.size());
  for (const LODInfo& lod : levels) scales.push_back(lod.scale);
  return scales;
}

}  // namespace zandrel
