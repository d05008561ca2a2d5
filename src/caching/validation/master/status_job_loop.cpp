/*
 * Runs one worker job for each unit of the cache and hands what the job found to the status
 * recorder. `RunStatusWorkers` opens the worker service, plans the units and estimates the tiles,
 * then records the job and starts the loop. `JobLoop` drives the overrides: `Next` fills in a job
 * from the cutter, `BeforeSubmit` records it, and `OnEnded` reads its counts back and records the
 * outcome. Levels that had no unit are closed only after the loop has succeeded.
 */
#include "caching/validation/master/status_job_loop.h"

#include "caching/jobs/client/job_area.h"
#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "caching/validation/master/status_recorder.h"
#include "caching/validation/worker/validate_tiles_worker.h"
#include "module/hosting/cache_job_support.h"
#include "module/hosting/system_services.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr Duration kPollInterval = std::chrono::seconds(4);

// Holds `run` and `recorder` by reference, so both must outlive the loop. The plan is moved into
// the cutter, which the loop owns.
class StatusJobLoop final : public JobLoop {
 public:
  StatusJobLoop(const Setting& setting, int concurrency, const StatusRun& run, UnitCutter::Plan plan,
                StatusRecorder& recorder)
      : JobLoop(setting, {.worker_tool = GPServerCachingValidateMapCacheTilesWorker::kName,
                          .poll_interval = kPollInterval,
                          .thread_count = run.thread_count,
                          .concurrency = concurrency}),
        run_(run),
        cutter_(std::move(plan)),
        recorder_(recorder) {}

 private:
  HRESULT Next(JobRecord& job) override;
  // The task row is inserted here because `RecordOutcome` later writes to it through an update.
  HRESULT BeforeSubmit(const JobRecord& job) override { return recorder_.RecordSubmission(job.unit); }
  HRESULT OnEnded(const JobRecord& job, JobStatus status) override;

  bool IsTileReport() const { return run_.mode == ValidationMode::kTileStatus; }
  HRESULT ReadResult(const JobRecord& job, TileTotals& found) const;
  void ReportFailedExtent(const JobRecord& job, JobStatus status) const;

  const StatusRun& run_;
  UnitCutter cutter_;
  StatusRecorder& recorder_;
};

// The inputs are positional: cache folder, report folder, scale, mode, local copy flag and extent,
// then an outline as the seventh if the unit has an area part. Their order must match what the
// worker tool reads.
HRESULT StatusJobLoop::Next(JobRecord& job) {
  // Any result but S_OK goes back unchanged, other success codes included, so a job is filled in
  // only when the cutter gave a unit.
  if (const HRESULT hr = cutter_.Next(job.unit); hr != S_OK) return hr;
  const CacheUnit& unit = job.unit;
  // The worker requires a report folder even when it writes no report. A tile report that it wrote to a local folder
  // would stay there.
  job.inputs = {run_.service.CacheFolder().Text(),
                run_.report_folder.IsEmpty() ? "Dummy" : run_.report_folder.Text(),
                unit.scale,
                run_.mode_text,
                run_.use_local_cache_dir && !IsTileReport(),
                unit.extent};
  // A bundle is counted whole, so only a tile report needs the true outline.
  if (!unit.area_part.IsNull()) {
    job.inputs.emplace_back(FeatureSet::Of(IsTileReport() ? unit.area_part : PolygonOf(unit.extent)));
  }
  return S_OK;
}

// An empty `found` is how the recorder learns that the job did not succeed. If a job succeeded but
// its result cannot be read, the error is returned and no outcome is recorded for it.
HRESULT StatusJobLoop::OnEnded(const JobRecord& job, JobStatus status) {
  std::optional<TileTotals> found;
  if (status == JobStatus::kSucceeded) {
    RETURN_IF_FAILED(ReadResult(job, found.emplace()));
  } else {
    ReportFailedExtent(job, status);
  }
  return recorder_.RecordOutcome(job.unit, found, static_cast<int>(setting_.progress.Percent()));
}

HRESULT StatusJobLoop::ReadResult(const JobRecord& job, TileTotals& found) const {
  std::vector<GPData> results;
  RETURN_IF_FAILED(setting_.workers.GetJobResult(job.job_id, results));
  // Makes both indexes below valid even if the job returned fewer values. The check on the parsed
  // numbers then decides whether the result is usable.
  results.resize(2);
  const auto tiles = ParseInteger(ToText(results[0]));
  const auto bytes = ParseDouble(ToText(results[1]));
  if (!tiles || !bytes) return Fail(E_FAIL, "{}", MessageText(Message::kCannotReadJobResult, job.job_id));

  // The byte count arrives as a floating point number and loses any fraction here, so 1536.7
  // becomes 1536. A double holds whole numbers exactly up to 2^53.
  found = {*tiles, static_cast<int64_t>(*bytes)};
  // A count of 0 is logged but still accepted as a success, so the unit is recorded with no tiles.
  if (found.tiles == 0 && !IsTileReport()) {
    kStatusLoopLog.Log(LogLevel::kError, LogCode::kCacheJob, "worker job {} returned with 0 tiles.", job.job_id);
  }
  return S_OK;
}

