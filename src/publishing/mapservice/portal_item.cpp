#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "portal/client/portal_client.h"
#include "portal/publishing/published_services.h"
#include "publishing/mapservice/item/publish_results.h"
#include "publishing/mapservice/sd_map_service_publisher.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"SDMapServicePublisher::UpdatePortalServiceItemForHostedSvc"};
constexpr ServerLogger kItemIdLog{"SDMapServicePublisher.UpdatePortalServiceItemInfo.GetServiceItemId"};
constexpr ServerLogger kItemUrlLog{"SDMapServicePublisher.UpdatePortalServiceItemInfo.GetPortalItemUrl"};
constexpr ServerLogger kTilesLog{"SDMapServicePublisher.UpdatePortalServiceItemInfo.UpdateTMSPortalItem"};

ScopedMethodLogger Scope(const ServerLogger& log, int end_code) {
  return ScopedMethodLogger(log, std::nullopt, {LogCode{end_code}, std::string(log.Tag()) + " End"});
}

}  // namespace

HRESULT SDMapServicePublisher::UpdatePortalServiceItemForHostedSvc() {
  kLog.Detail("Starting");
  const bool is_map = EqualsNoCase(service_.type, "MapServer");
  if (!is_map && !isFeatureService) {
    kLog.Detail("Not a map service or a feature service. A {} service. No-op.", service_.type);
    return S_OK;
  }
  if (Options().wfsFromFeatures) {
    kLog.Detail("Service is a WFS. No-op.");
    return S_OK;
  }

  std::string item_id;
  {
    const ScopedMethodLogger scope = Scope(kItemIdLog, 23870);
    const PortalUtils::PublishingResults results{.services = Options().servicesPortalInfo};
    const HRESULT hr =
        PortalUtils::GetServiceItemId(results, isFeatureService ? "FeatureServer" : "MapServer", item_id);
    if (FAILED(hr)) {
      kLog.Error("PortalUtils::GetServiceItemId failed.");
      return hr;
    }
  }
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  std::string item_url;
  {
    const ScopedMethodLogger scope = Scope(kItemUrlLog, 23872);
    std::string folder;
    const HRESULT hr = portal.GetPortalItemFolder(item_id, folder);
    if (FAILED(hr)) {
      kLog.Error("PortalClient::GetPortalItemFolder failed.");
      return hr;
    }
    item_url = portal.BuildUserItemUrl(folder, item_id);
  }

  if (isFeatureService) {
    kLog.Detail("It is a feature service: calling <item>/refresh");
    if (const HRESULT hr = portal.Refresh(item_url); FAILED(hr)) {
      kLog.Warning("RefreshPortalItem failed. Service's item extent and typeKeywords may not be correct.");
      kLog.LogErrorInfo("Refreshing the portal item", hr);
      ClearErrorInfo();
    }
    const PublishResultsInput input{.published_through_portal = Options().publishedThroughPortal,
                                    .is_feature_service = isFeatureService,
                                    .output_is_zds = outputIsZds,
                                    .service_name = service_.name,
                                    .service_type = service_.type,
                                    .map_server = inProcessServers.map_server.get(),
                                    .mapping = sd_mapping_.Get()};
    if (const HRESULT hr = PushPubResultJsonToPortalItem(input, portal, item_url); FAILED(hr)) {
      kLog.Error("PushPubResultJsonToPortalItem failed.");
      return hr;
    }
    return S_OK;
  }

  kLog.Detail("See if tiles from features");
  if (!Options().tilesFromFeatures) {
    kLog.Detail("Not tiles from features. Nothing more to do");
    return S_OK;
  }
  const ScopedMethodLogger scope = Scope(kTilesLog, 23873);
  kLog.Detail("Tiles from features. Updating portal item metadata files for tile service");
  const FileSystemPath folder = sd_mapping_ ? sd_mapping_->ExtractedFolder() : FileSystemPath();
  RETURN_IF_FAILED(portal.UpdateItemInfoFile(item_url, folder / "serviceconfiguration.json", "text/plain"));
  return portal.UpdateItemInfoFile(item_url, folder / "tilingservice.xml", "application/xml");
}

}  // namespace zandrel
