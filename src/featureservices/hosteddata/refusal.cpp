#include "featureservices/hosteddata/refusal.h"

#include "module/hosting/job_retry.h"

namespace zandrel {

HRESULT ReportUnusableParameter(HRESULT hr, IGPMessages& messages) {
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  messages.AddError(Message::kCannotReadParameter);
  return hr;
}

HRESULT KeepToWhatWasSaid(HRESULT hr, IGPMessages& messages) {
  if (FAILED(hr) && messages.HasError()) ClearErrorInfo();
  return hr;
}

}  // namespace zandrel
