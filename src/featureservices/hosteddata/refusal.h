#pragma once

#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// The code of an error message that is neither from the message table nor an HRESULT.
inline constexpr int kUncodedError = -1;

// Tells the user why a request fails, and hands `hr` back. The thread's error description is left alone, so that the
// cause which a lower layer gave is still reported when the tool ends, unless the tool keeps to what it said.
template <class... Args>
HRESULT Refuse(IGPMessages& messages, HRESULT hr, fmt::format_string<Args...> text, Args&&... args) {
  messages.AddError(kUncodedError, fmt::format(text, std::forward<Args>(args)...));
  return hr;
}

// Likewise, for a parameter that is missing or leads nowhere.
HRESULT ReportUnusableParameter(HRESULT hr, IGPMessages& messages);

// Hands back `hr` of a failed run, after which the caller learns only the errors that the tool gave. A lower layer's
// description, which can name the server's files, is reported only when the tool gave none.
HRESULT KeepToWhatWasSaid(HRESULT hr, IGPMessages& messages);

}  // namespace zandrel
