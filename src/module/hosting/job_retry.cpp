#include "module/hosting/job_retry.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("ManageMapCacheTiles.Execute");
constexpr int kAttempts = 5;
constexpr Duration kPause = std::chrono::milliseconds(500);

template <class Call>
HRESULT WithRetry(Call call) {
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hr = call();
    if (SUCCEEDED(hr)) {
      if (attempt > 0) ClearErrorInfo();
      break;
    }
    Sleep(kPause);
  }
  return hr;
}

}  // namespace

HRESULT SubmitJobWithRetry(const GPServer& service, std::string_view task, const std::vector<GPData>& inputs,
                           IGPMessages& messages, std::string& job_id) {
  const HRESULT hr = WithRetry([&] { return service.SubmitJob(task, inputs, job_id); });
  if (FAILED(hr)) messages.AddError(Message::kCannotSubmitJob);
  return hr;
}

HRESULT GetJobStatusWithRetry(const GPServer& service, std::string_view job_id, JobStatus& status) {
  const HRESULT hr = WithRetry([&] { return service.GetJobStatus(job_id, status); });
  if (FAILED(hr)) kLog.Error("{}", MessageText(Message::kCannotReadJobStatus, job_id));
  return hr;
}

HRESULT GetJobResultWithRetry(const GPServer& service, std::string_view job_id, std::vector<GPData>& values) {
  const HRESULT hr = WithRetry([&] { return service.GetJobResult(job_id, values); });
  if (FAILED(hr)) kLog.Error("{}", MessageText(Message::kCannotReadJobResult, job_id));
  return hr;
}

void SetSyncToolsTimeStamp(IGPMessages& messages, TimeStamp stamp) {
  const char* prefix =
      stamp == TimeStamp::kSubmitted ? "SubmittedTime@RovoZudarORAduduva: " : "LastUpdatedTime@RovoZudarORAduduva: ";
  messages.AddMessage(prefix + std::to_string(UtcNow()));
}

}  // namespace zandrel::ZandrelHelper
