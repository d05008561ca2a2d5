#include "featureservices/requests/request_tools.h"

#include "featureservices/hosteddata/refusal.h"
#include "featureservices/requests/request_runner.h"
#include "module/hosting/job_retry.h"

namespace zandrel {
namespace {

using enum ParameterUse;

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
  for (const int index : {kServiceProperties, kRequestContext, kClientRequest}) {
    if (!HasValue(values, index)) return ReportUnusableParameter(E_INVALIDARG, messages);
  }

  JsonObject result;
  const HRESULT hr = FeatureServiceRequestRunner(UnpackParameters(values), messages).Run(env, operation_, result);
  if (FAILED(hr)) return CheckForErrors(hr, messages);
  PackResults(result, values, messages);
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  return CheckForErrors(S_OK, messages);
}

FeatureServiceCall GPKELMFeatureServiceToolBase::UnpackParameters(IArray& values) const {
  return {GetTextValue(values, kCallerType), GetTextValue(values, kServiceProperties),
          GetTextValue(values, kRequestContext), GetTextValue(values, kClientRequest)};
}

// The operation is always "applyEdits", whatever the first parameter says.
std::vector<ParameterDeclaration> GPKELMApplyFeatureServiceEdits::Parameters() const {
  return RequestParameterList({.name = "in_Operation_Name", .display_name = StringId::kOperationName},
                              {ResourceParameter(kOptionalInput), ResultUrlParameter()});
}

FeatureServiceCall GPKELMApplyFeatureServiceEdits::UnpackParameters(IArray& values) const {
  FeatureServiceCall call = GPKELMFeatureServiceToolBase::UnpackParameters(values);
  call.caller_type = CallerType::kInProcess;
  call.resource_name = GetTextValue(values, kResourceName);
  return call;
}

void GPKELMApplyFeatureServiceEdits::PackResults(const JsonObject& result, IArray& values,
                                                 IGPMessages& messages) const {
  PackOutput(values, kEditsResult, result.ToString(), messages);
  PackOutput(values, kEditsResultUrl, result["resultUrl"].Text(), messages);
}

std::vector<ParameterDeclaration> GPKELMCalculateFeatureService::Parameters() const {
  return RequestParameterList(CallerTypeParameter(), {ResourceParameter(kRequiredInput)});
}

FeatureServiceCall GPKELMCalculateFeatureService::UnpackParameters(IArray& values) const {
  FeatureServiceCall call = GPKELMFeatureServiceToolBase::UnpackParameters(values);
  call.resource_name = GetTextValue(values, kResourceName);
  return call;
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
