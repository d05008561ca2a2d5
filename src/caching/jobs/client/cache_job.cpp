#include "caching/jobs/client/cache_job.h"

#include "caching/jobs/client/progress_bar.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr int kMaxFailedPolls = 30;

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
      Sleep(rules_.interval);
      if (IsCancelled(cancel_)) return CancelJob();
      RETURN_IF_FAILED(rules_.repeats_messages ? PollRepeating() : Poll());
      ClearErrorInfo();
    }
    return Outcome();
  }

 private:
  HRESULT Poll() {
    if (FAILED(service_.GetJobStatus(id_, status_))) {
      ++failed_polls_;
      return S_OK;
    }
    const HRESULT hr = ReadMessages();
    failed_polls_ = FAILED(hr) ? 1 : 0;
    return rules_.needs_messages ? hr : S_OK;
  }

  HRESULT PollRepeating() {
    relayed_ = 0;
    if (FAILED(ReadMessages()) || FAILED(service_.GetJobStatus(id_, status_))) {
      ++failed_polls_;
      return S_OK;
    }
    failed_polls_ = 0;
    // The job may have said why it failed between the two requests.
    if (status_ > JobStatus::kSucceeded) IgnoreFailure(ReadMessages());
    return S_OK;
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
  url_ = fmt::format("{}/{}/jobs/{}", service_.RestUrl(), title, id_);
  return S_OK;
}

void CacheJob::Announce(IGPMessages& messages) const { messages.AddMessage("Reporting status from " + url_); }

HRESULT CacheJob::Follow(const WaitRules& rules, ITrackCancel* cancel, IGPMessages& messages) const {
  return JobWait(service_, id_, rules, cancel, messages).Run();
}

}  // namespace zandrel
