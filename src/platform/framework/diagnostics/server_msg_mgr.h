#pragma once

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// The messages and the cancel tracker of one run, for the objects that do a tool's work. Either may be missing.
class ServerMsgMgr {
 public:
  ServerMsgMgr() = default;
  ServerMsgMgr(IGPMessages* messages, ITrackCancel* cancel) : messages_(messages), cancel_(cancel) {}

  IGPMessages* Messages() const { return messages_.Get(); }
  ITrackCancel* CancelTracker() const { return cancel_.Get(); }

  template <class... Args>
  void AddError(Message message, const Args&... args) const {
    if (messages_) messages_->AddError(message, args...);
  }
  template <class... Args>
  void AddWarning(Message message, const Args&... args) const {
    if (messages_) messages_->AddWarning(message, args...);
  }

  // Tells the user and the log of a failure, with the thread's error description. The result is always a failure.
  template <class... Args>
  HRESULT ReportError(HRESULT hr, const ServerLogger& log, Message message, const Args&... args) const {
    return Report(hr, log, CodedMessage(GPMessageType::kError, message, args...));
  }

  // E_ABORT, with a message, once the run has been cancelled.
  HRESULT CheckTrackCancel() const;

  // Logs that `step` failed, with the thread's error description, and clears that: the run goes on.
  static void LogStepErrorAsWarning(const ServerLogger& log, std::string_view step);
  // Logs the ID of the server job that is running, if there is one.
  static void LogGPJobId(const ServerLogger& log);

 private:
  HRESULT Report(HRESULT hr, const ServerLogger& log, GPMessage message) const;

  ComPtr<IGPMessages> messages_;
  ComPtr<ITrackCancel> cancel_;
};

}  // namespace zandrel
