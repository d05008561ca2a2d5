#pragma once

#include "platform/mapping/services/map_server.h"
#include "server/services/service.h"

namespace zandrel::server {

// What the document of a map service, or the raster of an image service, says at this moment.
class MapDescription {
 public:
  HRESULT Load(const Service& service);

  // The service's REST resource, as if it had no cache.
  const JsonObject& Root() const { return root_; }
  const Envelope& Extent() const { return extent_; }
  JsonObject Layers() const;
  JsonObject Legend() const;
  // A layer or table of a map service. E_FILENOTFOUND when there is none.
  HRESULT FindLayer(int id, const LayerInfo*& layer) const;

 private:
  std::optional<MapServer> map_;
  JsonObject root_;
  Envelope extent_;
};

}  // namespace zandrel::server
