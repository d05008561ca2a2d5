/*
 * Checks a request to manage a cache's status and carries it out by mode. `ManageStatus` reads the
 * parameters into a `StatusRun`, resolves the cache on disk, and then deletes the status tables,
 * rebuilds them or writes a report. A rebuild and the reports on bundle or tile status go through
 * `RunStatusWorkers`, while the reports on bundle size and time go to `ReportBundleFiles`. The
 * `StatusRun` carries the state between these steps, so each field must be set before the step
 * that reads it.
 */
#include "caching/validation/master/validate_tiles.h"

#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/parameters.h"
#include "caching/jobs/master/run_records.h"
#include "caching/validation/master/bundle_file_report.h"
#include "caching/validation/master/report_folder.h"
#include "caching/validation/master/status_job_loop.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {
namespace {

// Zero-based positions in `values`. `Parameters` declares them in the same order, so a change here
// must be made there too.
constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kLevels{1, "levels"};
constexpr ParameterPosition kThreadCount{2, "thread_count"};
constexpr ParameterPosition kMode{3, "validate_mode"};
constexpr ParameterPosition kExtent{4, "constraining_extent"};
constexpr ParameterPosition kAreaOfInterest{5, "area_of_interest"};
constexpr ParameterPosition kTempOutputPath{6, "temp_output_path"};
constexpr ParameterPosition kOutServiceUrl{7, "out_service_url"};

constexpr ServerLogger kLog("ManageCacheStatus.Execute");

// Keeps the mode both as text, which is recorded and passed on to the workers, and as the parsed
// value, which steers this run. Scales are required in every mode, although a rebuild goes through
// all levels of the tiling scheme.
HRESULT ReadRequest(IArray& values, StatusRun& run) {
  run.mode_text = GetTextValue(values, kMode);
  run.scales_text = GetTextValue(values, kLevels);
  const std::optional<ValidationMode> mode = ParseValidationMode(run.mode_text);
  const std::optional<int> thread_count = GetLongValue(values, kThreadCount);
  if (!HasValue(values, kServiceUrl) || run.scales_text.empty() || !thread_count || !mode) {
    return Fail(E_FAIL, "The service, the scales, the number of instances and a known mode are required.");
  }
  run.mode = *mode;
  run.thread_count = *thread_count;
  run.constraining_extent = GetExtentValue(values, kExtent);
  run.area_of_interest = GetFeatureSet(values, kAreaOfInterest);
  return S_OK;
}

// Must succeed before any mode is carried out, because deleting, rebuilding and reporting all rely
// on the resolved cache folder.
HRESULT ResolveCache(StatusRun& run) {
  RETURN_IF_FAILED(run.service.ResolveOnDisk());
  RETURN_IF_FAILED(run.service.RefuseCacheInStore());
  RETURN_IF_FAILED(run.service.Service().GetCacheInfo(run.cache));
  RETURN_IF_FAILED(GetRunningJobId(run.job_id));
  const std::optional<bool> use_local = ParseBoolean(run.service.Configuration().Property("useLocalCacheDir"));
  // There is no default: a value that does not parse as a boolean ends the run.
  if (!use_local) return Fail(E_FAIL, "The service '{}' has no property useLocalCacheDir.", run.service.Name().Text());
  run.use_local_cache_dir = *use_local;
  return S_OK;
}

// Those of `levels` that lie in the service's scale range and have a folder.
std::vector<LODInfo> CachedLevels(const StatusRun& run, std::vector<LODInfo> levels) {
  // The list is taken by value, so it can be filtered in place without changing the caller's.
  const ScaleRange range{run.service.Service().MinScale(), run.service.Service().MaxScale()};
  std::erase_if(levels, [&](const LODInfo& lod) { return !range.Contains(lod.scale); });
  return LevelsWithFolder(levels, run.service.CacheFolder());
}

// Adds a message for the user but returns the original error code.
HRESULT OpenCacheTables(CacheUtils::StatusTables& tables, bool create, IGPMessages& messages) {
  const HRESULT hr = tables.InitializeStatusTables(create);
  if (FAILED(hr)) messages.AddError(Message::kCannotOpenStatusTables);
  return hr;
}

// Opens the tables without asking for their creation, since they are about to be deleted.
HRESULT DeleteStatus(const StatusRun& run) {
  CacheUtils::StatusTables tables(run.service.CacheFolder());
  RETURN_IF_FAILED(OpenCacheTables(tables, /*create=*/false, run.messages));
  return tables.DeleteCacheStatus();
}

// The old tables go unopened, because damaged ones are the best reason for a rebuild.
HRESULT RebuildStatus(const StatusRun& run, ITrackCancel* cancel) {
  CacheUtils::StatusTables tables(run.service.CacheFolder());
  // The deletion has to come before the creation, or it would remove the new tables.
  RETURN_IF_FAILED(tables.DeleteCacheStatus());
  RETURN_IF_FAILED(OpenCacheTables(tables, /*create=*/true, run.messages));
  const std::vector<LODInfo> levels = CachedLevels(run, run.cache.tiling.lods);
  // With no cached level the rebuild still succeeds, and leaves the newly created tables without
  // any job having run.
  return levels.empty() ? S_OK : RunStatusWorkers(run, levels, tables, cancel);
}

HRESULT ReportByWorkers(const StatusRun& run, const std::vector<LODInfo>& levels, ITrackCancel* cancel) {
  // Returns before the report tables are set up, so a report without cached levels has none.
  if (levels.empty()) return S_OK;
  // These tables lie in the report folder, which keeps the report apart from the status tables in
  // the cache folder.
  CacheUtils::StatusTables tables(run.report_folder);
  RETURN_IF_FAILED(tables.InitializeStatusTables(run.cache.tiling, run.FullExtent()));
  return RunStatusWorkers(run, levels, tables, cancel);
}

HRESULT WriteReport(IArray& values, StatusRun& run, ITrackCancel* cancel) {
  ReportFolder folder;
  RETURN_IF_FAILED(PrepareReportFolder(run.service, GetTextValue(values, kTempOutputPath), folder));
  // Set before the report is written, so the output already holds the URL if a later step fails.
  SetValue(values, kOutServiceUrl, folder.url);
  // Both kinds of report take their folder from the run, so this must be set before either starts.
  run.report_folder = folder.path;

  const std::vector<LODInfo> levels = LevelsWithScales(run.cache.tiling, ParseScaleList(run.scales_text));
  // These two modes get the requested levels unfiltered. The others drop levels that lie outside
  // the service's scale range or have no folder.
  if (run.mode == ValidationMode::kBundleSize || run.mode == ValidationMode::kBundleTime) {
    return ReportBundleFiles(run, levels);
  }
  return ReportByWorkers(run, CachedLevels(run, levels), cancel);
}

HRESULT ManageStatus(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  ServiceCache service(GetTextValue(values, kServiceUrl), kLog, messages,
                       {.no_connection = Message::kCachingServiceUnavailable,
                        .no_configuration = Message::kCannotReadService,
                        .no_description = Message::kCannotOpenService});
  // `run` refers to `service`, which must therefore be declared first and outlive it.
  StatusRun run{service, messages};
  RETURN_IF_FAILED(ReadRequest(values, run));
  RETURN_IF_FAILED(ResolveCache(run));

  if (run.mode == ValidationMode::kDelete) return DeleteStatus(run);
  if (run.mode == ValidationMode::kRebuild) return RebuildStatus(run, cancel);
  return WriteReport(values, run, cancel);
}

}  // namespace

