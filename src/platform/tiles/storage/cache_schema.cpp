#include "platform/tiles/storage/cache_schema.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <ranges>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/internal/folder_lock.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

// Scales come back as text that may have been rounded, and a level that is not recognised loses its tiles.
constexpr double kSameScale = 1e-6;

constexpr char kContentType[] = "CacheTileContentType";

// A change of scales gathers the levels that stay in a staging folder, with the configuration that they belong to.
// While that configuration is there, the change has not happened; moving it over conf.xml makes it count.
constexpr char kStagingFolder[] = "_rescale";
constexpr char kNewLevels[] = "new";
constexpr char kOldLevels[] = "old";

TileCacheInfo WithScales(const TileCacheInfo& scheme, std::vector<double> scales) {
  std::ranges::sort(scales, std::greater());
  TileCacheInfo result = scheme;
  result.lods.clear();
  for (const double scale : scales) {
    const LODInfo* kept = scheme.FindScale(scale, kSameScale);
    LODInfo lod = kept ? *kept : LODInfo{.scale = scale, .resolution = scheme.ResolutionOf(scale)};
    lod.level = static_cast<int>(result.lods.size());
    if (!result.FindScale(lod.scale, kSameScale)) result.lods.push_back(lod);
  }
  return result;
}

struct Move {
  FileSystemPath from;
  FileSystemPath to;
};

// The renames that take the levels from their old numbers to their new ones, in order.
std::vector<Move> PlanMoves(const FileSystemPath& cache_folder, const TileCacheInfo& before,
                            const TileCacheInfo& after) {
  const FileSystemPath staging = cache_folder / kStagingFolder;
  std::vector<Move> moves{{cache_folder / kAllLayersFolder, staging / kOldLevels}};
  for (const LODInfo& lod : after.lods) {
    if (const LODInfo* old = before.FindScale(lod.scale)) {
      moves.push_back({staging / kOldLevels / GenerateLevelSubDirName(old->level),
                       staging / kNewLevels / GenerateLevelSubDirName(lod.level)});
    }
  }
  moves.push_back({staging / kNewLevels, cache_folder / kAllLayersFolder});
  return moves;
}

// Clears the staging folder away. If its change did not get to count, after a failure or a crash, the levels go back.
HRESULT SettleStaging(const FileSystemPath& cache_folder, const TileCacheInfo& current) {
  const FileSystemPath staging = cache_folder / kStagingFolder;
  if ((staging / kConfigurationFile).Exists() && (staging / kOldLevels).Exists()) {
    CacheInfo planned;
    RETURN_IF_FAILED(ReadCacheConfiguration(staging / kConfigurationFile, planned));
    const std::vector<Move> moves = PlanMoves(cache_folder, current, planned.tiling);
    for (const Move& move : moves | std::views::reverse) {
      if (move.to.Exists() && !move.from.Exists()) RETURN_IF_FAILED(move.to.MoveTo(move.from));
    }
    if ((staging / kOldLevels).Exists()) {
      return Fail(E_FAIL, "'{}' holds tiles of an unfinished change of scales.", staging.Text());
    }
  }
  return staging.DeleteTree();
}

}  // namespace

HRESULT WriteCacheSchema(const FileSystemPath& cache_folder, const CacheInfo& cache) {
  RETURN_IF_FAILED(cache.tiling.Validate());
  RETURN_IF_FAILED((cache_folder / kAllLayersFolder).CreateDirectories());
  PropertySet properties = cache.properties;
  if (!properties.Has(kContentType)) {
    properties.Set(kContentType, StartsWithNoCase(cache.image.format, "LERC") ? "Elevation" : "Map");
  }
  RETURN_IF_FAILED(WriteCacheProperties(cache_folder / kPropertiesFile, properties));
  if (!cache.extent.IsEmpty()) RETURN_IF_FAILED(WriteCacheExtent(cache_folder / kExtentFile, cache.extent));
  return WriteCacheInfo(cache_folder / kConfigurationFile, cache);
}

HRESULT ReplaceCacheScales(const FileSystemPath& cache_folder, const std::vector<double>& scales) {
  if (scales.empty() || !std::ranges::all_of(scales, [](double scale) { return scale > 0 && std::isfinite(scale); })) {
    return Fail(E_INVALIDARG, "A cache needs at least one scale, and each must be a positive number.");
  }
  const FileSystemPath conf_xml = cache_folder / kConfigurationFile;
  if (!conf_xml.Exists()) return Fail(E_FILENOTFOUND, "There is no cache in '{}'.", cache_folder.Text());
  File lock;
  CacheInfo cache;
  RETURN_IF_FAILED(LockFolder(cache_folder, lock));
  RETURN_IF_FAILED(ReadCacheConfiguration(conf_xml, cache));
  const TileCacheInfo before = cache.tiling;
  cache.tiling = WithScales(before, scales);

  RETURN_IF_FAILED(SettleStaging(cache_folder, before));
  const ScopeExit settle([&] {
    const PreservedErrorInfo preserved;
    IgnoreFailure(SettleStaging(cache_folder, before));
  });
  const FileSystemPath staging = cache_folder / kStagingFolder;
  RETURN_IF_FAILED((cache_folder / kAllLayersFolder).CreateDirectories());
  RETURN_IF_FAILED((staging / kNewLevels).CreateDirectories());
  RETURN_IF_FAILED(WriteCacheInfo(staging / kConfigurationFile, cache));
  for (const Move& move : PlanMoves(cache_folder, before, cache.tiling)) {
    if (move.from.Exists()) RETURN_IF_FAILED(move.from.MoveTo(move.to));
  }
  return (staging / kConfigurationFile).MoveTo(conf_xml, FileSystemPath::IfExists::kReplace);
}

}  // namespace zandrel
