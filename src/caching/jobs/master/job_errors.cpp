#include "caching/jobs/master/job_errors.h"

#include <algorithm>

namespace zandrel {

HRESULT ReportCacheJobError(HRESULT hr, IGPMessages& messages) {
  if (FAILED(hr)) messages.AddError(hr == E_ABORT ? Message::kCancelled : Message::kCacheToolFailed);
  return hr;
}

HRESULT JobHasErrorMessage(const GPServer& workers, std::string_view job_id, bool& has_error) {
  std::vector<JobMessage> messages;
  RETURN_IF_FAILED(workers.GetJobMessages(job_id, messages));
  has_error = std::ranges::any_of(messages, &JobMessage::IsError);
  return S_OK;
}

}  // namespace zandrel
