#pragma once

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::upload {

// Adds the coded error that the user reads, and makes its text the failure's description too: the run then tells the
// error once, with its code, and the sharing log, which reads the description, has the same words.
template <class... Args>
HRESULT Refuse(IGPMessages& messages, HRESULT hr, Message code, const Args&... args) {
  GPMessage error = CodedMessage(GPMessageType::kError, code, args...);
  SetErrorInfo(ErrorInfo{.description = error.text});
  messages.Add(std::move(error));
  return hr;
}

}  // namespace zandrel::upload
