#pragma once

#include <memory>

#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/tiles/scheme/cache_info.h"
#include "server/admin/data_store_registry.h"
#include "server/services/service.h"

namespace zandrel::server {

// The tile cache of a map or image service as it is now, on disk or in a cloud store. It serves one request.
//
// A service is cached when its cache folder holds a configuration, whatever "isCached" says: the tools that cook in
// their own process never set that property. A cache with root.json lies directly in the service's folder.
class CacheReader {
 public:
  // No failure when the service has no cache.
  HRESULT Open(DataStoreRegistry& data_stores, const Service& service);

  bool Exists() const { return info_.has_value(); }
  // The folder of a map service's cache, which names its map; empty for an image service or a ".tpkx" layout.
  std::string MapName() const;
  const CacheInfo& Info() const { return *info_; }

  // S_FALSE when there is no such tile.
  HRESULT ReadTile(int level, int row, int column, std::string& bytes) const;
  // How many tiles a level would have if all of `extent` were cached, and how many of those it has.
  int64_t TilesUnder(const Envelope& extent, const LODInfo& lod) const;
  HRESULT CountTiles(const Envelope& extent, const LODInfo& lod, int64_t& tiles) const;

 private:
  HRESULT Locate(DataStoreRegistry& data_stores, const Service& service);
  // The one folder with a conf.xml, for a map whose name is not known.
  HRESULT FindMapFolder();
  // A map whose name is not known is named by the one folder of the cache that holds a cache.
  HRESULT EnterCloudStore(const DataStoreItem& item, std::string_view folder, std::string_view map_name,
                          bool deduce_map_name);
  // A cache unpacked into a data store, whose layout is that of a ".tpkx".
  HRESULT EnterExtractedCache(DataStoreRegistry& data_stores, const Service& service);
  FileSystemPath LevelFolder(int level) const;
  // Brings a file of a cloud cache, if there is one, to its place below `folder_`.
  HRESULT Fetch(const FileSystemPath& file) const;
  HRESULT FetchFolder(const FileSystemPath& folder) const;
  std::string NameInStore(const FileSystemPath& path) const;

  FileSystemPath folder_;  // For a cloud cache, the temporary folder that stands for it.
  CacheUtils::CloudStorageHelper cloud_;
  std::optional<CacheInfo> info_;
  std::string map_name_;  // Of a cloud cache.
};

}  // namespace zandrel::server
