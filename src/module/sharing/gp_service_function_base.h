#pragma once

#include <string>
#include <string_view>

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/sharing_logger.h"

namespace zandrel {

// A second base of the tools that stage and upload service definitions: what they tell their user also goes into the
// sharing log, when there is one. Until the tool has set `messages_`, each call is E_FAIL and writes nothing.
class GPServiceFunctionBase {
 public:
  static SharingEntryType MapMessageType(GPMessageType type);

  // Always an error.
  HRESULT AddResourceMessage(Message message, std::string_view argument);
  HRESULT AddResourceMessage(GPMessageType type, Message message, std::string_view argument);
  HRESULT AddMessage(GPMessageType type, Message message);
  HRESULT AddError(const std::string& text);
  HRESULT AddWarning(const std::string& text);

 protected:
  ~GPServiceFunctionBase() = default;

  // Set at the start of each run, and not owned.
  IGPMessages* messages_ = nullptr;
  CSharingLogger* sharing_logger_ = nullptr;
  std::string job_name_;

 private:
  HRESULT Report(const GPMessage& message, SharingEntryType entry_type, std::string_view entry);
};

}  // namespace zandrel
