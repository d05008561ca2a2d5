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

struct RefreshInputs {
  std::string name;
  std::string type;
  std::string folder;
  JsonObject options;  // Checked, though no refresh reads them yet.
};

HRESULT ReadInputs(IArray& values, IGPMessages& messages, RefreshInputs& inputs) {
  inputs.name = GetTextValue(values, kServiceName);
  inputs.type = GetTextValue(values, kServiceType);
  inputs.folder = GetTextValue(values, kServiceFolder);
  if (inputs.name.empty() || inputs.type.empty())
    return Fail(E_UNEXPECTED, "The service's name and type are required.");
  const std::string text = GetTextValue(values, kRefreshOptions);
  if (text.empty()) return S_OK;
  if (const HRESULT hr = JsonObject::Parse(text, inputs.options); FAILED(hr)) {
    messages.AddError(Message::kExecutionFailed, LoadString(StringId::kInvalidRefreshOptions));
    return hr;
  }
  return S_OK;
}

// An image service is refreshed through its marker, map and feature services by new snapshots of their cloud data
// warehouse tables, whose description is the result.
HRESULT Refresh(const RefreshInputs& inputs, ServerAdmin& admin, const FileSystemPath& scratch_folder,
                IGPMessages& messages, std::string& results) {
  const std::string& type = inputs.type;
  if (EqualsNoCase(type, ServiceType::kImageServer)) {
    return WriteSynchronizationMarker(admin, inputs.name, type, inputs.folder);
  }
  const ServerMsgMgr manager(&messages, nullptr);
  JsonObject refreshed;
  if (EqualsNoCase(type, ServiceType::kFeatureServer)) {
    RETURN_IF_FAILED(
        RefreshFeatureService(&manager, admin, scratch_folder).RefreshSnapshots(inputs.name, inputs.folder, refreshed));
  } else if (EqualsNoCase(type, ServiceType::kMapServer)) {
    RETURN_IF_FAILED(RefreshMapService(&manager, admin, scratch_folder)
                         .RefreshSnapshots(inputs.name, type, inputs.folder, refreshed));
  } else {
    return ZandrelHelper::SetErrorDescription(E_INVALIDARG, LoadString(StringId::kUnsupportedServiceType));
  }
  results = refreshed.ToString();
  return S_OK;
}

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
  RefreshInputs inputs;
  RETURN_IF_FAILED(ReadInputs(values, messages, inputs));
  FileSystemPath scratch_folder;
  RETURN_IF_FAILED(GetScratchWorkspace(env, scratch_folder));

  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep,
                  FormatString(StringId::kRefreshServiceInputs, inputs.name, inputs.type, inputs.folder,
                               OptionsWithoutToken(inputs.options)));
  ServerMsgMgr::LogGPJobId(kLog);

  std::string results;
  RETURN_IF_FAILED(Refresh(inputs, admin, scratch_folder, messages, results));
  SetValue(values, kRefreshResults, results);
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
