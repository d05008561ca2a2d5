#include "caching/jobs/master/job_loop.h"

#include <algorithm>

#include "module/hosting/job_retry.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// How soon a job that has just been submitted is first asked whether it has ended.
constexpr Duration kShortestWait{500};

}  // namespace

HRESULT ResolveConcurrency(const ServerConnection& server, int thread_count, int& concurrency) {
  concurrency = thread_count;
  if (thread_count == kAllInstances) RETURN_IF_FAILED(ZandrelHelper::GetCachingToolsStatistics(server, concurrency));
  concurrency = std::max(concurrency, 1);
  return S_OK;
}

HRESULT JobLoop::Run() {
  phase_ = Phase::kFirstBatch;
  units_remain_ = true;
  RETURN_IF_FAILED(SubmitUnits(rules_.concurrency));
  ShowProgress();

  phase_ = Phase::kCycle;
  while (units_remain_) RETURN_IF_FAILED(RunCycle());

  phase_ = Phase::kFinalWait;
  return WaitForLastJobs();
}

HRESULT JobLoop::RunCycle() {
  Sleep(NextWait());
  RETURN_IF_FAILED(OnCycle());

  int instances = rules_.concurrency;
  if (rules_.thread_count == kAllInstances) RETURN_IF_FAILED(ReadInstanceMaximum(instances));

  if (IsCancelled(setting_.cancel)) return EndByCancel();

  // The concurrency stays what it was, so each cycle that finds the service larger queues the difference again.
  if (instances > rules_.concurrency) {
    OnGrowth();
    RETURN_IF_FAILED(SubmitUnits(instances - rules_.concurrency));
  }

  RETURN_IF_FAILED(PollJobs());
  ShowProgress();
  return S_OK;
}

HRESULT JobLoop::WaitForLastJobs() {
  while (true) {
    RETURN_IF_FAILED(PollJobs());
    ShowProgress();
    if (jobs_.empty()) return S_OK;
    Sleep(FinalWaitInterval());
    if (IsCancelled(setting_.cancel)) return EndByCancel();
  }
}

Duration JobLoop::NextWait() const {
  if (jobs_.empty()) return rules_.poll_interval;
  const Duration now = SteadyNow();
  Duration shortest_run = now - jobs_.front().submitted_at;
  for (const JobRecord& job : jobs_) shortest_run = std::min(now - job.submitted_at, shortest_run);
  return std::clamp(shortest_run, std::min(kShortestWait, rules_.poll_interval), rules_.poll_interval);
}

HRESULT JobLoop::EndByCancel() {
  phase_ = Phase::kCancelled;
  return OnCancel();
}

HRESULT JobLoop::SubmitUnits(int count) {
  for (int i = 0; i < count && units_remain_; ++i) RETURN_IF_FAILED(SubmitUnit());
  return S_OK;
}

HRESULT JobLoop::SubmitUnit() {
  JobRecord job;
  const HRESULT next = Next(job);
  RETURN_IF_FAILED(next);
  if (next == S_FALSE) {
    units_remain_ = false;
    return S_OK;
  }

  RETURN_IF_FAILED(BeforeSubmit(job));
  const HRESULT submitted = ZandrelHelper::SubmitJobWithRetry(setting_.workers, rules_.worker_tool, job.inputs,
                                                              setting_.messages, job.job_id);
  if (FAILED(submitted)) {
    if (rules_.repeats_submit_error) setting_.messages.AddError(Message::kCannotSubmitJob);
    return submitted;
  }
  job.submitted_at = SteadyNow();
  return AfterSubmit(jobs_.emplace_back(std::move(job)));
}

HRESULT JobLoop::PollJobs() {
  size_t unvisited = jobs_.size();
  for (auto position = jobs_.begin(); unvisited > 0; --unvisited) {
    JobStatus status{};
    if (FAILED(ZandrelHelper::GetJobStatusWithRetry(setting_.workers, position->job_id, status))) {
      status = JobStatus::kFailed;
    }
    if (IsUnderway(status)) {
      if (!OnRunning(*position++)) break;
      continue;
    }

    const JobRecord ended = std::move(*position);
    position = jobs_.erase(position);
    setting_.progress.AddFinishedTiles(ended.unit.tile_count);
    RETURN_IF_FAILED(OnEnded(ended, status));
    if (phase_ != Phase::kCycle) continue;

    const bool was_last = position == jobs_.end();
    RETURN_IF_FAILED(SubmitUnits(1));
    if (!units_remain_) break;
    if (was_last) position = std::prev(jobs_.end());
    if (rules_.polls_replacements_at_once) ++unvisited;
  }
  return S_OK;
}

HRESULT JobLoop::ReadInstanceMaximum(int& maximum) {
  return ZandrelHelper::GetCachingToolsStatistics(setting_.server, maximum);
}

HRESULT JobLoop::CancelJobs() {
  for (const JobRecord& job : jobs_) RETURN_IF_FAILED(setting_.workers.CancelJob(job.job_id));
  return S_OK;
}

HRESULT JobLoop::OnCancel() {
  RETURN_IF_FAILED(CancelJobs());
  return Fail(E_ABORT, "The run was cancelled.");
}

}  // namespace zandrel
