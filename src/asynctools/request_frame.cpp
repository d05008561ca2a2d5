#include "asynctools/request_frame.h"

#include <string>

#include "asynctools/request_parameters.h"
#include "module/hosting/job_retry.h"
#include "platform/geodatabase/json/error_response.h"

namespace zandrel {
namespace {

using namespace RequestParameter;

// The error response, and the run's outcome, as the failing step chose.
HRESULT EndFailed(IArray& values, IGPMessages& messages, HRESULT hr, FailureEnding ending) {
  if (ending != FailureEnding::kFailed) WriteJsonErrorResponse(values, hr);
  return ending == FailureEnding::kAnswered ? S_OK : CheckForErrors(hr, messages);
}

}  // namespace

void WriteJsonErrorResponse(IArray& values, HRESULT hr) {
  SetValue(values, kResults, SerializeJSONErrorResponse(hr).ToString());
}

RequestFrame::RequestFrame(IUnknown* outer, const ClassInfo& class_info, std::string_view name,
                           std::string_view purpose, RequestFrameShape shape)
    : Tool(outer, class_info,
           // The frame ends the run itself: a failed request is answered in `out_results`, as its clients read it.
           {name, purpose, kServerToolbox, false, {.ending = RunShape::Ending::kAsReturned}}),
      shape_(shape) {}

std::vector<ParameterDeclaration> RequestFrame::Parameters() const {
  return {
      // Hidden, because the connection string of the service's database can hold its password.
      {.at = kServiceProperties, .display_name = StringId::kServiceProperties, .type = GPDataType::kHiddenString},
      {.at = kClientRequest, .display_name = StringId::kDataClientRequest},
      {.at = kRequestContext,
       .display_name = StringId::kDataRequestContext,
       .use = shape_.requires_context ? kRequiredInput : kOptionalInput},
      {.at = kResults, .display_name = StringId::kDataRequestResults, .use = kDerivedOutput},
  };
}

HRESULT RequestFrame::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  if (!shape_.opening_message.empty()) messages.AddMessage(std::string(shape_.opening_message));
  const HRESULT hr = Answer(values, cancel, messages);
  if (!shape_.closing_message.empty()) messages.AddMessage(std::string(shape_.closing_message));
  return hr;
}

HRESULT RequestFrame::Answer(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  // A cancel before anything is read is answered, and fails the run, in every family.
  FailureEnding ending = FailureEnding::kAnsweredAndFailed;
  JsonObject result;
  HRESULT hr = CheckTrackCancel(cancel, messages);
  if (SUCCEEDED(hr)) hr = Respond(values, cancel, messages, result, ending);
  if (FAILED(hr)) return EndFailed(values, messages, hr, ending);
  return EndAnswered(values, cancel, messages, hr, result);
}

HRESULT RequestFrame::EndAnswered(IArray& values, ITrackCancel* cancel, IGPMessages& messages, HRESULT hr,
                                  const JsonObject& result) {
  SetValue(values, kResults, result.ToString());
  if (!shape_.stamps_end) return hr;
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  const HRESULT cancelled = CheckTrackCancel(cancel, messages);
  if (FAILED(cancelled) && shape_.late_cancel_answered) {
    WriteJsonErrorResponse(values, cancelled);
    return S_OK;
  }
  return CheckForErrors(cancelled, messages);
}

}  // namespace zandrel
