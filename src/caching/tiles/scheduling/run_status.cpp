#include "caching/tiles/scheduling/run_status.h"

#include "caching/jobs/master/run_records.h"

namespace zandrel {

using CacheUtils::CacheLevelUpdate;
using CacheUtils::JobLevelUpdate;

HRESULT RunStatus::BeforeSubmit(const CacheUnit& unit) {
  if (!in_use_) return S_OK;
  growth_.BeforeJob(unit);
  if (!tally_.CountSubmitted(unit.level)) return S_OK;

  RETURN_IF_FAILED(Write(
      JobLevelUpdate{.job_id = context_.job_id, .scale = unit.scale, .status = CacheUtils::LevelStatus::kProcessing}));
  return Write(CacheLevelUpdate{.scale = unit.scale, .size = CacheLevelUpdate::kNoSize, .in_progress = true});
}

HRESULT RunStatus::RecordSubmitted(const JobRecord& job) {
  return WriteTask({.scale = job.unit.scale,
                    .tiles = job.unit.tile_count,
                    .status = CacheUtils::TaskStatus::kSubmitted,
                    .job_id = context_.job_id,
                    .task_id = job.unit.name,
                    .worker_job_id = job.job_id,
                    .is_submission = true});
}

HRESULT RunStatus::RecordOutcome(const JobRecord& job, const UnitOutcome& outcome, bool failed_before, int percent) {
  if (!in_use_) return S_OK;
  const CacheUnit& unit = job.unit;
  tally_.CountEnded(unit.level, outcome.Failed());

  RETURN_IF_FAILED(WriteTask({.scale = unit.scale,
                              .tiles = outcome.tiles,
                              .status = outcome.status,
                              .error = outcome.error,
                              .job_id = context_.job_id,
                              .task_id = unit.name,
                              .worker_job_id = job.job_id}));
  RETURN_IF_FAILED(Write(JobLevelUpdate{.job_id = context_.job_id,
                                        .scale = unit.scale,
                                        .tiles = outcome.tiles,
                                        .status = tally_.Status(unit.level),
                                        .percent = percent,
                                        .failed_tasks = (outcome.Succeeded() ? 0 : 1) - (failed_before ? 1 : 0),
                                        .succeeded_tasks = outcome.Succeeded() ? 1 : 0}));
  return WriteGrowth(job, outcome);
}

HRESULT RunStatus::RecordInterruption(const JobRecord& job) {
  if (!in_use_) return S_OK;
  tally_.CountEnded(job.unit.level, /*failed=*/false);
  return WriteGrowth(job, {.status = CacheUtils::TaskStatus::kCancelled});
}

HRESULT RunStatus::RecordIdleLevels() {
  // Fixing and resuming leave some units undone.
  if (context_.request.job_control.value_or(JobControlMode::kComplete) != JobControlMode::kComplete) return S_OK;
  for (const LODInfo& level : context_.levels) {
    if (tally_.HasHadJobs(level.level)) continue;
    RETURN_IF_FAILED(Write(
        JobLevelUpdate{.job_id = context_.job_id, .scale = level.scale, .status = CacheUtils::LevelStatus::kDone}));
  }
  return S_OK;
}

HRESULT RunStatus::RecordCancel() {
  for (const LODInfo& level : context_.levels) {
    RETURN_IF_FAILED(Write(CacheLevelUpdate{.scale = level.scale, .size = CacheLevelUpdate::kNoSize}));
    RETURN_IF_FAILED(Write(JobLevelUpdate{.job_id = context_.job_id,
                                          .scale = level.scale,
                                          .status = CacheUtils::LevelStatus::kCanceled,
                                          .is_final = true}));
  }
  return S_OK;
}

void RunStatus::ReconnectStatusTables() {
  if (!in_use_) return;
  ZandrelHelper::UploadStatusGeodatabaseIfDue(context_.status_tables, context_.service.Cloud(), uploads_, kCacheJobLog);
}

HRESULT RunStatus::WriteGrowth(const JobRecord& job, const UnitOutcome& outcome) {
  const TileTotals growth = growth_.AfterJob(job, outcome);
  return Write(CacheLevelUpdate{.scale = job.unit.scale,
                                .tiles = growth.tiles,
                                .status = outcome.status,
                                .size = static_cast<double>(growth.bytes),
                                .in_progress = tally_.IsInProgress(job.unit.level)});
}

HRESULT RunStatus::WriteTask(const CacheUtils::TaskRecord& task) {
  const HRESULT hr = ZandrelHelper::UpdateTaskStatusWithRetry(context_.status_tables, task);
  return FAILED(hr) ? context_.FailWith(Message::kCannotWriteTaskStatus) : S_OK;
}

HRESULT RunStatus::Write(const JobLevelUpdate& update) {
  return CheckLevelStatusWrite(ZandrelHelper::UpdateJobStatusWithRetry(context_.status_tables, update), update.scale,
                               kMasterLog, context_.messages);
}

HRESULT RunStatus::Write(const CacheLevelUpdate& update) {
  RETURN_IF_FAILED(CheckLevelStatusWrite(ZandrelHelper::UpdateCacheStatusWithRetry(context_.status_tables, update),
                                         update.scale, kMasterLog, context_.messages));
  ReconnectStatusTables();
  return S_OK;
}

}  // namespace zandrel
