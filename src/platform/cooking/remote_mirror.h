#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/cooking/remote_store.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/scheme/tile_range.h"

namespace zandrel {

// Brings the files of a cache in a cloud store into a local folder as they come to be needed. A bundle is uploaded
// whole, so one that was cooked from nothing would wipe out the tiles that the store has in it.
class RemoteMirror {
 public:
  // `folder` stands for the store's folder `key`.
  RemoteMirror(std::shared_ptr<RemoteStore> store, std::string key, FileSystemPath folder);

  // Fetches the files that hold these tiles of one bundle, each once. `level_folder` lies below the local folder.
  HRESULT FetchTiles(const FileSystemPath& level_folder, const CacheInfo& cache, const TileRange& range);
  // Deletes from the store the files that were fetched and are gone since.
  HRESULT DeleteVanishedFiles();

 private:
  HRESULT Fetch(const FileSystemPath& file);
  std::string KeyOf(const std::string& file) const { return key_ + file.substr(folder_.Text().size()); }

  std::shared_ptr<RemoteStore> store_;
  std::string key_;
  FileSystemPath folder_;
  std::map<std::string, bool> is_in_store_;  // By local path, for each file that was asked for.
};

}  // namespace zandrel
