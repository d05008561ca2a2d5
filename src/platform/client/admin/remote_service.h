#pragma once

#include <string>
#include <string_view>

#include "platform/client/admin/server_connection.h"
#include "platform/geometry/envelope.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// A running map or image service, as it described itself when it was opened.
class RemoteService {
 public:
  // Fails when there is no such service, or it is stopped. `name` includes its folder.
  static HRESULT Open(const ServerConnection& connection, std::string_view name, std::string_view type,
                      RemoteService& service);

  bool IsOpen() const { return !url_.empty(); }
  const std::string& RestUrl() const { return url_; }
  // Its REST resource.
  const JsonObject& Description() const { return description_; }
  bool IsImageService() const { return is_image_service_; }

  // Empty for an image service.
  std::string DefaultMapName() const { return description_["mapName"].Text(); }
  const Envelope& FullExtent() const { return full_extent_; }
  const SpatialReference& GetSpatialReference() const { return full_extent_.spatial_reference; }
  // 0 where there is no limit.
  double MinScale() const { return description_["minScale"].AsDouble().value_or(0); }
  double MaxScale() const { return description_["maxScale"].AsDouble().value_or(0); }

  bool IsCached() const { return description_["singleFusedMapCache"].AsBool().value_or(false); }
  // The tiling scheme, image format, storage format and extent. Fails for a service without a cache.
  HRESULT GetCacheInfo(CacheInfo& cache) const;

 private:
  std::string url_;
  JsonObject description_;
  bool is_image_service_ = false;
  Envelope full_extent_;
};

}  // namespace zandrel
