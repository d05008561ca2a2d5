#include "caching/jobs/client/cache_job.h"

#include <algorithm>

#include "caching/jobs/client/progress_bar.h"
#include "module/hosting/job_retry.h"
#include "module/hosting/system_services.h"
#include "platform/client/http/http.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr int kMaxFailedPolls = 30;
constexpr Duration kShortestWait{500};

// A server that refuses connections has stopped, and one that cannot record the job has nowhere to keep its end.
// Neither goes away by waiting, so a status that they do not give is asked for only as often as a retry would.
bool IsLastingFailure(HRESULT hr) { return hr == E_CANNOTCONNECT || hr == E_DISKFULL; }

class JobWait {
 public:
  JobWait(const GPServer& service, const std::string& id, const WaitRules& rules, ITrackCancel* cancel,
          IGPMessages& messages)
      : service_(service),
        id_(id),
        rules_(rules),
        cancel_(cancel),
        messages_(messages),
        bar_(rules.shows_progress ? cancel : nullptr) {}

  HRESULT Run() {
    while (IsUnderway(status_) && failed_polls_ < kMaxFailedPolls) {
      Sleep(NextWait());
      if (IsCancelled(cancel_)) return CancelJob();
      RETURN_IF_FAILED(rules_.repeats_messages ? PollRepeating() : Poll());
      ClearErrorInfo();
    }
    return Outcome();
  }

 private:
  // As long as the job has run, within the shortest wait and the interval: a job that ends within a second is seen
  // to have ended within a second, and a long one is asked once per interval.
  Duration NextWait() const {
    return std::clamp(SteadyNow() - started_, std::min(kShortestWait, rules_.interval), rules_.interval);
  }

  HRESULT Poll() {
    if (const HRESULT hr = ReadStatus(); FAILED(hr)) {
      ++failed_polls_;
      return IsLastingFailure(hr) ? hr : S_OK;
    }
    const HRESULT hr = ReadMessages();
    failed_polls_ = FAILED(hr) ? 1 : 0;
    return rules_.needs_messages ? hr : S_OK;
  }

  HRESULT PollRepeating() {
    relayed_ = 0;
    HRESULT hr = ReadMessages();
    if (SUCCEEDED(hr) || IsLastingFailure(hr)) hr = ReadStatus();
    if (FAILED(hr)) {
      ++failed_polls_;
      return IsLastingFailure(hr) ? hr : S_OK;
    }
    failed_polls_ = 0;
    // The job may have said why it failed between the two requests.
    if (status_ > JobStatus::kSucceeded) IgnoreFailure(ReadMessages());
    return S_OK;
  }

  // A lasting failure is tried again as a busy service would be, and then ends the wait with an error that says why.
  HRESULT ReadStatus() {
    HRESULT hr = service_.GetJobStatus(id_, status_);
    if (IsLastingFailure(hr)) hr = ZandrelHelper::GetJobStatusWithRetry(service_, id_, status_);
    if (!IsLastingFailure(hr)) return hr;
    const std::string reason = DescribeFailure(hr);
    messages_.AddError(E_FAIL,
                       hr == E_CANNOTCONNECT
                           ? fmt::format("The server no longer answers, so the job cannot be followed. {}", reason)
                           : fmt::format("The server cannot record the job, so it cannot be followed. {}", reason));
    return hr;
  }

  HRESULT ReadMessages() {
    std::vector<JobMessage> all;
    RETURN_IF_FAILED(service_.GetJobMessages(id_, all));
    for (; relayed_ < all.size(); ++relayed_) rules_.relay(all[relayed_], messages_);
    bar_.ShowPercentOf(all);
    if (rules_.shows_remaining_time) bar_.ShowRemainingTimeOf(all);
    return S_OK;
  }

  HRESULT CancelJob() const {
    RETURN_IF_FAILED(service_.CancelJob(id_));
    return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
  }

  HRESULT Outcome() const {
    if (failed_polls_ >= kMaxFailedPolls) {
      messages_.AddError(Message::kLostTrackOfJob);
      return E_FAIL;
    }
    if (status_ == JobStatus::kSucceeded) return S_OK;
    if (status_ == JobStatus::kCancelling || status_ == JobStatus::kCancelled) {
      return Fail(rules_.aborts_with_job ? E_ABORT : E_FAIL, "The job was cancelled on the server.");
    }
    return messages_.HasError() ? E_FAIL : Fail(E_FAIL, "The job failed. See its messages on the server.");
  }

  const GPServer& service_;
  const std::string& id_;
  const WaitRules& rules_;
  ITrackCancel* cancel_;
  IGPMessages& messages_;
  ProgressBar bar_;
  JobStatus status_ = JobStatus::kSubmitted;
  const Duration started_ = SteadyNow();
  int failed_polls_ = 0;
  size_t relayed_ = 0;
};

}  // namespace

void RelayJobError(const JobMessage& message, IGPMessages& messages) {
  if (message.IsError()) messages.AddError(E_FAIL, message.description);
}

JobMessageRelay RelayJobErrorsButClosingLines(std::string_view title) {
  return [closing = fmt::format("Failed to execute ({}).", title)](const JobMessage& message, IGPMessages& messages) {
    if (EqualsNoCase(message.description, closing) || EqualsNoCase(message.description, "Failed.")) return;
    RelayJobError(message, messages);
  };
}

HRESULT CacheJob::Open(const ServerConnection& server, CachingService which, IGPMessages& messages) {
  service_ = {};
  if (which == CachingService::kControllersOrTools) {
    IgnoreFailure(ZandrelHelper::GetCachingControllersGPServer(server, service_));
  }
  if (!service_.IsOpen()) IgnoreFailure(ZandrelHelper::GetCachingToolsGPServer(server, service_));
  ClearErrorInfo();
  if (service_.IsOpen()) return S_OK;
  messages.AddError(Message::kCachingServiceUnavailable);
  return E_FAIL;
}

HRESULT CacheJob::Submit(std::string_view task, std::string_view title, const std::vector<GPData>& inputs) {
  RETURN_IF_FAILED(service_.SubmitJob(task, inputs, id_));
  // The task's title as people read it, blanks and all ("Export Cache"): a client that requests the URL encodes it.
  url_ = fmt::format("{}/{}/jobs/{}", service_.RestUrl(), title, id_);
  return S_OK;
}

void CacheJob::Announce(IGPMessages& messages) const { messages.AddMessage("Reporting status from " + url_); }

HRESULT CacheJob::Follow(const WaitRules& rules, ITrackCancel* cancel, IGPMessages& messages) const {
  return JobWait(service_, id_, rules, cancel, messages).Run();
}

}  // namespace zandrel
