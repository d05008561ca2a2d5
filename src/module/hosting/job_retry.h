#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"

namespace zandrel::ZandrelHelper {

// For a service that may be starting or short of instances: five attempts, with half a second after each failure. When
// all fail, a submission adds an error to `messages`, and the other two write to the log.
HRESULT SubmitJobWithRetry(const GPServer& service, std::string_view task, const std::vector<GPData>& inputs,
                           IGPMessages& messages, std::string& job_id);
HRESULT GetJobStatusWithRetry(const GPServer& service, std::string_view job_id, JobStatus& status);
HRESULT GetJobResultWithRetry(const GPServer& service, std::string_view job_id, std::vector<GPData>& values);

// Adds the message from which a server learns when a job was submitted or last got on.
enum class TimeStamp { kSubmitted, kLastUpdated };
void SetSyncToolsTimeStamp(IGPMessages& messages, TimeStamp stamp);

}  // namespace zandrel::ZandrelHelper
