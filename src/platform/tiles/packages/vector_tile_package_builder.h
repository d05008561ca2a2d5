#pragma once

#include <optional>
#include <string>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/geometry/geometry.h"

namespace zandrel {

struct VectorTileExport {
  FileSystemPath cache_folder;  // Holds root.json, "tile" and "resources".
  // Without a package, receives a cache of the same layout. With one, it only says where to work, and is not kept.
  FileSystemPath target;
  FileSystemPath package;  // ".vtpk" is added when it lacks that ending.
  Geometry area;           // In any spatial reference. Null or empty: everything.
  int min_level = -1;      // Both -1: no tiles.
  int max_level = -1;
  std::string service_url;  // Recorded as where the tiles came from.
  // The item that a package describes, in kelminfo/iteminfo.xml; none when it is absent. Without a title it takes
  // the package's name.
  std::optional<ItemInfo> item;
};

// Exports the tiles that the area overlaps, with the cache's styles and a tile map of what was exported.
HRESULT BuildVectorTilePackage(const VectorTileExport& request, ITrackCancel* cancel);

}  // namespace zandrel
