/*
 * Stamps the sync tools' time, adds the error for an unreadable parameter, and returns the
 * caller's own code.
 */
#include "featureservices/common/refusal.h"

#include "module/server/job_retry.h"

namespace zandrel {

HRESULT ReportUnusableParameter(HRESULT hr, IGPMessages& messages) {
  ZandrelHelper::SetSyncToolsTimeStamp(messages, ZandrelHelper::TimeStamp::kLastUpdated);
  messages.AddError(Message::kCannotReadParameter);
  return hr;
}

}  // namespace zandrel
