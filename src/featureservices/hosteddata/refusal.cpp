#include "featureservices/hosteddata/refusal.h"

#include "module/hosting/job_retry.h"

namespace zandrel {

HRESULT ReportUnusableParameter(HRESULT hr, IGPMessages& messages) {
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  messages.AddError(Message::kCannotReadParameter);
  return hr;
}

}  // namespace zandrel
