#pragma once

#include <string_view>

#include "platform/client/jobs/gp_server.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

// Writes a coded error to the log and adds it to the run's messages.
template <class... Args>
void LogAndAddError(const ServerLogger& log, IGPMessages& messages, Message message, const Args&... args) {
  log.Error("{}", MessageText(message, args...));
  messages.AddError(message, args...);
}

// The same, for an error that ends the run. Gives E_FAIL, described by the same text.
template <class... Args>
HRESULT RefuseRun(const ServerLogger& log, IGPMessages& messages, Message message, const Args&... args) {
  LogAndAddError(log, messages, message, args...);
  return Fail(E_FAIL, "{}", MessageText(message, args...));
}

// Adds the general message for a cancelled or failed run when `hr` is a failure. Gives `hr` back.
HRESULT ReportCacheJobError(HRESULT hr, IGPMessages& messages);

// Failed or timed out, as opposed to succeeded, cancelled or deleted.
constexpr bool HasFailed(JobStatus status) { return status == JobStatus::kFailed || status == JobStatus::kTimedOut; }

// Whether a worker job has written an error. Fails when its messages cannot be read.
HRESULT JobHasErrorMessage(const GPServer& workers, std::string_view job_id, bool& has_error);

}  // namespace zandrel
