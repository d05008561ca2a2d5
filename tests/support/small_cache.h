#pragma once

#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// A cache whose numbers can be worked out by hand. Its origin is (0, 1000), its extent the 1000 m square below that,
// and its levels have 1, 2 by 2 and 10 by 10 tiles of 100 pixels. A bundle is 4 tiles wide.
inline CacheInfo SmallCache(StorageFormat format = StorageFormat::kCompactV2) {
  const SpatialReference reference = SpatialReference::WebMercator();
  return {.tiling = {.spatial_reference = reference,
                     .origin = {0, 1000},
                     .tile_width = 100,
                     .tile_height = 100,
                     .lods = {{0, 37795.2, 10}, {1, 18897.6, 5}, {2, 3779.52, 1}}},
          .image = {.format = "MIXED", .compression_quality = 75},
          .storage = {format, 4},
          .extent = {0, 0, 1000, 1000, reference}};
}

}  // namespace zandrel
