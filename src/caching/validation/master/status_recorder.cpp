/*
 * Translates the events of a run into writes to the status tables: the job as a whole, a task for
 * each unit where the mode keeps them, and the state of each level. `RecordJob` comes first, then
 * for each unit `RecordSubmission` before `RecordOutcome`, and `RecordIdleLevels` once the loop is
 * over. The tally links these calls, since it decides from the counted units which state a level
 * is given.
 */
#include "caching/validation/master/status_recorder.h"

#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "module/hosting/status_updates.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

// With 100 tiles expected, 0 gives "Empty", 99 "Partial", 100 "Complete" and 101 "TileCountError".
// Zero is tested first, so a bundle with nothing expected and nothing found is "Empty", not
// "Complete".
std::string BundleStatus(int64_t found, int64_t expected) {
  if (found == 0) return "Empty";
  if (found < expected) return "Partial";
  return found == expected ? "Complete" : "TileCountError";
}

}  // namespace

HRESULT StatusRecorder::RecordJob(const std::vector<JobLevelPlan>& levels, const Geometry& area) {
  RETURN_IF_FAILED(RetryStatusWrite([&] { return tables_.InsertJob(run_.job_id, run_.mode_text, levels, area); }));
  // The details only describe the run, so failing to write them does not stop it, unlike the job
  // row above.
  IgnoreFailure(tables_.InsertJobDetails(run_.job_id,
                                         {.description = DefinitionMessage(run_.messages),
                                          .thread_count = run_.thread_count,
                                          .levels = run_.scales_text,
                                          .update_mode = run_.mode_text},
                                         area));
  return S_OK;
}

HRESULT StatusRecorder::RecordSubmission(const CacheUnit& unit) {
  if (KeepsTaskRows()) RETURN_IF_FAILED(InsertSubmittedTask(tables_, run_.job_id, unit, PolygonOf(unit.extent)));
  // The level is moved to processing only when the tally answers true. Other submissions end here
  // without a level write.
  if (!tally_.CountSubmitted(unit.level)) return S_OK;

  RETURN_IF_FAILED(Write({.job_id = run_.job_id, .scale = unit.scale, .status = LevelStatus::kProcessing}));
  return ZandrelHelper::UpdateCacheStatusWithRetry(
      tables_, {.scale = unit.scale, .size = CacheLevelUpdate::kNoSize, .in_progress = true});
}

HRESULT StatusRecorder::RecordOutcome(const CacheUnit& unit, const std::optional<TileTotals>& found, int percent) {
  const auto [tiles, bytes] = found.value_or(TileTotals());
  const std::string status = found ? TaskStatus::kSucceeded : TaskStatus::kFailed;
  // The tally must count this unit before it is asked for the level's status below, or the answer
  // would lag one unit behind.
  tally_.CountEnded(unit.level, !found);

  if (KeepsTaskRows()) {
    const TaskRecord task{
        .scale = unit.scale,
        .tiles = tiles,
        .status = status,
        .job_id = run_.job_id,
        .task_id = unit.name,
        .bundle_status = run_.mode == ValidationMode::kRebuild ? "" : BundleStatus(tiles, unit.tile_count)};
    RETURN_IF_FAILED(Check(ZandrelHelper::UpdateTaskStatusWithRetry(tables_, task), unit.scale));
  }
  // The tiles and task counts are those of this unit alone, not running totals. `percent` is the
  // exception, as it covers the whole run.
  RETURN_IF_FAILED(Write({.job_id = run_.job_id,
                          .scale = unit.scale,
                          .tiles = tiles,
                          .status = tally_.Status(unit.level),
                          .percent = percent,
                          .failed_tasks = found ? 0 : 1,
                          .succeeded_tasks = found ? 1 : 0}));
  const CacheLevelUpdate level{.scale = unit.scale,
                               .tiles = tiles,
                               .status = status,
                               .size = static_cast<double>(bytes),
                               .in_progress = tally_.IsInProgress(unit.level)};
  return Check(ZandrelHelper::UpdateCacheStatusWithRetry(tables_, level), unit.scale);
}

HRESULT StatusRecorder::RecordIdleLevels(const std::vector<LODInfo>& levels) {
  for (const LODInfo& lod : levels) {
    // This is right only after the loop has ended, because a level whose units are still to come
    // has had no jobs either.
    if (tally_.HasHadJobs(lod.level)) continue;
    RETURN_IF_FAILED(Write({.job_id = run_.job_id, .scale = lod.scale, .status = LevelStatus::kDone}));
  }
  return S_OK;
}

// A tile report, and a bundle report on a cache that is not compact, get job and level records but
// no task rows.
bool StatusRecorder::KeepsTaskRows() const {
  return run_.mode == ValidationMode::kRebuild ||
         (run_.mode == ValidationMode::kBundleStatus && run_.cache.storage.IsCompact());
}

HRESULT StatusRecorder::Write(const JobLevelUpdate& update) {
  return Check(ZandrelHelper::UpdateJobStatusWithRetry(tables_, update), update.scale);
}

HRESULT StatusRecorder::Check(HRESULT written, double scale) const {
  return CheckLevelStatusWrite(written, scale, kStatusLoopLog, run_.messages);
}

}  // namespace zandrel
