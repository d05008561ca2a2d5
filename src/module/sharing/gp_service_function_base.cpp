#include "module/sharing/gp_service_function_base.h"

#include "platform/com/error_info.h"

namespace zandrel {

SharingEntryType GPServiceFunctionBase::MapMessageType(GPMessageType type) {
  switch (type) {
    case GPMessageType::kInformative:
    case GPMessageType::kDefinition:
    case GPMessageType::kStart:
    case GPMessageType::kStop:
      return SharingEntryType::kInformation;
    case GPMessageType::kWarning:
      return SharingEntryType::kNotice;
    case GPMessageType::kError:
    case GPMessageType::kDatabaseError:
    case GPMessageType::kAbort:
      return SharingEntryType::kError;
  }
  return SharingEntryType::kUnknown;
}

HRESULT GPServiceFunctionBase::AddResourceMessage(Message message, std::string_view argument) {
  const GPMessage coded = CodedMessage(GPMessageType::kError, message, argument);
  return Report(coded, SharingEntryType::kError, coded.text);
}

HRESULT GPServiceFunctionBase::AddResourceMessage(GPMessageType type, Message message, std::string_view argument) {
  const GPMessage coded = CodedMessage(type, message, argument);
  return Report(coded, MapMessageType(type), coded.text);
}

HRESULT GPServiceFunctionBase::AddMessage(GPMessageType type, Message message) {
  const GPMessage coded = CodedMessage(type, message);
  return Report(coded, MapMessageType(type), coded.text);
}

HRESULT GPServiceFunctionBase::AddError(const std::string& text) {
  return Report({GPMessageType::kError, static_cast<int>(E_FAIL.code), text}, SharingEntryType::kError,
                fmt::format("{} ({:x})", text, E_FAIL.code));
}

HRESULT GPServiceFunctionBase::AddWarning(const std::string& text) {
  return Report({GPMessageType::kWarning, 0, text}, SharingEntryType::kWarning, text);
}

HRESULT GPServiceFunctionBase::Report(const GPMessage& message, SharingEntryType entry_type, std::string_view entry) {
  if (!messages_) return Fail(E_FAIL, "The tool cannot report before its run has begun.");
  messages_->Add(message);
  if (sharing_logger_) sharing_logger_->Log(job_name_, entry_type, SharingProcessStatus::kInProgress, entry);
  return S_OK;
}

}  // namespace zandrel
