/*
 * Turns the end state of a worker job into the outcome that is kept for its unit. `EvaluateJob`
 * picks the path by job status, kind of service and phase of the loop. A success counts only once
 * the job's two results have been read; the other paths go through `Unsuccessful`, which gathers
 * the job's own error messages, or give no outcome at all.
 */
#include "caching/tiles/scheduling/unit_outcome.h"

#include "caching/jobs/master/job_errors.h"
#include "caching/tiles/scheduling/worker_job_errors.h"
#include "module/hosting/job_retry.h"

namespace zandrel {
namespace {

namespace TaskStatus = CacheUtils::TaskStatus;
using Phase = JobLoop::Phase;

// Positions in the job's list of results.
enum WorkerOutput { kNumberOfTiles, kNewSize };

// Leaves the tile count and size at 0, and fills the error from the job's messages, which also go
// to the user.
UnitOutcome Unsuccessful(TileJobContext& context, const JobRecord& job, std::string status) {
  UnitOutcome outcome{.status = std::move(status)};
  ReportWorkerJobErrors(context.workers, job.job_id, job.unit.Description(), outcome.error, context.messages);
  return outcome;
}

UnitOutcome ReadResults(TileJobContext& context, const JobRecord& job) {
  std::vector<GPData> values;
  // The size check asks for at least two values, so both positions can be indexed.
  if (SUCCEEDED(ZandrelHelper::GetJobResultWithRetry(context.workers, job.job_id, values)) &&
      values.size() > kNewSize) {
    const int* tiles = std::get_if<int>(&values[kNumberOfTiles]);
    const double* new_size = std::get_if<double>(&values[kNewSize]);
    // Both values must have exactly the expected type. A size that arrives as an int gives a null
    // pointer, and the unit fails although its job succeeded.
    if (tiles && new_size) return {.status = TaskStatus::kSucceeded, .tiles = *tiles, .new_size = *new_size};
  }
  return Unsuccessful(context, job, TaskStatus::kFailed);
}

void LogLostUnit(const CacheUnit& unit) {
  kCacheJobLog.Error("Added error for extent {} at scale {:f}.", unit.Description(), unit.scale);
}

// The phase only decides which log line is written, and an image service gets none here; the
// outcome is the same for all.
UnitOutcome ReportFailedJob(TileJobContext& context, const JobRecord& job, Phase phase) {
  if (context.IsMapService() && phase == Phase::kCycle) {
    kMasterLog.Log(LogLevel::kError, LogCode::kCacheJob, "Added error for extent {}", job.unit.Description());
  } else if (context.IsMapService() && phase == Phase::kFinalWait) {
    LogLostUnit(job.unit);
  }
  return Unsuccessful(context, job, TaskStatus::kFailed);
}

// A job does not tell who cancelled it, so each is reported as a run-away.
UnitOutcome ReportCancelledJob(TileJobContext& context, const JobRecord& job, Phase phase) {
  const std::string text = fmt::format(
      "Cancelling the run-away job <{}> as the status of the job has not been updated for the duration "
      "'maxTimeForWorkerJob' = <{:f}> minutes. Added error for extent {}{}.",
      job.job_id, context.max_minutes_for_worker_job, job.unit.Description(),
      phase == Phase::kFinalWait ? "" : fmt::format(" at scale {:f}", job.unit.scale));
  kCacheJobLog.Error("{}", text);
  // Runs before the two errors below, so that the user reads the worker's own messages ahead of
  // the cancellation.
  UnitOutcome outcome = Unsuccessful(context, job, TaskStatus::kCancelled);
  context.messages.AddError(Message::kWorkerJobCancelled);
  context.messages.AddError(E_FAIL, text);
  return outcome;
}

}  // namespace

// The order of the tests matters: success and failure are settled first, for both kinds of
// service, so what follows sees only jobs that were stopped or ended in some other way. A
// cancelled job of an image service, for example, is judged by its results during the cycle, but
// stays open once the run itself is cancelled.
std::optional<UnitOutcome> EvaluateJob(TileJobContext& context, const JobRecord& job, JobStatus status, Phase phase) {
  if (status == JobStatus::kSucceeded) return ReadResults(context, job);
  if (HasFailed(status)) return ReportFailedJob(context, job, phase);

  const bool is_cancelled = status == JobStatus::kCancelling || status == JobStatus::kCancelled;
  if (!context.IsMapService()) {
    // Outside its own cancel, an image service's run goes by the results: a job that was stopped after it had done
    // its unit succeeded, and one that left no results failed, so that fixing the run takes the unit up again.
    if (phase != Phase::kCancelled) return ReadResults(context, job);
    if (is_cancelled) return std::nullopt;
    return Unsuccessful(context, job, TaskStatus::kFailed);
  }
  if (is_cancelled) return ReportCancelledJob(context, job, phase);
  LogLostUnit(job.unit);
  return Unsuccessful(context, job, TaskStatus::kDeleted);
}

}  // namespace zandrel
