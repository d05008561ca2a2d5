#pragma once

#include <memory>

#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/files/temp_folder.h"
#include "server/admin/data_store_registry.h"
#include "server/services/service.h"

namespace zandrel::server {

// The folder on this machine that holds the root.json of a vector tile service, whether it exists or not.
HRESULT LocateVectorCache(const Service& service, FileSystemPath& folder);

// Gives a service that names a map document, and has no cache yet, an empty one for ManageVectorTileCache to fill. It
// has the usual Web Mercator scheme, and is to be cooked from the property "minScale" to "maxScale".
HRESULT CreateMissingVectorCache(const Service& service);

// The cache of a vector tile service as it is now: on this machine, or in an object store ("cacheStoreId" and
// "pathInCachedStore"), whose files are fetched as they are asked for. It serves one request.
class VectorCacheFiles {
 public:
  HRESULT Open(DataStoreRegistry& data_stores, const Service& service);
  // A file of the cache ("root.json", "resources/styles/root.json"). E_FILENOTFOUND when there is none.
  HRESULT ReadDocument(std::string_view relative, JsonObject& document) const;
  // The tile as it is stored, which is gzipped. S_FALSE when there is none.
  HRESULT ReadTile(int level, int row, int column, std::string& bytes) const;

 private:
  HRESULT Fetch(std::string_view relative, FileSystemPath& file) const;

  FileSystemPath folder_;
  std::shared_ptr<CloudStore> store_;  // At the cache's folder, when it lies in a store.
  TempFolder local_;
};

}  // namespace zandrel::server
