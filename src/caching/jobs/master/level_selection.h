#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/tile_cache_info.h"

// From the scales that a job names to levels of a tiling scheme. For a match but for rounding, there is
// `TileCacheInfo::FindScale`.
namespace zandrel {

// Reads "50000;25000". A piece that is no number gives 0, which is no level's scale.
std::vector<double> ParseScaleList(std::string_view text);

// The levels whose scales are exactly among `scales`, in the order of the scheme.
std::vector<LODInfo> LevelsWithScales(const TileCacheInfo& scheme, const std::vector<double>& scales);

// Those of `levels` that have a folder in the "_alllayers" of a cache folder.
std::vector<LODInfo> LevelsWithFolder(const std::vector<LODInfo>& levels, const FileSystemPath& cache_folder);

// How a worker finds its level: of those whose scales have the same whole part as `scale`, the nearest. Gives its
// position in the scheme. Taking the first of them would work on the wrong level wherever two levels share a whole
// part, as 0.5 and 0.25 do: a unit of 0.25 would cook or count the tiles of 0.5.
std::optional<int> FindWorkerLevel(const TileCacheInfo& scheme, double scale);

std::vector<double> ScalesOf(const std::vector<LODInfo>& levels);

}  // namespace zandrel
