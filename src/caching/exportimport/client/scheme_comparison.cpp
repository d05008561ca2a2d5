#include "caching/exportimport/client/scheme_comparison.h"

#include <algorithm>
#include <cmath>

#include "caching/exportimport/client/transfer_service.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Relative. Schemes that are meant to be the same may have been written with different numbers of digits.
constexpr double kResolutionTolerance = 1e-6;

GPMessage Error(Message code, int parameter) {
  return {GPMessageType::kError, static_cast<int>(code), MessageText(code), parameter};
}

// Levels are paired by their numbers, so tiles would land at the wrong scale if these stood for different things.
bool HasLevelOtherwise(const TileCacheInfo& scheme, const LODInfo& level) {
  const LODInfo* own = scheme.FindLevel(level.level);
  return own && std::abs(own->resolution - level.resolution) > kResolutionTolerance * level.resolution;
}

}  // namespace

std::optional<GPMessage> CompareCacheSchemes(const CacheInfo& service, const CacheInfo& other,
                                             const std::vector<double>& scales, int other_index) {
  if (!EqualsNoCase(service.image.format, other.image.format)) return Error(Message::kTileFormatDiffers, other_index);
  if (service.tiling.origin != other.tiling.origin) return Error(Message::kTileOriginDiffers, other_index);
  // A scheme without a spatial reference has nothing to hold the other's against.
  if (!service.tiling.spatial_reference.IsUnknown() &&
      service.tiling.spatial_reference != other.tiling.spatial_reference) {
    return Error(Message::kSpatialReferenceDiffers, other_index);
  }
  if (service.tiling.tile_width != other.tiling.tile_width || service.tiling.tile_height != other.tiling.tile_height) {
    GPMessage error = Error(Message::kTileFormatDiffers, other_index);
    error.text = "The two caches have different tile sizes. Use a cache with the service's tiling scheme.";
    return error;
  }
  for (const double scale : scales) {
    const auto level = std::ranges::find(service.tiling.lods, scale, &LODInfo::scale);
    if (level == service.tiling.lods.end()) return Error(Message::kScaleNotInCache, TransferIndex::kScales);
    if (HasLevelOtherwise(other.tiling, *level)) {
      GPMessage error = Error(Message::kScaleNotInCache, other_index);
      error.text =
          fmt::format("Level {} has different scales in the two caches. Use a cache with the service's tiling scheme.",
                      level->level);
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace zandrel
