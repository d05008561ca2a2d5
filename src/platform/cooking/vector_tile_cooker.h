#pragma once

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/tile_cache_info.h"

namespace zandrel {

struct VectorCookRequest {
  FileSystemPath input_map_path;    // A map document; its first map is cooked.
  FileSystemPath staging_location;  // The cache folder to fill. It must have no "tile" yet.
  TileCacheInfo tiling;             // Square tiles, and each level at half the resolution of the one before.
  double minimum_cached_scale = 0;  // The coarsest level to cook. 0 or less: the scheme's first.
  double maximum_cached_scale = 0;  // The finest. 0 or less: the scheme's last.
  bool indexed = true;              // Also write a tile map, which tells clients where there are tiles.
};

struct VectorCookResult {
  int min_lod = -1;
  int max_lod = -1;
  Envelope initial_extent;  // Both in the tiling scheme's spatial reference.
  Envelope full_extent;
};

// Cooks the visible feature layers into vector tiles in "tile", and their symbols into a style in "resources": all that
// a cache needs but root.json. `messages`, which may be null, is warned of layers that are left out.
HRESULT CookVectorTiles(const VectorCookRequest& request, IGPMessages* messages, ITrackCancel* cancel,
                        VectorCookResult& result);

}  // namespace zandrel
