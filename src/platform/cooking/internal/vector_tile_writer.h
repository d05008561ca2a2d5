#pragma once

#include <vector>

#include "platform/cooking/internal/vector_layer.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/tiles/scheme/tile_cache_info.h"

namespace zandrel {

// The finest level that GDAL's writer can make.
inline constexpr int kMaxVectorLevel = 22;

// Writes the layers as "<level>/<column>/<row>.pbf" below `folder`, which must not exist. Levels are positions in the
// scheme. E_ABORT on a cancel.
HRESULT WriteVectorTileFiles(const std::vector<VectorLayer>& layers, const TileCacheInfo& tiling,
                             const FileSystemPath& folder, ITrackCancel* cancel);

}  // namespace zandrel
