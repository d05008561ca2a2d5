#include "featureservices/requests/request_tools.h"

#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_runner.h"
#include "module/hosting/job_retry.h"

namespace zandrel {
namespace {

using enum ParameterUse;

// The apply-edits tool's first parameter is the operation's name.
enum Param { kCallerType, kServiceProperties, kRequestContext, kClientRequest, kResourceName };
enum ApplyEditsOutput { kEditsResultUrl = kResourceName + 1, kEditsResult };
enum CalculateOutput { kCalculateResult = kResourceName + 1 };
enum SyncOutput { kSyncResultUrl = kClientRequest + 1, kSyncResult };

ParameterDeclaration CallerTypeParameter() { return {.name = "in_Caller_Type", .display_name = StringId::kCallerType}; }

ParameterDeclaration ResourceParameter(ParameterUse use) {
  return {.name = "in_Resource_Name", .display_name = StringId::kResourceName, .use = use};
}

ParameterDeclaration ResultUrlParameter() {
  return {
      .name = "out_result_url", .display_name = StringId::kResultUrl, .use = kDerivedOutput, .type = GPDataType::kFile};
}

std::vector<ParameterDeclaration> RequestParameterList(ParameterDeclaration first,
                                                       std::initializer_list<ParameterDeclaration> own) {
  std::vector<ParameterDeclaration> parameters{
      std::move(first),
      // Hidden, because a service's description can hold the password of its database.
      {.name = "in_Feature_Service_Properties",
       .display_name = StringId::kFeatureServiceProperties,
       .type = GPDataType::kHiddenString},
      {.name = "in_Request_Context", .display_name = StringId::kRequestContext},
      {.name = "in_Client_Req", .display_name = StringId::kClientRequest},
  };
  parameters.insert(parameters.end(), own);
  parameters.push_back({.name = "out_result", .display_name = StringId::kResult, .use = kDerivedOutput});
  return parameters;
}

void PackOutput(IArray& values, int index, const std::string& text, IGPMessages& messages) {
  SetValue(values, index, text.empty() ? GPData() : GPData(text));
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
}

}  // namespace

HRESULT GPKELMFeatureServiceToolBase::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                              IGPMessages& messages) {
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  FeatureServiceCall call;
  if (FAILED(UnpackParameters(values, call))) return ReportUnusableParameter(E_INVALIDARG, messages);

  JsonObject result;
  const HRESULT hr = FeatureServiceRequestRunner(std::move(call), messages).Run(env, operation_, result);
  if (FAILED(hr)) return CheckForErrors(KeepToWhatWasSaid(hr, messages), messages);
  PackResults(result, values, messages);
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  return CheckForErrors(S_OK, messages);
}

// The request context says who asks, and with what right, so one that cannot be read is no lesser right but a fault.
HRESULT GPKELMFeatureServiceToolBase::UnpackParameters(IArray& values, FeatureServiceCall& call) const {
  for (const int index : {kServiceProperties, kRequestContext, kClientRequest}) {
    if (!HasValue(values, index)) return E_INVALIDARG;
  }
  FeatureServiceCall unpacked{GetTextValue(values, kCallerType), GetTextValue(values, kServiceProperties),
                              GetTextValue(values, kRequestContext), GetTextValue(values, kClientRequest)};
  if (!IsJsonObject(unpacked.request_context) || !IsJsonObject(unpacked.client_request)) return E_INVALIDARG;
  call = std::move(unpacked);
  return S_OK;
}

// The operation is always "applyEdits", which the first parameter is to name.
std::vector<ParameterDeclaration> GPKELMApplyFeatureServiceEdits::Parameters() const {
  return RequestParameterList({.name = "in_Operation_Name", .display_name = StringId::kOperationName},
                              {ResourceParameter(kOptionalInput), ResultUrlParameter()});
}

HRESULT GPKELMApplyFeatureServiceEdits::UnpackParameters(IArray& values, FeatureServiceCall& call) const {
  if (!EqualsNoCase(GetTextValue(values, kCallerType), Operation())) return E_INVALIDARG;
  RETURN_IF_FAILED(GPKELMFeatureServiceToolBase::UnpackParameters(values, call));
  call.caller_type = CallerType::kInProcess;
  call.resource_name = GetTextValue(values, kResourceName);
  return S_OK;
}

void GPKELMApplyFeatureServiceEdits::PackResults(const JsonObject& result, IArray& values,
                                                 IGPMessages& messages) const {
  PackOutput(values, kEditsResult, result.ToString(), messages);
  PackOutput(values, kEditsResultUrl, result["resultUrl"].Text(), messages);
}

std::vector<ParameterDeclaration> GPKELMCalculateFeatureService::Parameters() const {
  return RequestParameterList(CallerTypeParameter(), {ResourceParameter(kRequiredInput)});
}

HRESULT GPKELMCalculateFeatureService::UnpackParameters(IArray& values, FeatureServiceCall& call) const {
  RETURN_IF_FAILED(GPKELMFeatureServiceToolBase::UnpackParameters(values, call));
  call.resource_name = GetTextValue(values, kResourceName);
  return S_OK;
}

void GPKELMCalculateFeatureService::PackResults(const JsonObject& result, IArray& values, IGPMessages& messages) const {
  PackOutput(values, kCalculateResult, result.ToString(), messages);
}

std::vector<ParameterDeclaration> GPKELMFeatureServiceSyncToolBase::Parameters() const {
  return RequestParameterList(CallerTypeParameter(), {ResultUrlParameter()});
}

void GPKELMFeatureServiceSyncToolBase::PackResults(const JsonObject& result, IArray& values,
                                                   IGPMessages& messages) const {
  const std::string url = result["resultUrl"].Text();
  PackOutput(values, kSyncResult, result.ToString(), messages);
  PackOutput(values, kSyncResultUrl, url.substr(url.rfind('/') + 1), messages);
}

}  // namespace zandrel
