#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/tiles/status/status_tables.h"

// What the caching masters do with a cache's status tables, which they share with other processes.
namespace zandrel::ZandrelHelper {

// One attempt and up to fifteen retries, with half a second after each retry that fails.
HRESULT UpdateTaskStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::TaskRecord& task);
HRESULT UpdateJobStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::JobLevelUpdate& update);
HRESULT UpdateCacheStatusWithRetry(CacheUtils::StatusTables& tables, const CacheUtils::CacheLevelUpdate& update);

// For a master that gives up: records each of its scales as failed, then cancels its worker jobs. When the tables
// cannot be written it is E_FAIL, with an error in `messages`, and nothing is cancelled. Either pointer may be null.
HRESULT MarkJobFailedAndCancelJobs(CacheUtils::StatusTables* tables, const std::vector<double>& scales,
                                   std::string_view job_id, const GPServer* workers,
                                   const std::vector<std::string>& worker_job_ids, IGPMessages& messages);

// When a run began, and how often it has uploaded its status tables since.
struct StatusUploadSchedule {
  Stopwatch running;
  int uploads = 0;
};

// The tables of a cache in a cloud store are staged locally; this copies them to the store every fifteen minutes.
void UploadStatusGeodatabaseIfDue(CacheUtils::StatusTables& tables, CacheUtils::CloudStorageHelper& cloud,
                                  StatusUploadSchedule& schedule, const ServerLogger& log);

}  // namespace zandrel::ZandrelHelper