GPServerCachingValidateMapCacheTiles::GPServerCachingValidateMapCacheTiles(IUnknown* outer)
    : TileJobTool(outer, kClass, "ManageMapCacheStatus", "Rebuild, delete or report a cache's status, on the server",
                  Role::kMaster, {.input = kServiceUrl, .output = kOutServiceUrl}) {}

// The position and the display order are independent: the levels are at position 1 but have
// display order 4. The keywords in the mode's domain must be ones that `ParseValidationMode`
// knows, because `ReadRequest` refuses any other.
std::vector<ParameterDeclaration> GPServerCachingValidateMapCacheTiles::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 4},
      CachingParameter::ThreadCount(kThreadCount, kRequiredInput, 3),
      {.at = kMode,
       .display_name = StringId::kUpdateMode,
       .value = "REPORT_BUNDLE_STATUS",
       .domain = MakeValueListDomain("REBUILD_CACHE_STATUS, DELETE_CACHE_STATUS, REPORT_BUNDLE_STATUS, "
                                     "REPORT_BUNDLE_SIZE, REPORT_BUNDLE_TIME, REPORT_TILE_STATUS"),
       .display_order = 6},
      CachingParameter::Extent(kExtent, StringId::kUpdateExtent, 5),
      CachingParameter::AreaOfInterest(kAreaOfInterest, 7),
      {.at = kTempOutputPath,
       .display_name = StringId::kTemporaryOutputFolder,
       .use = kOptionalInput,
       .display_order = 8},
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPServerCachingValidateMapCacheTiles::Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  return ManageStatus(values, cancel, messages);
}

}  // namespace zandrel
