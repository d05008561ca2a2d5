#pragma once

#include <string>
#include <vector>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// What a source has to fit.
struct ImportDestination {
  CacheInfo cache;
  std::string map_name;  // Empty for an image service.
  std::vector<double> scales;
  bool accepts_root_json = true;  // Whether the server is recent enough for the newer package layout.
  int source_index = 0;           // The parameter that a difference is reported on.
};

// A cache on this machine that fits the service it is to be imported into. Opening fails, with the reason in `messages`
// or in the failure's description, for one that does not.
class ImportSource {
 public:
  HRESULT OpenDataset(const FileSystemPath& folder, const ImportDestination& destination, IGPMessages& messages);
  // Unpacks a ".tpk" or ".tpkx" into a folder that goes with this object.
  HRESULT OpenPackage(const FileSystemPath& package, const ImportDestination& destination, IGPMessages& messages);

  // Holds conf.xml or root.json.
  const FileSystemPath& Folder() const { return folder_; }
  const CacheInfo& Cache() const { return cache_; }
  FileSystemPath LevelFolder(int level) const;
  // The blocks of a level that hold tiles and that one of the extents reaches.
  HRESULT ListBlocks(const TileCacheInfo& scheme, const LODInfo& lod, const std::vector<Envelope>& extents,
                     std::vector<TileRange>& blocks) const;

  // Reads and decodes every tile of the blocks that an import of these extents takes, so that a damaged source fails
  // before the server has changed anything. Of LERC tiles only the bundles are checked. S_FALSE when there is no such
  // block.
  HRESULT CheckTiles(const ImportDestination& destination, const std::vector<Envelope>& extents,
                     ITrackCancel* cancel) const;

 private:
  TempFolder unpacked_;
  FileSystemPath folder_;
  CacheInfo cache_;
  bool has_root_json_ = false;
};

}  // namespace zandrel
