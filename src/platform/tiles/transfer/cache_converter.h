#pragma once

#include <string>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// One block of one level, to be moved between exploded and compact storage.
struct CacheConversion {
  enum class Direction { kExplodedToCompactV2 = 0, kCompactToExploded = 1, kCompactV2ToExploded = 2 };

  Direction direction = Direction::kExplodedToCompactV2;
  FileSystemPath exploded_folder;  // Level folders. They may be one and the same.
  FileSystemPath compact_folder;
  TileRange block;  // At most `kMaxBundleSize` tiles along a side.
  std::string tile_format;
  int bundle_size = kDefaultBundleSize;  // 0 stands for the default.
  bool clean_up = false;
};

// Writes the block's tiles, byte for byte, in the new format beside the old. With `clean_up` it removes them from the
// old format instead, after converting any that the new one still lacks, so that no tile is lost. E_ABORT on a cancel.
HRESULT ConvertCacheBlock(const CacheConversion& conversion, ITrackCancel* cancel);

}  // namespace zandrel
