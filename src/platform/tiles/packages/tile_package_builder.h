#pragma once

#include <optional>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/catalog/metadata.h"
#include "platform/geometry/envelope.h"

namespace zandrel {

struct TilePackageOptions {
  // What the builder needs to describe an image service. A map service's description is written by the caller.
  struct ImageService {
    double min_scale = 0;
    double max_scale = 0;
    Envelope full_extent;
  };

  std::optional<ImageService> image_service;
  // Asks for the ".tpkx" layout. It becomes root.json, with whatever it lacks filled in from the cache.
  std::optional<JsonObject> tile_layer;
  // Which cache a ".tpk" takes from a folder that may hold several. When empty, the first that is found.
  FileSystemPath cache_folder;
  // The item that a ".tpk" describes in kelminfo/iteminfo.xml; without a title it takes the package's name.
  std::optional<ItemInfo> item;
};

// Packs an exported cache, as docs/formats.md describes. The package appears whole or not at all; E_ABORT on a cancel.
//
// For a ".tpkx", `folder` is the cache folder: conf.xml, with the levels in "tile" or "_alllayers". For a ".tpk" it
// holds the cache as "v101/<map>", "v101" or "<map>", and may hold "servicedescriptions". Nothing else in it is packed,
// so the package may be written there. Loose tiles are packed as bundles.
HRESULT BuildTilePackage(const FileSystemPath& folder, const FileSystemPath& package, const TilePackageOptions& options,
                         ITrackCancel* cancel);

}  // namespace zandrel
