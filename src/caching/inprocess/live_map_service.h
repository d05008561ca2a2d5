#pragma once

#include <optional>
#include <string>

#include "platform/client/admin/server_admin.h"
#include "platform/cooking/map_cooker.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {

// `host` is a machine's name, with or without a port.
HRESULT ConnectToHost(std::string_view host, ServerAdmin& admin);

// A map service, loaded into this process, and its cache on this machine's disk.
class LiveMapService {
 public:
  // Both fail for a service that is stopped.
  HRESULT Open(const ServerAdmin& admin, std::string_view name);
  HRESULT Open(std::string_view host, std::string_view name);

  const MapServer& Server() const { return server_; }
  std::vector<std::string> DataFrameNames() const;

  // The directory that the administrator chose for the cache. May be empty.
  std::string ChosenCacheDirectory() const { return server_.Properties()["SOMCacheDir"].Text(); }
  // The one that is in force.
  std::string CacheDirectory() const { return server_.Properties()["CacheDir"].Text(); }

  // Fails for a cache in a cloud store, which only the server's own caching tools can write to.
  HRESULT InitCooker(std::string_view data_frame, MapCooker& cooker) const;

  // Nothing when the data frame has no readable cache.
  std::optional<CacheInfo> FindCache(const MapServerInfo& frame) const;
  bool HasLayerCache(const MapServerInfo& frame, const LayerInfo& layer) const;
  // False only when single layers have tiles and the whole map has none.
  bool IsFused(const MapServerInfo& frame) const;

 private:
  HRESULT ServiceFolder(FileSystemPath& folder) const;
  HRESULT CacheFolder(const MapServerInfo& frame, FileSystemPath& folder) const;

  std::string name_;
  MapServer server_;
};

}  // namespace zandrel
