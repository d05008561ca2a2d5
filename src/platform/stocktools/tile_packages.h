#pragma once

#include <optional>
#include <string>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// What a package is cooked of: a map of a document, with its cache described.
struct TilePackageSource {
  FileSystemPath document;
  std::string map_name;  // Empty for the default map.
  CacheInfo cache;       // Its tiling, image format and storage. The package covers the data of the map.
  int min_level = -1;    // Levels of the tiling scheme; -1 for its first and its last.
  int max_level = -1;
  std::optional<ItemInfo> item;  // What the package says of itself.
  // Whether clients may take tiles of a service made from a ".vtpk" for use offline, and how many at once; nothing
  // is said when it is absent.
  std::optional<bool> export_tiles_allowed;
  int max_export_tiles_count = 100000;
};

// Cooks the map into a private cache, and packs the levels from `min_level` to `max_level` as a ".tpk", or as a
// ".tpkx" when the package has that extension. The package appears whole or not at all.
HRESULT MakeTilePackage(const TilePackageSource& source, const FileSystemPath& package, ITrackCancel* cancel);

// The same for vector tiles, into a ".vtpk". `messages`, which may be null, is warned of layers left out.
HRESULT MakeVectorTilePackage(const TilePackageSource& source, bool indexed, const FileSystemPath& package,
                              IGPMessages* messages, ITrackCancel* cancel);

// The levels of a scheme whose scales lie from `min_scale` to `max_scale`, the larger denominator first; 0 is no
// limit. E_INVALIDARG when no level lies between them.
HRESULT GetLODRange(const TileCacheInfo& tiling, double min_scale, double max_scale, int& lowest, int& highest);

// Vector tiles are cut from the tile origin to the right and downwards: an extent is valid when it has an area, and
// lies right of and below the origin, in the scheme's spatial reference.
bool IsValidVectorTileExtent(const Envelope& extent, const TileCacheInfo& tiling);

// The scheme of the online basemaps: Web Mercator, 256 pixels, 24 levels from 1:591657527.591555.
TileCacheInfo OnlineTilingScheme();

}  // namespace zandrel
