/*
 * Turns a failure into one text for the log, the thread's error description and the run's
 * messages, and a cancelled run into E_ABORT.
 */
#include "platform/framework/diagnostics/server_msg_mgr.h"

#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"

namespace zandrel {

HRESULT ServerMsgMgr::Report(HRESULT hr, const ServerLogger& log, GPMessage message) const {
  // A success code becomes E_FAIL, so S_OK still comes back as a failure, while E_ABORT stays
  // E_ABORT.
  const HRESULT failure = FAILED(hr) ? hr : E_FAIL;
  // Logged before the description is joined to the text, since LogErrorInfo adds it by itself and
  // would write it twice.
  log.LogErrorInfo(message.text, failure);
  const std::string description = GetErrorDescription();
  if (!description.empty()) message.text += ' ' + description;
  SetErrorInfo(ErrorInfo{.description = message.text});
  if (messages_) messages_->Add(std::move(message));
  return failure;
}

HRESULT ServerMsgMgr::CheckTrackCancel() const {
  if (!IsCancelled(cancel_.Get())) return S_OK;
  AddError(Message::kCancelled);
  return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
}

void ServerMsgMgr::LogStepErrorAsWarning(const ServerLogger& log, std::string_view step) {
  log.Warning("{} failed. {}", step, GetErrorDescription());
  ClearErrorInfo();
}

void ServerMsgMgr::LogGPJobId(const ServerLogger& log) {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  if (server && !server->job_id.empty()) log.Log(LogLevel::kProgress, LogCode::kJobId, "Job ID: {}", server->job_id);
}

}  // namespace zandrel
