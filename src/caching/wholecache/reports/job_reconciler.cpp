/*
 * Settles jobs that the status tables still show as "PROCESSING" by asking the server about the
 * server job behind each. The constructor collects the services to ask, and Reconcile corrects the
 * caller's record. Only a cancellation is also written to the tables, one scale at a time.
 */
#include "caching/wholecache/reports/job_reconciler.h"

#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/run_records.h"
#include "module/hosting/cache_job_support.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {

namespace LevelStatus = CacheUtils::LevelStatus;

JobReconciler::JobReconciler(const ServiceCache& cache, const TileCacheInfo& scheme, CacheUtils::StatusTables& tables,
                             const ServerLogger& log, IGPMessages& messages)
    : scheme_(scheme), tables_(tables), log_(log), messages_(messages) {
  // Either service may be out of reach. It is then left out of the list, and construction goes on
  // without an error.
  const PreservedErrorInfo preserved;
  GPServer controllers;
  if (SUCCEEDED(ZandrelHelper::GetCachingControllersGPServer(cache.Server(), controllers))) {
    services_.push_back(controllers);
  }
  GPServer tools;
  if (SUCCEEDED(cache.OpenWorkerService(tools))) services_.push_back(tools);
}

HRESULT JobReconciler::Reconcile(std::string_view job_id, JsonObject& record) {
  const std::optional<std::string> status = record["jobStatus"].AsString();
  const std::optional<std::string> server_job_id = record["cancelJobID"].AsString();
  // Both fields are required before the status is looked at, so even a finished job fails here
  // when its record lacks one.
  if (!status || !server_job_id) return Fail(E_FAIL, "The record of the job '{}' is incomplete.", job_id);
  if (!EqualsNoCase(*status, LevelStatus::kProcessing)) return S_FALSE;

  const std::optional<JobStatus> state = AskServer(*server_job_id);
  if (state == JobStatus::kCancelling) {
    record.Set("jobStatus", LevelStatus::kCanceled);
    return RecordCancellation(job_id);
  }
  // An empty state, from a job that no service knows or from an empty list of services, equals
  // neither value and so ends as "FAILED".
  record.Set("jobStatus", state == JobStatus::kExecuting ? LevelStatus::kProcessing : LevelStatus::kFailed);
  return S_OK;
}

std::optional<JobStatus> JobReconciler::AskServer(std::string_view server_job_id) const {
  const PreservedErrorInfo preserved;
  for (const GPServer& service : services_) {
    if (JobStatus state{}; SUCCEEDED(service.GetJobStatus(server_job_id, state))) return state;
  }
  return std::nullopt;
}

HRESULT JobReconciler::RecordCancellation(std::string_view job_id) {
  CacheUtils::JobStatusDefinition definition;
  RETURN_IF_FAILED(tables_.GetJobDefinition(job_id, definition));
  const std::vector<double> job_scales = ParseScaleList(definition.levels);

  // The scheme's scales are walked, not the job's, so a scale that the job names and the scheme
  // lacks is passed over.
  for (const double scale : scheme_.Scales()) {
    if (ZandrelHelper::FindScaleIndex(job_scales, scale) < 0) continue;
    HRESULT hr = tables_.UpdateJobStatus(
        {.job_id = std::string(job_id), .scale = scale, .status = LevelStatus::kCanceled, .is_final = true});
    // The cache's own entry is cleared only after the job's entry has been written. A failure ends
    // the loop, and scales that were handled before it are not reset here.
    if (SUCCEEDED(hr)) hr = tables_.UpdateCacheStatus({.scale = scale, .in_progress = false});
    if (FAILED(CheckLevelStatusWrite(hr, scale, log_, messages_))) return E_FAIL;
  }
  return S_OK;
}

}  // namespace zandrel
