/*
 * Brings the portal item of a hosted service up to date after publishing.
 * UpdatePortalServiceItemForHostedSvc first rules out services that need nothing, then finds the
 * item's ID and from it the item's URL, and branches on the kind of service. A feature service's
 * item is refreshed and then given its publish results; a map service's item gets two definition
 * files, and only when its tiles were made from features. Failing to find the item ends the step,
 * but a failed refresh is only logged.
 */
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

// The end message is the log's tag followed by " End". Callers must keep the returned object in a
// named variable, because it marks the end of the method when it is destroyed.
ScopedMethodLogger Scope(const ServerLogger& log, int end_code) {
  return ScopedMethodLogger(log, std::nullopt, {LogCode{end_code}, std::string(log.Tag()) + " End"});
}

// The service's item: the one that an overwrite names, or else the one of its type among those that the publish options
// give a new service. An overwrite is given no list, since its items exist already.
HRESULT FindHostedItemId(const PublishOptions& options, bool is_feature_service, std::string& item_id) {
  const ScopedMethodLogger scope = Scope(kItemIdLog, 23870);
  // Both conditions are needed: an overwrite that names no item falls through to the list, like a
  // new service.
  if (options.overwrite && !options.serviceItemId.empty()) {
    item_id = options.serviceItemId;
    return S_OK;
  }
  const PortalUtils::PublishingResults results{.services = options.servicesPortalInfo};
  const HRESULT hr =
      PortalUtils::GetServiceItemId(results, is_feature_service ? "FeatureServer" : "MapServer", item_id);
  if (FAILED(hr)) kLog.Error("PortalUtils::GetServiceItemId failed.");
  return hr;
}

// The URL of the item under its owner's content.
HRESULT FindItemUrl(const PortalClient& portal, const std::string& item_id, std::string& item_url) {
  const ScopedMethodLogger scope = Scope(kItemUrlLog, 23872);
  std::string folder;
  // The folder is asked for first because the item's URL under its owner includes it.
  const HRESULT hr = portal.GetPortalItemFolder(item_id, folder);
  if (FAILED(hr)) {
    kLog.Error("PortalClient::GetPortalItemFolder failed.");
    return hr;
  }
  item_url = portal.BuildUserItemUrl(folder, item_id);
  return S_OK;
}

// A hosted tile service's item gets the configuration and tiling scheme of the extracted definition.
HRESULT UpdateTileServiceItemFiles(PortalClient& portal, const std::string& item_url, const FileSystemPath& folder) {
  const ScopedMethodLogger scope = Scope(kTilesLog, 23873);
  kLog.Detail("Tiles from features. Updating portal item metadata files for tile service");
  // The configuration goes first, and if it fails the tiling scheme is not sent.
  RETURN_IF_FAILED(portal.UpdateItemInfoFile(item_url, folder / "serviceconfiguration.json", "text/plain"));
  return portal.UpdateItemInfoFile(item_url, folder / "tilingservice.xml", "application/xml");
}

}  // namespace

HRESULT SDMapServicePublisher::UpdatePortalServiceItemForHostedSvc() {
  kLog.Detail("Starting");
  const bool is_map = EqualsNoCase(service_.type, "MapServer");
  // Either condition lets a service through, so one that is flagged as a feature service continues
  // whatever its type says.
  if (!is_map && !is_feature_service_) {
    kLog.Detail("Not a map service or a feature service. A {} service. No-op.", service_.type);
    return S_OK;
  }
  if (Options().wfsFromFeatures) {
    kLog.Detail("Service is a WFS. No-op.");
    return S_OK;
  }

  std::string item_id;
  RETURN_IF_FAILED(FindHostedItemId(Options(), is_feature_service_, item_id));
  PortalClient portal;
  RETURN_IF_FAILED(portal.Initialize());
  std::string item_url;
  RETURN_IF_FAILED(FindItemUrl(portal, item_id, item_url));
  // Feature services leave here, so the tile handling below sees map services only.
  if (is_feature_service_) return RefreshFeatureServiceItem(portal, item_url);

  kLog.Detail("See if tiles from features");
  if (!Options().tilesFromFeatures) {
    kLog.Detail("Not tiles from features. Nothing more to do");
    return S_OK;
  }
  return UpdateTileServiceItemFiles(portal, item_url, sd_mapping_ ? sd_mapping_->ExtractedFolder() : FileSystemPath());
}

// The two halves differ in weight: a failed refresh leaves the extent and keywords possibly
// outdated but lets publishing go on, whereas a failure to push the results is returned.
HRESULT SDMapServicePublisher::RefreshFeatureServiceItem(PortalClient& portal, const std::string& item_url) {
  kLog.Detail("It is a feature service: calling <item>/refresh");
  if (const HRESULT hr = portal.Refresh(item_url); FAILED(hr)) {
    kLog.Warning("RefreshPortalItem failed. Service's item extent and typeKeywords may not be correct.");
    kLog.LogErrorInfo("Refreshing the portal item", hr);
    // Dropped once it has been logged, so that a failure of the push below is not reported with
    // the refresh's error.
    ClearErrorInfo();
  }
  // The server and mapping are borrowed pointers. in_process_servers_ must still be filled when
  // this runs: without a map server, a service published through the portal fails in
  // ComputePubResultJson.
  const PublishResultsInput input{.published_through_portal = Options().publishedThroughPortal,
                                  .is_feature_service = is_feature_service_,
                                  .output_is_zds = output_is_zds_,
                                  .service_name = service_.name,
                                  .service_type = service_.type,
                                  .map_server = in_process_servers_.map_server.get(),
                                  .mapping = sd_mapping_.Get()};
  if (const HRESULT hr = PushPubResultJsonToPortalItem(input, portal, item_url); FAILED(hr)) {
    kLog.Error("PushPubResultJsonToPortalItem failed.");
    return hr;
  }
  return S_OK;
}

}  // namespace zandrel
