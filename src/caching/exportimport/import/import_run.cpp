#include "caching/exportimport/import/import_run.h"

#include <algorithm>

#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "module/cache/cached_service.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/scheme/estimates.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/working_folders.h"
#include "portal/archive/archive_reader.h"

namespace zandrel {
namespace {

constexpr ServerLogger kServiceLog{"GPImportCache::Execute"};
constexpr char kJobTitle[] = "Import Cache";

// The folder must be new, because it is deleted in the end.
HRESULT Unzip(const FileSystemPath& archive, const FileSystemPath& folder) {
  if (!archive.IsFile()) return Fail(E_UNEXPECTED, "ERROR: Unable to find the SD.");
  if (const HRESULT hr = folder.CreateDirectory(); FAILED(hr)) return Fail(E_FAIL, "{}", DescribeFailure(hr));

  CacheUtils::AutoDeleteFolder partly_extracted(folder);
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(reader.OpenArchive(archive));
  RETURN_IF_FAILED(reader.ExtractAll(folder));
  partly_extracted.Reset({});
  return S_OK;
}

HRESULT OpenSource(ImportRun& run) {
  const FileSystemPath& source = run.request.source;
  if (!source.Exists()) {
    run.messages.AddError(Message::kCacheFolderUnreachable);
    return E_FAIL;
  }
  run.source_is_unzipped = source.HasExtension(".zip");
  run.source_folder = run.source_is_unzipped ? source.WithExtension("") : source;
  return run.source_is_unzipped ? Unzip(source, run.source_folder) : S_OK;
}

HRESULT OpenServiceCache(ImportRun& run) {
  ServiceCache& service = run.service;
  RETURN_IF_FAILED(service.Resolve());
  RETURN_IF_FAILED(service.Service().GetCacheInfo(run.cache));
  if (service.Name().IsImageService()) {
    RETURN_IF_FAILED(
        CacheUtils::AppendExtentToCDI(service.CacheFolder() / CacheUtils::kExtentFile, service.Service().FullExtent()));
  }

  run.status_tables = CacheUtils::StatusTables(service.CacheFolder());
  IgnoreFailure(run.status_tables.InitializeStatusTables(/*create=*/false));
  return S_OK;
}

HRESULT ChooseArea(ImportRun& run) {
  const SpatialReference& reference = run.cache.tiling.spatial_reference;
  RETURN_IF_FAILED(Project(run.request.extent.value_or(run.service.Service().FullExtent()), reference, run.extent));
  if (run.request.area_of_interest.features.empty()) return S_OK;

  RETURN_IF_FAILED(UniteAreaOfInterest(run.request.area_of_interest, reference, run.messages, run.area));
  return run.area.IsEmpty() ? Fail(E_INVALIDARG, "The area of interest is empty.") : S_OK;
}

void ReportMissingLevels(const ImportRun& run) {
  for (const LODInfo& level : run.missing_levels) {
    run.messages.AddMessage(
        fmt::format("{} scale= {}", MessageText(Message::kImportUnitFailed), ValueToUSString(level.scale)));
  }
}

HRESULT ChooseLevels(ImportRun& run) {
  run.missing_levels = LevelsWithScales(run.cache.tiling, ParseScaleList(run.request.levels));
  run.levels = LevelsWithFolder(run.missing_levels, run.source_folder);
  for (const LODInfo& level : run.levels) std::erase(run.missing_levels, level);
  if (!run.levels.empty()) return S_OK;

  ReportMissingLevels(run);
  return Fail(E_FAIL, "None of the scales is a level of both the service and the cache to import.");
}

HRESULT OpenWorkers(ImportRun& run) {
  if (FAILED(run.service.OpenWorkerService(run.workers))) {
    run.messages.AddError(Message::kCachingServiceUnavailable);
    return E_FAIL;
  }
  return ResolveConcurrency(run.service.Server(), run.request.thread_count, run.concurrency);
}

HRESULT RecordRun(ImportRun& run) {
  const TileCacheInfo& scheme = run.cache.tiling;
  const Geometry area = run.area.IsNull() ? PolygonOf(run.extent) : run.area;
  RETURN_IF_FAILED(CacheUtils::EstimateJobTiles(scheme, run.extent, Geometry::FromEnvelope(area.Extent()),
                                                ScalesOf(run.levels), run.estimated_tiles));
  CacheUtils::StatusTables& tables = run.status_tables;
  if (!tables.IsOpen()) return S_OK;

  std::vector<CacheUtils::JobLevelPlan> plans;
  RETURN_IF_FAILED(GetRunningJobId(run.job_id));
  RETURN_IF_FAILED(EstimateLevels(scheme, run.service.Service().FullExtent(), area, run.levels, plans));
  RETURN_IF_FAILED(RetryStatusWrite([&] { return tables.InsertJob(run.job_id, kJobTitle, plans, area); }));

  const CacheUtils::JobStatusDefinition definition{.description = DefinitionMessage(run.messages),
                                                   .thread_count = run.request.thread_count,
                                                   .levels = run.request.levels,
                                                   .update_mode = kJobTitle};
  const auto insert_details = [&] { return tables.InsertJobDetails(run.job_id, definition, area); };
  if (!run.area.IsNull()) return RetryStatusWrite(insert_details);
  IgnoreFailure(insert_details());
  return S_OK;
}

void UploadStatusTables(ImportRun& run) {
  run.status_tables.DisconnectWorkspace();
  if (const HRESULT hr = run.service.UploadStagedFiles(kImportLog); FAILED(hr)) {
    run.messages.AddError(Message::kCloudStoreFailed, DescribeFailure(hr));
  }
}

void UpdateServiceLodRange(const ServiceCache& service, IGPMessages& messages) {
  int min_level = -1;
  int max_level = -1;
  IgnoreFailure(service.QueryLevelRange(min_level, max_level));
  if (min_level < 0 || max_level < 0) return;
  IgnoreFailure(ZandrelHelper::UpdateServiceMinMaxLOD(service.Admin(), service.Name().name, service.Name().type,
                                                      min_level, max_level, messages, service.IsTarrowind()));
}

}  // namespace

ImportRun::ImportRun(ImportRequest import_request, IGPMessages& run_messages)
    : request(std::move(import_request)),
      messages(run_messages),
      service(request.service, kServiceLog, messages,
              {.no_connection = Message::kCachingServiceUnavailable,
               .no_configuration = Message::kCannotReadService,
               .no_description = Message::kCannotOpenService}) {}

HRESULT PrepareImport(ImportRun& run) {
  RETURN_IF_FAILED(OpenSource(run));
  RETURN_IF_FAILED(OpenServiceCache(run));
  RETURN_IF_FAILED(ChooseArea(run));
  RETURN_IF_FAILED(ChooseLevels(run));
  RETURN_IF_FAILED(OpenWorkers(run));
  return RecordRun(run);
}

void CompleteImport(ImportRun& run) {
  ReportMissingLevels(run);
  if (run.source_is_unzipped) IgnoreFailure(run.source_folder.DeleteTree());
  if (run.service.IsCloudStore()) UploadStatusTables(run);
  UpdateServiceLodRange(run.service, run.messages);
}

}  // namespace zandrel
