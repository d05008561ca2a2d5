#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/staging_version.h"
#include "publishing/mapservice/sd_map_service_publisher.h"
#include "staging/swizzlers/map_service_swizzler.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"SDMapServicePublisher::SwizzleService"};

}  // namespace

HRESULT SDMapServicePublisher::SwizzleService() {
  kLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kLog.Tag());
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has no mapping yet.");
  if (service_.IsDataByValue()) {
    if (!managed_egdb_) return S_FALSE;
    MapServiceSwizzler swizzler{ServerAdmin(server_connection_)};
    kLog.Log(LogLevel::kScope, LogCode{23832}, "Swizzling by value service.");
    std::string connection_string;
    if (FAILED(GetWorkspaceConnectionString(*managed_egdb_, connection_string)) || connection_string.empty()) {
      return Fail(E_UNEXPECTED, "The managed store has no connection string.");
    }
    RETURN_IF_FAILED(swizzler.SwizzleWithByValueStore(*sd_mapping_, connection_string));
    kLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kLog.Tag());
    return S_OK;
  }

  kLog.Log(LogLevel::kScope, LogCode{23833}, "Swizzling by reference service.");
  MapServiceSwizzler swizzler{ServerAdmin(server_connection_)};
  swizzler.SetUseServerConnStringToMatch(Options().isBulkPublish &&
                                         EqualsNoCase(Options().dataStoreConnectionType, "replicated"));
  if (!Options().bulkPubDatastoreId.empty()) swizzler.SetBulkPubDatastoreId(Options().bulkPubDatastoreId);
  const bool use_dsid = GetRegInt("UseDSIDConnStrings", 1) == 1;
  const HRESULT hr = swizzler.Swizzle(*sd_mapping_, use_dsid);
  if (FAILED(hr)) {
    msg_mgr_->AddError(Message::kCannotRepointData);
    return hr;
  }
  kLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kLog.Tag());
  return S_OK;
}

HRESULT SDMapServicePublisher::IsStagedForVersion100OrLater(bool& staged) const {
  staged = false;
  const ManifestResource* resource = manifest_ ? manifest_->FirstResource() : nullptr;
  if (!resource) return Fail(E_FAIL, "The manifest has no document.");
  const std::string& path = resource->in_package_path;
  size_t separator = path.find('\\');
  if (separator == std::string::npos) separator = path.find('/');
  if (separator == std::string::npos) return Fail(E_FAIL, "The document's path '{}' has no folder.", path);
  staged = ServiceUtilities::GetVersionFromInPackageFolderName(path.substr(0, separator)) > 99;
  return S_OK;
}

}  // namespace zandrel
