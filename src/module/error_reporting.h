#pragma once

#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {
namespace ZandrelHelper {

// Gives the thread's error information a finished text, such as one from the string table, and hands `hr` back.
// For a text that is written in place there is `Fail`.
HRESULT SetErrorDescription(HRESULT hr, std::string description);

}  // namespace ZandrelHelper

// Ends a server-side tool whose `step` failed: makes sure that the user is told why, and logs it.
HRESULT ReportStepFailure(HRESULT hr, const ServerLogger& log, std::string_view step, IGPMessages& messages);

}  // namespace zandrel
