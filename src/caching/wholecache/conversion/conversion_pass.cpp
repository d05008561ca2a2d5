#include "caching/wholecache/conversion/conversion_pass.h"

#include "caching/jobs/master/job_errors.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr Duration kPollInterval = std::chrono::seconds(10);

// The blocks of an exploded cache have the size of the bundles that they become, whatever packet size it records.
UnitCutter::Plan PlanOf(const ConversionSource& source) {
  const CacheStorageInfo& storage = source.cache.storage;
  return {.scheme = source.cache.tiling,
          .levels = source.levels,
          .block_size = storage.BundleSize(),
          .extent = source.cache.extent,
          .source = storage.IsCompact() ? UnitCutter::Source::kAllBundleFiles : UnitCutter::Source::kGrid,
          .cache_folder = source.cache_folder};
}

std::string NameForWorker(StorageFormat format) {
  if (format == StorageFormat::kCompact) return "Compact";
  return format == StorageFormat::kCompactV2 ? "CompactV2" : "Exploded";
}

}  // namespace

ConversionPass::ConversionPass(const Setting& setting, int thread_count, int concurrency,
                               const ConversionSource& source, Task task)
    : JobLoop(setting, {.worker_tool = "ConvertCacheStorageFormatWorker",
                        .poll_interval = kPollInterval,
                        .thread_count = thread_count,
                        .concurrency = concurrency,
                        .repeats_submit_error = false}),
      source_(source),
      task_(task),
      cutter_(PlanOf(source)) {}

HRESULT ConversionPass::Next(JobRecord& job) {
  CacheUnit& unit = job.unit;
  if (const HRESULT hr = cutter_.Next(unit); hr != S_OK) return hr;
  unit.extent = unit.outline;  // Blocks are converted whole.

  const std::string folder = CacheUtils::GetLevelFolder(source_.cache_folder, unit.level).Text();
  const CacheInfo& cache = source_.cache;
  job.inputs = {folder,
                folder,
                unit.block.first_column,
                unit.block.first_row,
                unit.block.last_column,
                unit.block.last_row,
                cache.storage.BundleSize(),
                unit.level,
                NameForWorker(cache.storage.format),
                cache.image.format,
                unit.extent,
                task_ == Task::kRemoveOldFormat};
  return S_OK;
}

HRESULT ConversionPass::OnEnded(const JobRecord& job, JobStatus status) {
  if (status != JobStatus::kSucceeded) ++unfinished_units_;
  if (HasFailed(status)) ReportFailedUnit(job);
  return S_OK;
}

void ConversionPass::ReportFailedUnit(const JobRecord& job) {
  bool has_error = false;
  if (SUCCEEDED(JobHasErrorMessage(setting_.workers, job.job_id, has_error)) && has_error) {
    setting_.messages.AddMessage("Failed to convert cache extent: " + job.unit.ExtentText());
  }
}

}  // namespace zandrel
