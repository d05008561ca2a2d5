#include "caching/tiles/preparation/worker_setup.h"

#include <algorithm>
#include <cmath>

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/job_loop.h"
#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "caching/tiles/preparation/local_cache_dir.h"
#include "caching/tiles/worker_document.h"
#include "module/hosting/system_services.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

HRESULT OpenWorkerService(TileJobContext& context) {
  if (SUCCEEDED(context.service.OpenWorkerService(context.use_caching_tools, context.workers))) return S_OK;
  kMasterLog.Error("Could not connect to GPServer for cachingTools or cachingToolsEx");
  return context.FailWith(Message::kCachingServiceUnavailable);
}

void FinishWorkerDocument(TileJobContext& context) {
  if (context.service.IsTarrowind()) context.service_json.Set(WorkerDocument::kFullExtent, ToJson(context.run_extent));
  kMasterLog.Detail("Outgoing json document content: {}", context.service_json.ToString());
  context.worker_service_json = WorkerDocument::Encode(context.service_json);
}

HRESULT ReadRunAwayLimit(TileJobContext& context) {
  ServiceConfiguration controllers;
  const HRESULT hr =
      context.service.Admin().GetConfiguration(ZandrelHelper::kCachingControllers, ServiceType::kGPServer, controllers);
  if (FAILED(hr)) {
    LogAndAddError(kMasterLog, context.messages, Message::kCannotReadService, context.request.service);
    return hr;
  }
  if (controllers.Json().Has("properties")) {
    context.max_minutes_for_worker_job = std::abs(ParseDouble(controllers.Property("maxTimeForWorkerJob")).value_or(0));
  }
  return S_OK;
}

// Workers that do not share one disk with the cache must cook through a local folder.
HRESULT UseLocalCacheDirWhereNeeded(TileJobContext& context) {
  const ServiceCache& service = context.service;
  int machines = 0;
  if (!service.IsTarrowind() && FAILED(ZandrelHelper::GetCachingToolsMachineCount(service.Server(), machines))) {
    kMasterLog.Error("Failed to check the machine count.");
    return E_FAIL;
  }
  const bool is_needed = service.IsTarrowind() || machines > 1 || service.IsCloudStore();
  if (!is_needed || context.use_local_cache_dir) return S_OK;

  if (FAILED(ChangeUseLocalCacheDirFlag(service, context.messages))) {
    kMasterLog.Error("Failed in changing the useLocalCacheDir flag.");
    return E_FAIL;
  }
  context.use_local_cache_dir = true;
  return S_OK;
}

HRESULT DecideConcurrency(TileJobContext& context) {
  int maximum = 0;
  if (FAILED(ZandrelHelper::GetCachingToolsStatistics(context.service.Server(), maximum))) return E_FAIL;
  const int thread_count = context.definition.thread_count;
  context.concurrency = std::max(thread_count == kAllInstances ? maximum : thread_count, 1);
  context.thread_count_is_service_maximum = thread_count != kAllInstances && thread_count == maximum;
  return S_OK;
}

HRESULT EstimateRun(TileJobContext& context, std::vector<CacheUtils::JobLevelPlan>& plans) {
  const Geometry area =
      context.area_of_interest.IsNull() ? Geometry::FromEnvelope(context.run_extent) : context.area_of_interest;
  if (FAILED(EstimateLevels(context.cache.tiling, context.cache.extent, area, context.levels, plans))) {
    kMasterLog.Error("Failed to estimate job tiles");
    return context.FailWith(Message::kCannotEstimateTiles);
  }
  for (const CacheUtils::JobLevelPlan& plan : plans) context.estimated_tiles += plan.tiles;
  return S_OK;
}

HRESULT RecordNewRun(TileJobContext& context, const std::vector<CacheUtils::JobLevelPlan>& plans) {
  const Geometry area = context.area_of_interest.IsNull()
                            ? MakeJobPolygon(context.run_extent, context.cache.tiling.spatial_reference)
                            : context.area_of_interest;
  CacheUtils::StatusTables& tables = context.status_tables;
  const auto insert_job = [&] { return tables.InsertJob(context.job_id, context.definition.update_mode, plans, area); };
  const auto insert_details = [&] { return tables.InsertJobDetails(context.job_id, context.definition, area); };
  return FAILED(RetryStatusWrite(insert_job)) || FAILED(RetryStatusWrite(insert_details)) ? E_FAIL : S_OK;
}

}  // namespace

HRESULT PrepareWorkerJobs(TileJobContext& context) {
  RETURN_IF_FAILED(OpenWorkerService(context));
  FinishWorkerDocument(context);
  RETURN_IF_FAILED(ReadRunAwayLimit(context));
  RETURN_IF_FAILED(UseLocalCacheDirWhereNeeded(context));
  RETURN_IF_FAILED(DecideConcurrency(context));

  std::vector<CacheUtils::JobLevelPlan> plans;
  RETURN_IF_FAILED(EstimateRun(context, plans));
  return context.request.job_control ? S_OK : RecordNewRun(context, plans);
}

}  // namespace zandrel
