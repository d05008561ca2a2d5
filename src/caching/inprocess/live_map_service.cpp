/*
 * Connects to a server, loads one of its map services and answers questions about that service's
 * cache on disk. Open must succeed first, since the other methods read the loaded server. Paths
 * are built in steps: ServiceFolder turns the cache directory and the service name into a folder,
 * and CacheFolder adds the data frame. Cooking and the cache queries go through these two, so a
 * cache in a data store is refused in one place.
 */
#include "caching/inprocess/live_map_service.h"

#include <algorithm>

#include "platform/client/admin/map_service_loader.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/cooking/layer_folder.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

// `admin` is assigned only after both steps have succeeded, so a failure leaves the caller's
// object as it was.
HRESULT ConnectToHost(std::string_view host, ServerAdmin& admin) {
  ServerConnectionName name;
  ServerConnection connection;
  RETURN_IF_FAILED(ServerConnectionName::FromHostName(host, name));
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  admin = ServerAdmin(connection);
  return S_OK;
}

HRESULT LiveMapService::Open(const ServerAdmin& admin, std::string_view name) {
  if (name.empty()) return Fail(E_INVALIDARG, "No map service is named.");
  name_ = name;
  return CreateServerContext(admin, name, server_);
}

HRESULT LiveMapService::Open(std::string_view host, std::string_view name) {
  ServerAdmin admin;
  RETURN_IF_FAILED(ConnectToHost(host, admin));
  return Open(admin, name);
}

std::vector<std::string> LiveMapService::DataFrameNames() const {
  std::vector<std::string> names;
  for (const MapServerInfo& frame : server_.Maps()) names.push_back(frame.map.name);
  return names;
}

HRESULT LiveMapService::InitCooker(std::string_view data_frame, MapCooker& cooker) const {
  FileSystemPath folder;
  RETURN_IF_FAILED(ServiceFolder(folder));
  return cooker.Init(folder.Text(), data_frame, server_);
}

std::optional<CacheInfo> LiveMapService::FindCache(const MapServerInfo& frame) const {
  // A missing cache is an ordinary answer here, so the error information of the failed calls must
  // not reach the caller.
  const PreservedErrorInfo no_failure;
  FileSystemPath folder;
  CacheInfo cache;
  if (FAILED(CacheFolder(frame, folder)) || FAILED(CacheUtils::ReadCacheFolder(folder, cache))) return std::nullopt;
  return cache;
}

bool LiveMapService::HasLayerCache(const MapServerInfo& frame, const LayerInfo& layer) const {
  FileSystemPath cache;
  FileSystemPath folder;
  // The folder's existence decides. Whether it holds tiles is not examined.
  return SUCCEEDED(CacheFolder(frame, cache)) && SUCCEEDED(cache.Child(LayerFolderName(layer.name), folder)) &&
         folder.IsDirectory();
}

bool LiveMapService::IsFused(const MapServerInfo& frame) const {
  FileSystemPath folder;
  int min_level = -1;
  int max_level = -1;
  if (SUCCEEDED(CacheFolder(frame, folder))) IgnoreFailure(CacheUtils::QueryMinMaxLOD(folder, min_level, max_level));
  // A level of 0 or more means that the whole map has tiles. Without one, a single layer folder is
  // enough for false, while a cache with neither, or a frame without layers, counts as fused.
  return min_level >= 0 ||
         std::ranges::none_of(frame.layers, [&](const LayerInfo& layer) { return HasLayerCache(frame, layer); });
}

HRESULT LiveMapService::ServiceFolder(FileSystemPath& folder) const {
  const std::string directory = CacheDirectory();
  if (directory.empty()) return Fail(E_FAIL, "The service '{}' has no cache directory.", name_);
  // Either sign is enough: a cloud path, or a store id in the service's properties.
  if (CacheUtils::IsCloudStorePath(directory) || !server_.Properties()["cacheStoreId"].Text().empty()) {
    return Fail(E_FAIL, "The cache of '{}' is in a data store, and cannot be cooked in this process.", name_);
  }
  return CacheUtils::GetServiceCacheFolder(directory, name_, /*is_image_service=*/false, folder);
}

HRESULT LiveMapService::CacheFolder(const MapServerInfo& frame, FileSystemPath& folder) const {
  FileSystemPath service_folder;
  RETURN_IF_FAILED(ServiceFolder(service_folder));
  return service_folder.Child(frame.map.name, folder);
}

}  // namespace zandrel
