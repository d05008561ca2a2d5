/*
 * Converts between scale and resolution, fills and searches a scheme's list of levels, and checks
 * that a scheme can be used. The conversions go through PixelsPerUnit, so the dpi and the spatial
 * reference have to be set before levels are made; changing them later does not update the list.
 * GenerateLevels works out resolutions and hands them to SetResolutions, which adds the matching
 * scales, while GetLOD wraps FindLevel for callers that need an HRESULT.
 */
#include "platform/tiles/scheme/tile_cache_info.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// The survey inch, which the well-known web scales are reckoned with.
constexpr double kInchesPerMeter = 39.37;
constexpr int kTilesAcrossFirstLevel = 2;
constexpr int kMaxGeneratedLevels = 100;

// False for NaN as well, since NaN fails the first comparison.
bool IsPositive(double value) { return value > 0 && std::isfinite(value); }

// At 96 dpi and one metre per unit this is 96 * 39.37 = 3779.52, so a scale of 3779.52 shows one
// unit per pixel.
double PixelsPerUnit(const TileCacheInfo& scheme) {
  return scheme.dpi * kInchesPerMeter * scheme.spatial_reference.MetersPerUnit();
}

}  // namespace

double TileCacheInfo::ResolutionOf(double scale) const { return scale / PixelsPerUnit(*this); }

double TileCacheInfo::ScaleOf(double resolution) const { return resolution * PixelsPerUnit(*this); }

void TileCacheInfo::SetScales(const std::vector<double>& scales) {
  lods.clear();
  // The size before the push is the new level's number.
  for (const double scale : scales) lods.push_back({static_cast<int>(lods.size()), scale, ResolutionOf(scale)});
}

void TileCacheInfo::SetResolutions(const std::vector<double>& resolutions) {
  lods.clear();
  for (const double resolution : resolutions) {
    lods.push_back({static_cast<int>(lods.size()), ScaleOf(resolution), resolution});
  }
}

std::vector<double> TileCacheInfo::Scales() const {
  std::vector<double> scales;
  scales.reserve(lods.size());
  for (const LODInfo& lod : lods) scales.push_back(lod.scale);
  return scales;
}

// The result points into lods, so it must not be kept once the levels change.
const LODInfo* TileCacheInfo::FindLevel(int level) const {
  const auto found = std::ranges::find(lods, level, &LODInfo::level);
  return found == lods.end() ? nullptr : &*found;
}

// The tolerance is relative to the scale asked for, and the first match wins. The comparison is
// strict, so a tolerance of 0 finds nothing, not even an equal scale.
const LODInfo* TileCacheInfo::FindScale(double scale, double tolerance) const {
  const auto found =
      std::ranges::find_if(lods, [&](const LODInfo& lod) { return std::abs(lod.scale - scale) < tolerance * scale; });
  return found == lods.end() ? nullptr : &*found;
}

HRESULT TileCacheInfo::Validate() const {
  if (tile_width < 1 || tile_height < 1 || dpi < 1) {
    return Fail(E_INVALIDARG, "A tiling scheme cannot have tiles of {} by {} pixels at {} dpi.", tile_width,
                tile_height, dpi);
  }
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y)) {
    return Fail(E_INVALIDARG, "The tiling scheme has no origin.");
  }
  std::set<int> levels;
  for (const LODInfo& lod : lods) {
    // The insert is reached only by numbers that are not negative, and reports false for a
    // duplicate.
    if (lod.level < 0 || !levels.insert(lod.level).second) {
      return Fail(E_INVALIDARG, "The level number {} is negative or used twice.", lod.level);
    }
    if (!IsPositive(lod.scale) || !IsPositive(lod.resolution)) {
      return Fail(E_INVALIDARG, "Level {} has no positive scale and resolution.", lod.level);
    }
  }
  return S_OK;
}

HRESULT GenerateLevels(const Envelope& extent, int level_count, TileCacheInfo& scheme) {
  if (level_count < 1 || level_count > kMaxGeneratedLevels) {
    return Fail(E_INVALIDARG, "A tiling scheme cannot have {} levels.", level_count);
  }
  // The direction that needs more pixels decides. An extent of 1024 by 512 units with tiles of 256
  // pixels gives max(4, 2) / 2 = 2 units per pixel, then 1, 0.5 and so on.
  const double coarsest =
      std::max(extent.Width() / scheme.tile_width, extent.Height() / scheme.tile_height) / kTilesAcrossFirstLevel;
  if (extent.IsEmpty() || !IsPositive(coarsest))
    return Fail(E_INVALIDARG, "Levels cannot be made for an empty extent.");

  std::vector<double> resolutions;
  resolutions.reserve(level_count);
  // Scaling by a power of two is exact, so no rounding builds up from level to level.
  for (int level = 0; level < level_count; ++level) resolutions.push_back(std::ldexp(coarsest, -level));
  scheme.SetResolutions(resolutions);
  return S_OK;
}

HRESULT CacheUtils::GetLOD(const TileCacheInfo& scheme, int level, LODInfo& lod) {
  const LODInfo* found = scheme.FindLevel(level);
  if (!found) return Fail(E_INVALIDARG, "The tiling scheme has no level {}.", level);
  lod = *found;
  return S_OK;
}

}  // namespace zandrel
