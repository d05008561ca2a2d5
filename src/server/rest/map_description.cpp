/*
 * Builds a service's REST resource and full extent in Load, then answers layers, legend and layer
 * lookups from the map that Load kept. An image service keeps no map, so its lists are empty and a
 * lookup fails.
 */
#include "server/rest/map_description.h"

#include "platform/com/error_info.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/raster/image_server.h"

namespace zandrel::server {

HRESULT MapDescription::Load(const Service& service) {
  if (service.Type() == ServiceType::kImageServer) {
    ImageServer image;
    RETURN_IF_FAILED(image.Construct(service.Properties()));
    root_ = image.ServiceJson(service.Capabilities());
    extent_ = image.Info().extent;
    return S_OK;
  }
  // `emplace` puts the new map in place before Construct runs, so a failed Load leaves an unready
  // one that must not be used.
  RETURN_IF_FAILED(map_.emplace().Construct(service.Properties()));
  root_ = ServiceJson(*map_, service.Capabilities());
  extent_ = map_->DefaultMap().map.full_extent;
  return S_OK;
}

JsonObject MapDescription::Layers() const {
  return map_ ? LayersJson(*map_) : JsonObject{{"layers", JsonArray()}, {"tables", JsonArray()}};
}

JsonObject MapDescription::Legend() const { return map_ ? LegendJson(*map_) : JsonObject{{"layers", JsonArray()}}; }

HRESULT MapDescription::FindLayer(int id, const LayerInfo*& layer) const {
  layer = map_ ? map_->DefaultMap().FindLayer(id) : nullptr;
  return layer ? S_OK : Fail(E_FILENOTFOUND, "The service has no layer {}.", id);
}

}  // namespace zandrel::server
