#include "caching/exportimport/import/import_job_loop.h"

#include "caching/exportimport/import/import_worker_options.h"
#include "caching/exportimport/transfer/failed_units.h"
#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/level_tally.h"
#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "caching/jobs/master/tile_change.h"
#include "module/cache/cache_folders.h"
#include "module/hosting/job_retry.h"
#include "module/hosting/status_updates.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using CacheUtils::CacheLevelUpdate;
using CacheUtils::JobLevelUpdate;

constexpr Duration kPollInterval = std::chrono::seconds(10);
constexpr char kUnitError[] = "Failed to import tiles: check if tiles exist in source location";

ImportWorkerOptions WorkerOptions(ServiceCache& service, const CacheUnit& unit) {
  if (!service.IsCloudStore()) {
    return {.cache_path = CacheUtils::GetLevelFolder(service.CacheFolder(), unit.level).Text()};
  }

  const bool is_map_server = !service.Name().IsImageService();
  const std::string image_folder = service.ImageServiceFolder();
  const FileSystemPath staged = image_folder.empty() ? service.ServiceFolder() : service.Cloud().GetDefaultLocation();
  return {.is_cloud_store = true,
          .cache_path = service.CacheDirectory(),
          .is_map_server = is_map_server,
          .local_staged_schema_path = staged.Text(),
          .service_name = is_map_server ? service.FolderName() : service.ImageServiceName(),
          .data_frame_name = service.Service().DefaultMapName(),
          .image_service_folder = image_folder,
          .level_cache_folder = CacheUtils::GenerateLevelSubDirName(unit.level),
          .bundle_name = unit.name};
}

std::vector<GPData> WorkerInputs(ImportRun& run, const CacheUnit& unit) {
  std::vector<GPData> inputs{WorkerOptions(run.service, unit).ToText(),
                             CacheUtils::GetLevelFolder(run.source_folder, unit.level).Text(),
                             run.request.replace_existing_tiles,
                             unit.block.first_column,
                             unit.block.first_row,
                             unit.block.last_column,
                             unit.block.last_row,
                             unit.level,
                             unit.extent};
  if (!unit.area_part.IsNull()) inputs.emplace_back(FeatureSet::Of(unit.area_part));
  return inputs;
}

struct UnitOutcome {
  bool failed = false;
  int imported_tiles = 0;
};

class ImportJobLoop final : public JobLoop {
 public:
  ImportJobLoop(ImportRun& run, ProgressLines& progress, ITrackCancel* cancel)
      : JobLoop({run.service.Server(), run.workers, progress, run.messages, cancel},
                {.worker_tool = "ImportCacheWorker",
                 .poll_interval = kPollInterval,
                 .thread_count = run.request.thread_count,
                 .concurrency = run.concurrency}),
        run_(run),
        cutter_({.scheme = run.cache.tiling,
                 .levels = run.levels,
                 .block_size = run.cache.storage.BundleSize(),
                 .extent = run.extent,
                 .area = run.area,
                 .far_edge = UnitCutter::FarEdge::kTouching}) {}

 private:
  HRESULT Next(JobRecord& job) override;
  HRESULT BeforeSubmit(const JobRecord& job) override;
  HRESULT OnEnded(const JobRecord& job, JobStatus status) override;
  HRESULT OnCancel() override;

  HRESULT Evaluate(const JobRecord& job, JobStatus status, UnitOutcome& outcome) const;
  HRESULT RecordOutcome(const JobRecord& job, const UnitOutcome& outcome);
  HRESULT Write(const JobLevelUpdate& update);
  HRESULT Write(const CacheLevelUpdate& update);

  ImportRun& run_;
  UnitCutter cutter_;
  LevelTally tally_;
  ZandrelHelper::StatusUploadSchedule uploads_;
};

HRESULT ImportJobLoop::Next(JobRecord& job) {
  if (const HRESULT hr = cutter_.Next(job.unit); hr != S_OK) return hr;
  job.inputs = WorkerInputs(run_, job.unit);
  const Geometry shape = run_.area.IsNull() ? PolygonOf(job.unit.extent) : job.unit.area_part;
  return InsertSubmittedTask(run_.status_tables, run_.job_id, job.unit, shape);
}

HRESULT ImportJobLoop::BeforeSubmit(const JobRecord& job) {
  if (!tally_.CountSubmitted(job.unit.level)) return S_OK;
  return Write(CacheLevelUpdate{.scale = job.unit.scale, .size = CacheLevelUpdate::kNoSize, .in_progress = true});
}

