#include "caching/exportimport/export/units/tile_transfer.h"

#include "caching/exportimport/export/export_log.h"
#include "caching/exportimport/export/units/export_units.h"
#include "caching/exportimport/transfer/failed_units.h"
#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/level_selection.h"
#include "platform/com/error_info.h"
#include "platform/tiles/scheme/estimates.h"

namespace zandrel {
namespace {

constexpr Duration kPollInterval = std::chrono::seconds(10);
constexpr double kPercentPastEstimate = 99;
constexpr ServerLogger kDownloadLog{"GPExportCache::DownloadBundle", kExportCodes};

class ExportJobLoop final : public JobLoop {
 public:
  ExportJobLoop(const Setting& setting, Rules rules, ExportUnits& units)
      : JobLoop(setting, std::move(rules)), units_(units) {}

 private:
  HRESULT Next(JobRecord& job) override {
    UnitOrder order;
    const HRESULT hr = units_.Next(job.unit, order);
    if (hr == S_OK) job.inputs = order.WorkerInputs();
    return hr;
  }

  HRESULT OnEnded(const JobRecord& job, JobStatus status) override {
    // A job that somebody else has cancelled leaves a gap too.
    if (status != JobStatus::kSucceeded) {
      ReportFailedJob(kExportLines, job.unit, setting_.workers, job.job_id, setting_.messages);
    }
    return S_OK;
  }

  bool OnRunning(const JobRecord&) override { return CurrentPhase() != Phase::kFinalWait; }

  ExportUnits& units_;
};

HRESULT RunWorkerJobs(const ExportPlan& plan, ExportUnits& units, ProgressLines& progress, ITrackCancel* cancel,
                      IGPMessages& messages) {
  const ServiceCache& service = plan.source.Service();
  JobLoop::Rules rules{
      .worker_tool = "ExportCacheWorker", .poll_interval = kPollInterval, .thread_count = plan.request.thread_count};
  RETURN_IF_FAILED(ResolveConcurrency(service.Server(), rules.thread_count, rules.concurrency));

  GPServer workers;
  const bool use_caching_tools = UsesCachingTools(service.Configuration().Provider(), service.IsTarrowind());
  if (FAILED(service.OpenWorkerService(use_caching_tools, workers))) {
    messages.AddError(Message::kCachingServiceUnavailable);
    return E_FAIL;
  }

  RETURN_IF_FAILED(ExportJobLoop({service.Server(), workers, progress, messages, cancel}, rules, units).Run());
  progress.ShowFinal();
  return S_OK;
}

HRESULT DownloadBundleFile(const ExportSource& source, std::string_view name, const FileSystemPath& file,
                           IGPMessages& messages) {
  const HRESULT hr = source.Download(name, file);
  if (FAILED(hr) && source.IsCloudStore()) {
    const std::string text = fmt::format("Unable to obtain the file {} from cloud store.", name);
    kDownloadLog.Error("{}", text);
    messages.AddError(Message::kCannotReadService, text);
  }
  return hr;
}

// S_FALSE when a web tile server has no such bundle, which only asking for it can show.
HRESULT CopyInProcess(const ExportSource& source, const UnitOrder& order, ITrackCancel* cancel, IGPMessages& messages) {
  if (!source.IsRemote()) return CopyUnit(order, order.source.cache_path, cancel, messages);

  StagedUnit staged(order.source);
  RETURN_IF_FAILED(staged.CopyConfiguration());
  const HRESULT hr = staged.DownloadBundle([&](std::string_view name, const FileSystemPath& file) {
    return DownloadBundleFile(source, name, file, messages);
  });
  if (hr == E_FILENOTFOUND && !source.IsCloudStore()) return S_FALSE;
  RETURN_IF_FAILED(hr);
  return CopyUnit(order, staged.LevelFolder(), cancel, messages);
}

HRESULT RunInProcess(const ExportPlan& plan, ExportUnits& units, ProgressLines& progress, ITrackCancel* cancel,
                     IGPMessages& messages) {
  while (true) {
    CacheUnit unit;
    UnitOrder order;
    if (const HRESULT hr = units.Next(unit, order); hr != S_OK) return FAILED(hr) ? hr : S_OK;

    const HRESULT copied = CopyInProcess(plan.source, order, cancel, messages);
    if (copied == S_FALSE) ReportMissingUnit(kExportLines, unit, messages);
    if (FAILED(copied)) ReportFailedUnit(kExportLines, unit, DescribeFailure(copied), messages);
    ClearErrorInfo();
    progress.AddFinishedTiles(unit.tile_count);
    progress.Show();
    if (IsCancelled(cancel)) return Fail(E_ABORT, "The run was cancelled.");
  }
}

}  // namespace

HRESULT TransferTiles(const ExportPlan& plan, const ExportTarget& target, ITrackCancel* cancel, IGPMessages& messages,
                      int64_t& finished_tiles) {
  const bool rest_mode = plan.request.options.rest_mode;
  int64_t total_tiles = 0;
  RETURN_IF_FAILED(CacheUtils::EstimateJobTiles(plan.source.Cache().tiling, plan.area.extent,
                                                rest_mode ? Geometry() : plan.area.polygon,
                                                ScalesOf(plan.choice.levels), total_tiles));

  ExportUnits units(plan, target, messages);
  ProgressLines progress(messages, total_tiles, {.percent_past_estimate = kPercentPastEstimate});
  const bool workers_can_read = plan.source.IsCloudStore() || !plan.source.IsWebTileServer();
  const auto run = rest_mode || !workers_can_read ? RunInProcess : RunWorkerJobs;
  RETURN_IF_FAILED(run(plan, units, progress, cancel, messages));
  finished_tiles = progress.FinishedTiles();
  return S_OK;
}

}  // namespace zandrel
