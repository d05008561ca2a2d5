/*
 * Fetches a service's REST description once and answers from that copy, so a later change on the
 * server shows only after another `Open`.
 */
#include "platform/client/admin/remote_service.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {

HRESULT RemoteService::Open(const ServerConnection& connection, std::string_view name, std::string_view type,
                            RemoteService& service) {
  // Filled aside and moved out at the end, so that a failure on the way leaves the caller's
  // `service` as it was.
  RemoteService opened;
  opened.url_ = connection.ServiceRestUrl(name, type);
  opened.is_image_service_ = EqualsNoCase(type, ServiceType::kImageServer);
  RETURN_IF_FAILED(connection.Rest().Get(opened.url_, opened.description_));

  if (const auto extent = opened.description_["fullExtent"].AsObject()) {
    RETURN_IF_FAILED(FromJson(*extent, opened.full_extent_));
  }
  // The service's own reference only fills a gap: one that came with the extent is kept.
  if (const auto reference = opened.description_["spatialReference"].AsObject();
      reference && opened.full_extent_.spatial_reference.IsUnknown()) {
    RETURN_IF_FAILED(FromJson(*reference, opened.full_extent_.spatial_reference));
  }
  service = std::move(opened);
  return S_OK;
}

HRESULT RemoteService::GetCacheInfo(CacheInfo& cache) const {
  if (!description_["tileInfo"].AsObject()) return Fail(E_FAIL, "The service {} has no cache.", url_);
  return FromJson(description_, cache);
}

}  // namespace zandrel
