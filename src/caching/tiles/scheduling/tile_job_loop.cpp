#include "caching/tiles/scheduling/tile_job_loop.h"

#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/tiles/preparation/local_cache_dir.h"
#include "caching/tiles/preparation/worker_input.h"
#include "caching/tiles/scheduling/run_status.h"
#include "caching/tiles/scheduling/tile_units.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr Duration kCycleInterval = std::chrono::milliseconds(100);
constexpr Duration kFinalWaitStep = std::chrono::seconds(1);
constexpr Duration kTimeForJobsToStop = std::chrono::seconds(10);
constexpr Duration kTimeBetweenStarvationChecks = std::chrono::minutes(5);
// Both in multiples of the concurrency.
constexpr int kJobsAddedOnStarvation = 2;
constexpr int kMostJobsOnStarvation = 5;

class TileJobLoop final : public JobLoop {
 public:
  TileJobLoop(TileJobContext& context, ProgressLines& progress, ITrackCancel* cancel)
      : JobLoop({context.service.Server(), context.workers, progress, context.messages, cancel},
                {.worker_tool = kWorkerToolName,
                 .poll_interval = kCycleInterval,
                 .thread_count = context.definition.thread_count,
                 .concurrency = context.concurrency,
                 .polls_replacements_at_once = true}),
        context_(context) {}

  HRESULT RunLevels();
  HRESULT RemoveStagedInput();
  void FailRunAndCancelJobs();

 private:
  HRESULT RunPass(std::vector<LODInfo> levels);

  HRESULT Next(JobRecord& job) override { return units_.Next(job); }
  HRESULT BeforeSubmit(const JobRecord& job) override { return status_.BeforeSubmit(job.unit); }
  HRESULT AfterSubmit(const JobRecord& job) override;
  HRESULT OnCycle() override;
  HRESULT ReadInstanceMaximum(int& maximum) override;
  void OnGrowth() override;
  bool OnRunning(const JobRecord& job) override;
  HRESULT OnEnded(const JobRecord& job, JobStatus status) override;
  void ShowProgress() override;
  Duration FinalWaitInterval() const override;
  HRESULT OnCancel() override;

  bool IsStarvationCheckDue() const { return SteadyNow() - last_starvation_check_ > kTimeBetweenStarvationChecks; }
  HRESULT FeedStarvedService();
  void LogStarvationNote(std::string_view text) const;
  void CancelRunAwayJob(const JobRecord& job) const;

  TileJobContext& context_;
  TileUnits units_{context_};
  RunStatus status_{context_};
  Duration last_starvation_check_{};
  std::vector<GPData> last_inputs_;
};

HRESULT TileJobLoop::RunLevels() {
  if (context_.IsMapService()) {
    RETURN_IF_FAILED(RunPass(context_.levels));
  } else {
    for (auto level = context_.levels.rbegin(); level != context_.levels.rend(); ++level) {
      RETURN_IF_FAILED(RunPass({*level}));
    }
  }
  return status_.RecordIdleLevels();
}

HRESULT TileJobLoop::RunPass(std::vector<LODInfo> levels) {
  units_.ResetUnitCursor(std::move(levels));
  setting_.progress.BeginNewLines();
  last_starvation_check_ = SteadyNow();
  return Run();
}

HRESULT TileJobLoop::RemoveStagedInput() {
  if (!context_.service.IsTarrowind() || last_inputs_.empty()) return S_OK;
  return FAILED(SignalWorker2RemoveInput(context_, last_inputs_)) ? context_.FailWith(Message::kCannotSubmitJob) : S_OK;
}

void TileJobLoop::FailRunAndCancelJobs() {
  const PreservedErrorInfo preserved;
  std::vector<std::string> job_ids;
  for (const JobRecord& job : JobsInFlight()) job_ids.push_back(job.job_id);
  IgnoreFailure(ZandrelHelper::MarkJobFailedAndCancelJobs(&context_.status_tables, ScalesOf(context_.levels),
                                                          context_.job_id, &context_.workers, job_ids,
                                                          context_.messages));
}

HRESULT TileJobLoop::AfterSubmit(const JobRecord& job) {
  last_inputs_ = job.inputs;
  return status_.RecordSubmitted(job);
}

// Idle instances are a sign of trouble only when the run was asked to use them all.
HRESULT TileJobLoop::OnCycle() {
  if (!context_.thread_count_is_service_maximum || !IsStarvationCheckDue()) return S_OK;
  last_starvation_check_ = SteadyNow();
  bool starved = false;
  if (FAILED(ZandrelHelper::CheckCachingToolsStarvation(setting_.server, starved, context_.service.IsTarrowind()))) {
    return context_.FailWith(Message::kCannotCheckWaitingJobs);
  }
  return starved ? FeedStarvedService() : S_OK;
}

