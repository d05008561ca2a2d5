#include "publishing/mapservice/item/cdw_item_resources.h"

#include <algorithm>

#include "datastores/cdw_item_files.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/services/cdw_map_service_info.h"
#include "portal/client/portal_client.h"
#include "portal/publishing/published_services.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDMapServicePublisher::UpdatePortalServiceItemForCdwMapSvcWithSnapshots");
constexpr std::string_view kUsesSnapshot = "usesSnapshot";
constexpr std::string_view kMapServer = "MapServer";

HRESULT MapServiceItemId(const ServiceConfiguration& configuration, std::string& item_id) {
  RETURN_IF_FAILED(PortalUtils::GetServicePortalItemId(configuration, kMapServer, item_id));
  return item_id.empty() ? Fail(E_FAIL, "The service '{}' has no map service item.", configuration.Name()) : S_OK;
}

}  // namespace

HRESULT UpdatePortalServiceItemForCdwMapSvcWithSnapshots(const ServiceConfiguration& created,
                                                         const FileSystemPath& scratch, const CdwSnapshots& snapshots) {
  PortalClient portal;
  std::string item_id;
  FileSystemPath file;
  RETURN_IF_FAILED(portal.Initialize());
  RETURN_IF_FAILED(MapServiceItemId(created, item_id));
  kLog.Detail("Setting the portal item resource for the snapshot time stamp.");
  RETURN_IF_FAILED(WriteCdwServiceInfoFile(scratch, snapshots.last_snapshot, file));
  RETURN_IF_FAILED(portal.ReplaceItemResource(item_id, file));
  kLog.Detail("Setting the portal item resource for the snapshot results.");
  if (!snapshots.results) return Fail(E_FAIL, "The snapshots of the warehouse tables have no results.");
  RETURN_IF_FAILED(WriteCdwSnapshotInfoFile(*snapshots.results, scratch, file));
  return portal.ReplaceItemResource(item_id, file);
}

HRESULT RemoveCdwItemResources(const ServiceConfiguration& replaced) {
  const std::string service_info = replaced.Property("serviceInfo");
  if (service_info.empty()) return S_FALSE;
  CdwMapServiceInfo info;
  RETURN_IF_FAILED(info.FromJsonString(service_info));
  if (!info.GetUsesCdwData()) return S_FALSE;
  std::string item_id;
  PortalClient portal;
  RETURN_IF_FAILED(MapServiceItemId(replaced, item_id));
  RETURN_IF_FAILED(portal.Initialize());

  std::string folder;
  if (SUCCEEDED(portal.GetPortalItemFolder(item_id, folder))) {
    const std::string url = portal.BuildUserItemUrl(folder, item_id);
    IgnoreFailure(portal.RemoveItemResource(url, "", "cdwSnapshotInfo.json"));
    IgnoreFailure(portal.RemoveItemResource(url, "", "cdwServiceInfo.json"));
  }
  ClearErrorInfo();
  std::vector<std::string> keywords;
  if (FAILED(portal.GetItemTypeKeywords(item_id, keywords))) {
    ClearErrorInfo();
    return S_OK;
  }
  const auto found =
      std::ranges::find_if(keywords, [](const std::string& keyword) { return EqualsNoCase(keyword, kUsesSnapshot); });
  if (found != keywords.end()) {
    keywords.erase(found);
    IgnoreFailure(portal.UpdateItemTypeKeywords(item_id, std::move(keywords)));
    ClearErrorInfo();
  }
  return S_OK;
}

}  // namespace zandrel
