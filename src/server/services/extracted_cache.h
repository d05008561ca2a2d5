#pragma once

#include <memory>

#include "platform/client/cloud/cloud_store.h"
#include "server/admin/data_store_registry.h"
#include "server/services/service.h"

namespace zandrel::server {

// A cache that was unpacked into a registered data store and is served where it lies: the service's "cacheStoreId"
// names the store, and its "pathInCachedStore" the cache's folder there, from the top of the store ("/" is the top). A
// path that would leave the store, or a folder that is not there, is E_FILENOTFOUND.
struct ExtractedCache {
  DataStoreItem item;                   // With its secrets.
  FileSystemPath folder;                // In a file share; empty in a cloud store.
  std::shared_ptr<CloudStore> top;      // The top of a cloud store; null in a file share.
  std::string path;                     // In a cloud store, below its top: "caches/roads.tiles".
  std::shared_ptr<CloudStore> objects;  // The cache's folder as a store of its own, in either.

  static HRESULT Open(DataStoreRegistry& data_stores, const Service& service, ExtractedCache& cache);
};

}  // namespace zandrel::server
