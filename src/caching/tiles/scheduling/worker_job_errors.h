#pragma once

#include <string>
#include <string_view>

#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel {

// Tells the user why a worker job did not make its unit, and adds the reason to `error_text` for the task's row, with
// every apostrophe doubled. `extent_text` names the unit.
void ReportWorkerJobErrors(const GPServer& workers, std::string_view job_id, std::string_view extent_text,
                           std::string& error_text, IGPMessages& messages);
// The same, from the job's messages.
void ReportWorkerJobErrors(const std::vector<JobMessage>& job_messages, std::string_view extent_text,
                           std::string& error_text, IGPMessages& messages);

}  // namespace zandrel