HRESULT TileJobLoop::FeedStarvedService() {
  const auto listed = std::ssize(JobsInFlight());
  if (listed >= int64_t{kMostJobsOnStarvation} * rules_.concurrency) {
    LogStarvationNote(
        fmt::format("Starvation detected but already submitted {} jobs. Skipping submitting more jobs.", listed));
    return S_OK;
  }

  const int count = kJobsAddedOnStarvation * rules_.concurrency;
  kMasterLog.Log(context_.IsMapService() ? LogLevel::kError : LogLevel::kProgress, LogCode::kCacheJob,
                 "Starvation Detected. Submitting {} more jobs.", count);
  RETURN_IF_FAILED(SubmitUnits(count));
  LogStarvationNote("Completed submitting more jobs because of starvation.");
  return S_OK;
}

void TileJobLoop::LogStarvationNote(std::string_view text) const {
  if (context_.IsMapService()) {
    kMasterLog.LogMessage(LogLevel::kProgress, LogCode::kCacheJob, text);
  } else {
    kMasterLog.Error("{}", text);
  }
}

HRESULT TileJobLoop::ReadInstanceMaximum(int& maximum) {
  return FAILED(JobLoop::ReadInstanceMaximum(maximum)) ? context_.FailWith(Message::kCannotReadInstanceCount) : S_OK;
}

// The new instances may be on another machine.
void TileJobLoop::OnGrowth() {
  if (context_.use_local_cache_dir) return;
  IgnoreFailure(ChangeUseLocalCacheDirFlag(context_.service, context_.messages));
  context_.use_local_cache_dir = true;
}

bool TileJobLoop::OnRunning(const JobRecord& job) {
  if (CurrentPhase() == Phase::kCycle) return !IsStarvationCheckDue();
  if (CurrentPhase() == Phase::kFinalWait && context_.IsMapService()) {
    status_.ReconnectStatusTables();
    CancelRunAwayJob(job);
  }
  return true;
}

void TileJobLoop::CancelRunAwayJob(const JobRecord& job) const {
  const auto limit = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, std::ratio<60>>(context_.max_minutes_for_worker_job));
  if (limit > Duration{} && SteadyNow() - job.submitted_at > limit)
    IgnoreFailure(context_.workers.CancelJob(job.job_id));
}

HRESULT TileJobLoop::OnEnded(const JobRecord& job, JobStatus status) {
  const std::optional<UnitOutcome> outcome = EvaluateJob(context_, job, status, CurrentPhase());
  if (!outcome) return status_.RecordInterruption(job);

  const CacheUnit& unit = job.unit;
  const int percent = static_cast<int>(setting_.progress.Percent());
  RETURN_IF_FAILED(status_.RecordOutcome(job, *outcome, units_.TakeEarlierFailure(unit), percent));
  if (outcome->Succeeded() && context_.IsMapService()) {
    kMasterLog.Detail("This job: ({};{};{};at scale {}) succeeded.", unit.name, context_.job_id, unit.tile_count,
                      ValueToUSString(unit.scale));
  }
  return S_OK;
}

void TileJobLoop::ShowProgress() {
  if (CurrentPhase() == Phase::kFirstBatch || (CurrentPhase() == Phase::kCycle && !context_.IsMapService())) {
    setting_.progress.Show();
  } else {
    setting_.progress.ShowIfChanged();
  }
}

// For a map service: three seconds with one job left, two with two, and one with more.
Duration TileJobLoop::FinalWaitInterval() const {
  return context_.IsMapService() ? kFinalWaitStep * (1 + 2 / std::ssize(JobsInFlight())) : kFinalWaitStep;
}

HRESULT TileJobLoop::OnCancel() {
  for (const JobRecord& job : JobsInFlight()) IgnoreFailure(context_.workers.CancelJob(job.job_id));
  Sleep(kTimeForJobsToStop);
  RETURN_IF_FAILED(PollJobs());
  RETURN_IF_FAILED(status_.RecordCancel());
  return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
}

}  // namespace

HRESULT RunWorkerJobs(TileJobContext& context, ITrackCancel* cancel) {
  ProgressLines progress(context.messages, context.estimated_tiles);
  TileJobLoop loop(context, progress, cancel);

  HRESULT hr = loop.RunLevels();
  if (SUCCEEDED(hr)) hr = loop.RemoveStagedInput();
  if (SUCCEEDED(hr) || hr == E_ABORT) return hr;
  loop.FailRunAndCancelJobs();
  return E_FAIL;
}

}  // namespace zandrel
