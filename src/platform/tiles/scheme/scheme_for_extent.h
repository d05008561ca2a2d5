#pragma once

#include <string>

#include "platform/tiles/scheme/tile_cache_info.h"

// Fitting a tiling scheme to the extent of a map or an image.
namespace zandrel {

// The upper left corner of the spatial reference's domain. For the unknown system it is that of the extent at twice its
// size, or (0, 0) when the extent is empty.
Point DefaultTileOrigin(const Envelope& extent);

namespace GPServerUtil {

// Whether the scheme can give tiles to the extent. `reason` is left empty for a scheme that is of no use to any extent.
bool ValidateCustomTilingSchema(const Envelope& extent, const TileCacheInfo& scheme, std::string& reason);

}  // namespace GPServerUtil
}  // namespace zandrel
