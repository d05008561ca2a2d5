/*
 * Picks an origin for a new scheme and tests whether a given scheme can number the tiles of an
 * extent; neither function changes a scheme.
 */
#include "platform/tiles/scheme/scheme_for_extent.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

Point DefaultTileOrigin(const Envelope& extent) {
  const Envelope area = extent.spatial_reference.IsUnknown() ? extent.Scaled(2) : extent.spatial_reference.Domain();
  return area.IsEmpty() ? Point() : Point{area.xmin, area.ymax};
}

bool GPServerUtil::ValidateCustomTilingSchema(const Envelope& extent, const TileCacheInfo& scheme,
                                              std::string& reason) {
  reason.clear();
  const PreservedErrorInfo preserved;
  if (scheme.lods.empty() || FAILED(scheme.Validate())) return false;

  // The smallest resolution gives the most rows and columns. At 0.5 units per pixel a tile of 256
  // pixels spans 128 units, so a right edge 1280 units past the origin makes 10 columns.
  const double finest = std::ranges::min(scheme.lods, {}, &LODInfo::resolution).resolution;
  const double columns = (extent.xmax - scheme.origin.x) / (finest * scheme.tile_width);
  const double rows = (scheme.origin.y - extent.ymin) / (finest * scheme.tile_height);
  // Only the right and lower edges were measured, so an extent that merely begins above or left of
  // the origin passes.
  if (columns <= 0 || rows <= 0) {
    reason = "all of the extent lies above or to the left of the origin.";
  } else if (std::max(columns, rows) > TileRange::kMaxIndex) {
    reason = "the finest level has more rows or columns than can be numbered.";
  }
  return reason.empty();
}

}  // namespace zandrel
