#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/tiles/scheme/tile_cache_info.h"

namespace zandrel {

// How tiles are encoded.
struct TileImageInfo {
  std::string format = "PNG";  // "PNG", "PNG8", "PNG24", "PNG32", "JPEG", "MIXED", "LERC" or "PBF", in any case.
  int compression_quality = 0;
  double lerc_error = 0;
  bool antialiasing = false;

  friend bool operator==(const TileImageInfo&, const TileImageInfo&) = default;
};

enum class StorageFormat {
  kCompact = 0,    // Bundles, each with an index file.
  kExploded = 1,   // A file for each tile.
  kCompactV2 = 2,  // Bundles with the index inside.
};

// "compact", "exploded" or "compactV2"; empty for any other value. Parsing ignores case, and takes the long names
// too ("kelmMapCacheStorageModeCompactV2").
std::string StorageFormatToString(StorageFormat format);
std::optional<StorageFormat> ParseStorageFormat(std::string_view name);

inline constexpr int kDefaultBundleSize = 128;
inline constexpr int kMaxBundleSize = 1024;

// How tiles are stored.
struct CacheStorageInfo {
  StorageFormat format = StorageFormat::kCompactV2;
  int packet_size = kDefaultBundleSize;

  bool IsCompact() const { return format != StorageFormat::kExploded; }
  // Tiles along the side of a bundle, or of the block that stands for one in an exploded cache. Never 0.
  int BundleSize() const { return IsCompact() && packet_size > 0 ? packet_size : kDefaultBundleSize; }

  friend bool operator==(const CacheStorageInfo&, const CacheStorageInfo&) = default;
};

// All that describes a cache.
struct CacheInfo {
  TileCacheInfo tiling;
  TileImageInfo image;
  CacheStorageInfo storage;
  Envelope extent;
  PropertySet properties;  // "CacheTileContentType"; for elevation also "pixelType", "statistics" and "histogram".
};

}  // namespace zandrel
