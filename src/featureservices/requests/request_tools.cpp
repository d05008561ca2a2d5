#include "featureservices/requests/request_tools.h"

#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_runner.h"
#include "module/hosting/job_retry.h"

namespace zandrel {
namespace {

using enum ParameterUse;

// The first four are alike, but that the edits name their operation first, where the others give the caller's type.
constexpr ParameterPosition kCallerType{0, "in_Caller_Type"};
constexpr ParameterPosition kOperationName{0, "in_Operation_Name"};
constexpr ParameterPosition kServiceProperties{1, "in_Feature_Service_Properties"};
constexpr ParameterPosition kRequestContext{2, "in_Request_Context"};
constexpr ParameterPosition kClientRequest{3, "in_Client_Req"};
constexpr ParameterPosition kResourceName{4, "in_Resource_Name"};
constexpr ParameterPosition kEditsResultUrl{5, "out_result_url"};
constexpr ParameterPosition kEditsResult{6, "out_result"};
constexpr ParameterPosition kCalculateResult{5, "out_result"};
constexpr ParameterPosition kSyncResultUrl{4, "out_result_url"};
constexpr ParameterPosition kSyncResult{5, "out_result"};

ParameterDeclaration ResourceParameter(ParameterUse use) {
  return {.at = kResourceName, .display_name = StringId::kResourceName, .use = use};
}

ParameterDeclaration ResultUrlParameter(ParameterPosition at) {
  return {.at = at, .display_name = StringId::kResultUrl, .use = kDerivedOutput, .type = GPDataType::kFile};
}

std::vector<ParameterDeclaration> RequestParameterList(ParameterDeclaration first,
                                                       std::initializer_list<ParameterDeclaration> own,
                                                       ParameterPosition result) {
  std::vector<ParameterDeclaration> parameters{
      std::move(first),
      // Hidden, because a service's description can hold the password of its database.
      {.at = kServiceProperties,
       .display_name = StringId::kFeatureServiceProperties,
       .type = GPDataType::kHiddenString},
      {.at = kRequestContext, .display_name = StringId::kRequestContext},
      {.at = kClientRequest, .display_name = StringId::kClientRequest},
  };
  parameters.insert(parameters.end(), own);
  parameters.push_back({.at = result, .display_name = StringId::kResult, .use = kDerivedOutput});
  return parameters;
}

ParameterDeclaration CallerTypeParameter() { return {.at = kCallerType, .display_name = StringId::kCallerType}; }

void PackOutput(IArray& values, int index, const std::string& text, IGPMessages& messages) {
  SetValue(values, index, text.empty() ? GPData() : GPData(text));
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
}

}  // namespace

HRESULT GPKELMFeatureServiceToolBase::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                          IGPMessages& messages) {
  FeatureServiceCall call;
  if (FAILED(UnpackParameters(values, call))) return ReportUnusableParameter(E_INVALIDARG, messages);

  JsonObject result;
  const HRESULT hr = FeatureServiceRequestRunner(std::move(call), messages).Run(env, operation_, result);
  if (FAILED(hr)) return KeepToWhatWasSaid(hr, messages);
  PackResults(result, values, messages);
  return CheckTrackCancel(cancel, messages);
}

// The request context says who asks, and with what right, so one that cannot be read is no lesser right but a fault.
HRESULT GPKELMFeatureServiceToolBase::UnpackParameters(IArray& values, FeatureServiceCall& call) const {
  for (const ParameterPosition at : {kServiceProperties, kRequestContext, kClientRequest}) {
    if (!HasValue(values, at)) return E_INVALIDARG;
  }
  FeatureServiceCall unpacked{GetTextValue(values, kCallerType), GetTextValue(values, kServiceProperties),
                              GetTextValue(values, kRequestContext), GetTextValue(values, kClientRequest)};
  if (!IsJsonObject(unpacked.request_context) || !IsJsonObject(unpacked.client_request)) return E_INVALIDARG;
  call = std::move(unpacked);
  return S_OK;
}

// The operation is always "applyEdits": the first parameter, which names it, is read and not used.
std::vector<ParameterDeclaration> GPKELMApplyFeatureServiceEdits::Parameters() const {
  return RequestParameterList({.at = kOperationName, .display_name = StringId::kOperationName},
                              {ResourceParameter(kOptionalInput), ResultUrlParameter(kEditsResultUrl)}, kEditsResult);
}

HRESULT GPKELMApplyFeatureServiceEdits::UnpackParameters(IArray& values, FeatureServiceCall& call) const {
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
  return RequestParameterList(CallerTypeParameter(), {ResourceParameter(kRequiredInput)}, kCalculateResult);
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
  return RequestParameterList(CallerTypeParameter(), {ResultUrlParameter(kSyncResultUrl)}, kSyncResult);
}

void GPKELMFeatureServiceSyncToolBase::PackResults(const JsonObject& result, IArray& values,
                                                   IGPMessages& messages) const {
  const std::string url = result["resultUrl"].Text();
  PackOutput(values, kSyncResult, result.ToString(), messages);
  PackOutput(values, kSyncResultUrl, url.substr(url.rfind('/') + 1), messages);
}

}  // namespace zandrel
