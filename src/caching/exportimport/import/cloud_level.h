#pragma once

#include <optional>

#include "caching/exportimport/import/import_worker_options.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/cooking/remote_mirror.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/tiles/storage/working_folders.h"
#include "platform/tiles/transfer/cache_tile_copier.h"

namespace zandrel {

inline constexpr ServerLogger kImportWorkerLog{"ImportCacheWorker.Execute"};

// A local folder that stands in for one level of a cache in a cloud store while a worker imports a block into it.
class CloudLevel {
 public:
  // Connects to the store, and makes a cache folder with the configuration and an empty level.
  HRESULT PrepareLocalFolder(const ImportWorkerOptions& options);
  const FileSystemPath& Folder() const { return level_folder_; }

  // Fetches the stored files that the tiles of `source` in this block will go into, so that none of their other tiles
  // or pixels are lost with the upload.
  HRESULT FetchStoredTiles(const CacheLevelFolder& source, const CacheInfo& cache, const TileRange& block);

  // A failure is told in `messages`, and the local folder then outlives this object.
  HRESULT Upload(IGPMessages& messages);

 private:
  CacheUtils::CloudStorageHelper cloud_;
  CacheUtils::AutoDeleteFolder local_folder_;
  FileSystemPath level_folder_;
  std::optional<RemoteMirror> mirror_;
};

}  // namespace zandrel