// A job that somebody cancelled or deleted has written no error, but its tiles are missing from the counts all the
// same.
void StatusJobLoop::ReportFailedExtent(const JobRecord& job, JobStatus status) const {
  const PreservedErrorInfo preserved;
  const std::string text = "Failed to report status for extent: " + job.unit.Description();
  // Starts as true for a job that ended in some other way than failing, which skips the query and
  // goes straight to the error. For a failed job the query overwrites it.
  bool has_error = !HasFailed(status);
  if (!has_error && FAILED(JobHasErrorMessage(setting_.workers, job.job_id, has_error))) {
    run_.messages.AddMessage(text + MessageText(Message::kCannotReadJobResult, job.job_id));
  } else if (has_error) {
    run_.messages.AddError(E_FAIL, text);
  }
}

HRESULT OpenWorkerService(const StatusRun& run, GPServer& workers) {
  // A successful call is not enough: the server object must also be open.
  if (SUCCEEDED(ZandrelHelper::GetCachingToolsGPServer(run.service.Server(), workers)) && workers.IsOpen()) return S_OK;
  run.messages.AddError(Message::kCachingServiceUnavailable);
  return E_FAIL;
}

// Starts from the full extent and narrows it only for a report. `plan.area` stays null when there
// is no area of interest, and `RunStatusWorkers` then falls back on the extent.
HRESULT PlanUnits(const StatusRun& run, const std::vector<LODInfo>& levels, UnitCutter::Plan& plan) {
  plan = {.scheme = run.cache.tiling,
          .levels = levels,
          .block_size = run.cache.storage.BundleSize(),
          .extent = run.FullExtent(),
          .cache_folder = run.service.CacheFolder()};
  if (run.cache.storage.IsCompact()) {
    plan.source = UnitCutter::Source::kBundleFiles;
    plan.counting_extent = run.FullExtent();
  }
  // Returns before the user's limits are applied, because the rebuilt tables must describe the
  // whole cache.
  if (run.mode == ValidationMode::kRebuild) return S_OK;

  if (run.constraining_extent) {
    RETURN_IF_FAILED(ProjectJobExtent(run.constraining_extent, run.Reference(), run.messages, plan.extent));
    plan.extent.spatial_reference = run.Reference();
  }
  // Only the first feature counts: the client tool sends the union of the user's.
  if (run.area_of_interest.features.empty()) return S_OK;
  return ZandrelHelper::ProjectGeometryToSpatialReference(run.area_of_interest.features.front().shape, run.Reference(),
                                                          plan.area, &run.messages);
}

}  // namespace

HRESULT RunStatusWorkers(const StatusRun& run, const std::vector<LODInfo>& levels, CacheUtils::StatusTables& tables,
                         ITrackCancel* cancel) {
  GPServer workers;
  UnitCutter::Plan plan;
  int concurrency = 1;
  RETURN_IF_FAILED(OpenWorkerService(run, workers));
  RETURN_IF_FAILED(PlanUnits(run, levels, plan));
  RETURN_IF_FAILED(ResolveConcurrency(run.service.Server(), run.thread_count, concurrency));

  std::vector<CacheUtils::JobLevelPlan> estimates;
  // The estimate needs a geometry in any case, so the plan's extent stands in for a missing area
  // of interest.
  const Geometry area = plan.area.IsNull() ? Geometry::FromEnvelope(plan.extent) : plan.area;
  RETURN_IF_FAILED(EstimateLevels(plan.scheme, run.FullExtent(), area, levels, estimates));
  // The sum over all levels is the total against which progress is measured.
  int64_t tiles = 0;
  for (const CacheUtils::JobLevelPlan& level : estimates) tiles += level.tiles;

  StatusRecorder recorder(run, tables);
  // Must come before the loop, whose submissions and outcomes are recorded under this job's id. It
  // also reads `plan.extent`, which has to happen before the plan is moved away below.
  RETURN_IF_FAILED(recorder.RecordJob(estimates, MakeJobPolygon(plan.extent, run.Reference())));

  ProgressLines progress(run.messages, tiles, {.time_line = false});
  const JobLoop::Setting setting{run.service.Server(), workers, progress, run.messages, cancel};
  const HRESULT hr = StatusJobLoop(setting, concurrency, run, std::move(plan), recorder).Run();
  // A cancelled report keeps its tables. If the deletion itself fails, that error is returned in
  // place of E_ABORT.
  if (hr == E_ABORT && run.mode == ValidationMode::kRebuild) RETURN_IF_FAILED(tables.DeleteCacheStatus());
  RETURN_IF_FAILED(hr);
  return recorder.RecordIdleLevels(levels);
}

}  // namespace zandrel
