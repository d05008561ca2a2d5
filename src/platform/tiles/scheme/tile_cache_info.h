#pragma once

#include <vector>

#include "platform/geometry/envelope.h"

namespace zandrel {

// One level of detail.
struct LODInfo {
  int level = 0;          // Names the level's folder. Normally its position in the list.
  double scale = 0;       // The denominator.
  double resolution = 0;  // Map units per pixel.

  friend bool operator==(const LODInfo&, const LODInfo&) = default;
};

// A tiling scheme. Rows count downwards from the origin and columns to the right; no tile lies above or left of it.
struct TileCacheInfo {
  SpatialReference spatial_reference;
  Point origin;
  int tile_width = 256;  // Pixels.
  int tile_height = 256;
  int dpi = 96;
  std::vector<LODInfo> lods;

  double ResolutionOf(double scale) const;
  double ScaleOf(double resolution) const;

  // Replace the levels, numbered from 0 in the order given. Set the spatial reference and the dpi first.
  void SetScales(const std::vector<double>& scales);
  void SetResolutions(const std::vector<double>& resolutions);
  std::vector<double> Scales() const;

  // Null when there is none. A scale matches when it differs by less than `tolerance` of itself.
  const LODInfo* FindLevel(int level) const;
  const LODInfo* FindScale(double scale, double tolerance = 1e-14) const;

  // E_INVALIDARG unless tiles can be laid out: positive sizes, scales and resolutions, and distinct level numbers.
  // A scheme without levels is valid.
  HRESULT Validate() const;

  friend bool operator==(const TileCacheInfo&, const TileCacheInfo&) = default;
};

// Gives `scheme` `level_count` levels. Level 0 shows all of `extent` on two tiles by two, and each further level has
// half the scale of the one before. E_INVALIDARG when the extent is empty or a point, or the count is below 1.
HRESULT GenerateLevels(const Envelope& extent, int level_count, TileCacheInfo& scheme);

namespace CacheUtils {

// E_INVALIDARG when the scheme has no such level.
HRESULT GetLOD(const TileCacheInfo& scheme, int level, LODInfo& lod);

}  // namespace CacheUtils
}  // namespace zandrel
