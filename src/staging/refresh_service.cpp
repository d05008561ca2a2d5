#include "staging/refresh_service.h"

#include "datastores/refresh/refresh_feature_service.h"
#include "datastores/refresh/refresh_map_service.h"
#include "datastores/synchronization_marker.h"
#include "module/error_reporting.h"
#include "module/hosting/admin_connection.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "staging/export_request.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceName{0, "serviceName"};
constexpr ParameterPosition kServiceType{1, "serviceType"};
constexpr ParameterPosition kServiceFolder{2, "serviceFolder"};
constexpr ParameterPosition kRefreshOptions{3, "refreshOptions"};
constexpr ParameterPosition kRefreshResults{4, "refreshResults"};

constexpr ServerLogger kLog{"RefreshSnapshots.Execute"};

}  // namespace

std::vector<ParameterDeclaration> GPRefreshService::Parameters() const {
  return {
      {.at = kServiceName, .display_name = StringId::kRefreshServiceName},
      {.at = kServiceType, .display_name = StringId::kRefreshServiceType},
      {.at = kServiceFolder, .display_name = StringId::kRefreshServiceFolder, .use = kOptionalInput},
      {.at = kRefreshOptions, .display_name = StringId::kRefreshOptions, .use = kOptionalInput},
      {.at = kRefreshResults, .display_name = StringId::kRefreshResults, .use = kDerivedOutput},
  };
}

HRESULT GPRefreshService::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager& env, IGPMessages& messages) {
  ServerAdmin admin;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
  const std::string name = GetTextValue(values, kServiceName);
  const std::string type = GetTextValue(values, kServiceType);
  const std::string folder = GetTextValue(values, kServiceFolder);
  if (name.empty() || type.empty()) return Fail(E_UNEXPECTED, "The service's name and type are required.");

  // The options are checked, though no refresh reads them yet.
  JsonObject options;
  if (const std::string text = GetTextValue(values, kRefreshOptions); !text.empty()) {
    if (const HRESULT hr = JsonObject::Parse(text, options); FAILED(hr)) {
      messages.AddError(Message::kExecutionFailed, LoadString(StringId::kInvalidRefreshOptions));
      return hr;
    }
  }
  FileSystemPath scratch_folder;
  RETURN_IF_FAILED(GetScratchWorkspace(env, scratch_folder));

  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep,
                  FormatString(StringId::kRefreshServiceInputs, name, type, folder, OptionsWithoutToken(options)));
  ServerMsgMgr::LogGPJobId(kLog);

  std::string results;
  if (EqualsNoCase(type, ServiceType::kImageServer)) {
    RETURN_IF_FAILED(WriteSynchronizationMarker(admin, name, type, folder));
  } else if (EqualsNoCase(type, ServiceType::kFeatureServer) || EqualsNoCase(type, ServiceType::kMapServer)) {
    // Map and feature services are refreshed by new snapshots of their cloud data warehouse tables.
    const ServerMsgMgr manager(&messages, nullptr);
    JsonObject refreshed;
    if (EqualsNoCase(type, ServiceType::kFeatureServer)) {
      RETURN_IF_FAILED(
          RefreshFeatureService(&manager, admin, scratch_folder).RefreshSnapshots(name, folder, refreshed));
    } else {
      RETURN_IF_FAILED(
          RefreshMapService(&manager, admin, scratch_folder).RefreshSnapshots(name, type, folder, refreshed));
    }
    results = refreshed.ToString();
  } else {
    return ZandrelHelper::SetErrorDescription(E_INVALIDARG, LoadString(StringId::kUnsupportedServiceType));
  }
  SetValue(values, kRefreshResults, results);
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