HRESULT ImportJobLoop::OnEnded(const JobRecord& job, JobStatus status) {
  const bool was_cancelled = status == JobStatus::kCancelling || status == JobStatus::kCancelled;
  if (was_cancelled && CurrentPhase() == Phase::kCancelled) {
    tally_.CountEnded(job.unit.level, /*failed=*/false);
    return S_OK;
  }
  UnitOutcome outcome;
  RETURN_IF_FAILED(Evaluate(job, status, outcome));
  if (outcome.failed) ReportFailedJob(kImportLines, job.unit, run_.workers, job.job_id, run_.messages);
  tally_.CountEnded(job.unit.level, outcome.failed);
  return run_.status_tables.IsOpen() ? RecordOutcome(job, outcome) : S_OK;
}

// A job that somebody else has cancelled or deleted has no result, and so counts as failed.
HRESULT ImportJobLoop::Evaluate(const JobRecord& job, JobStatus status, UnitOutcome& outcome) const {
  std::vector<GPData> results;
  outcome.failed = HasFailed(status) || FAILED(ZandrelHelper::GetJobResultWithRetry(run_.workers, job.job_id, results));
  ClearErrorInfo();
  if (outcome.failed) return S_OK;

  const int* tiles = results.empty() ? nullptr : std::get_if<int>(&results.front());
  if (!tiles) return Fail(E_FAIL, "The job {} does not tell how many tiles it imported.", job.job_id);
  outcome.imported_tiles = *tiles;
  return S_OK;
}

HRESULT ImportJobLoop::RecordOutcome(const JobRecord& job, const UnitOutcome& outcome) {
  const CacheUnit& unit = job.unit;
  const CacheUtils::TaskRecord task{
      .scale = unit.scale,
      .tiles = outcome.imported_tiles,
      .status = outcome.failed ? CacheUtils::TaskStatus::kFailed : CacheUtils::TaskStatus::kSucceeded,
      .error = outcome.failed && CurrentPhase() != Phase::kCancelled ? kUnitError : "",
      .job_id = run_.job_id,
      .task_id = unit.name};
  RETURN_IF_FAILED(RetryStatusWrite([&] { return run_.status_tables.UpdateTaskStatus(task); }));

  double level_size = 0;
  RETURN_IF_FAILED(
      ZandrelHelper::GetLevelFolderSize(run_.service.CacheFolder(), {}, unit.scale, run_.cache.tiling, level_size));
  RETURN_IF_FAILED(Write(JobLevelUpdate{.job_id = run_.job_id,
                                        .scale = unit.scale,
                                        .tiles = outcome.imported_tiles,
                                        .status = tally_.Status(unit.level),
                                        .percent = static_cast<int>(setting_.progress.Percent()),
                                        .failed_tasks = outcome.failed ? 1 : 0,
                                        .succeeded_tasks = outcome.failed ? 0 : 1}));
  return Write(CacheLevelUpdate{.scale = unit.scale,
                                .tiles = ReadTileChange(run_.workers, job.job_id),
                                .status = task.status,
                                .size = level_size,
                                .in_progress = tally_.IsInProgress(unit.level),
                                .size_is_total = true});
}

HRESULT ImportJobLoop::OnCancel() {
  RETURN_IF_FAILED(CancelJobs());
  Sleep(kPollInterval);
  RETURN_IF_FAILED(PollJobs());
  for (const LODInfo& level : run_.levels) {
    RETURN_IF_FAILED(Write(JobLevelUpdate{
        .job_id = run_.job_id, .scale = level.scale, .status = CacheUtils::LevelStatus::kCanceled, .is_final = true}));
    RETURN_IF_FAILED(Write(CacheLevelUpdate{.scale = level.scale, .size = CacheLevelUpdate::kNoSize}));
  }
  return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
}

HRESULT ImportJobLoop::Write(const JobLevelUpdate& update) {
  return RetryStatusWrite([&] { return run_.status_tables.UpdateJobStatus(update); });
}

HRESULT ImportJobLoop::Write(const CacheLevelUpdate& update) {
  if (!run_.status_tables.IsOpen()) return S_OK;
  RETURN_IF_FAILED(RetryStatusWrite([&] { return run_.status_tables.UpdateCacheStatus(update); }));
  ZandrelHelper::UploadStatusGeodatabaseIfDue(run_.status_tables, run_.service.Cloud(), uploads_, kImportLog);
  return S_OK;
}

}  // namespace

HRESULT RunImportJobs(ImportRun& run, ITrackCancel* cancel) {
  ProgressLines progress(run.messages, run.estimated_tiles);
  return ImportJobLoop(run, progress, cancel).Run();
}

}  // namespace zandrel
