#pragma once

#include <optional>
#include <string>
#include <vector>

#include "caching/jobs/service/service_cache.h"
#include "caching/tiles/update_mode.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel {

// The master's lines go to the first log, under its own codes; the lines that all caching jobs have go to the second.
inline constexpr ServerLogger::Codes kMasterCodes{
    .error = LogCode{25502}, .warning = LogCode{25502}, .detail = LogCode{25500}};
inline constexpr ServerLogger kMasterLog{"GPServerCachingManageMapCacheTiles::Execute", kMasterCodes};
inline constexpr ServerLogger kCacheJobLog{"ManageMapCacheTiles.Execute", {.error = LogCode::kCacheJob}};

inline constexpr char kWorkerToolName[] = "ManageMapCacheTilesWorker";

// Which units of an earlier run are done again.
enum class JobControlMode {
  kComplete,  // All that have not succeeded.
  kFix,       // Those that failed.
  kResume,    // Those that never ended, or never began.
};

// The values of the tool's parameters. A run that takes up an earlier one uses only the service and that run's ID.
struct TileJobRequest {
  std::string service;
  std::string levels;
  std::optional<int> thread_count;
  std::string update_mode;
  std::optional<Envelope> update_extent;
  FeatureSet area_of_interest;
  std::string earlier_job_id;
  std::optional<JobControlMode> job_control;
};

// The state of one run, filled phase by phase.
struct TileJobContext {
  TileJobContext(TileJobRequest given, IGPMessages& run_messages)
      : request(std::move(given)),
        messages(run_messages),
        service(request.service, kMasterLog, messages,
                {.no_connection = Message::kCachingServiceUnavailable,
                 .no_configuration = Message::kCannotReadService,
                 .no_description = Message::kCannotReadService}) {}

  bool IsMapService() const { return !service.Name().IsImageService(); }
  bool IsDeletion() const { return EqualsNoCase(definition.update_mode, UpdateMode::kDeleteTiles); }

  // Adds a coded error to the run's messages.
  HRESULT FailWith(Message error) {
    messages.AddError(error);
    return E_FAIL;
  }

  const TileJobRequest request;
  IGPMessages& messages;

  // By `ResolveServiceContext`.
  ServiceCache service;
  JsonObject service_json;  // The administrative JSON, as it is being made ready for the workers.
  bool use_caching_tools = false;
  bool use_local_cache_dir = false;
  CacheInfo cache;

  // By `PrepareTileJob`.
  CacheUtils::StatusTables status_tables;  // A new run goes on without them when they cannot be opened.
  std::string job_id;                      // In the status tables: this job's, or that of the run it takes up.
  CacheUtils::JobStatusDefinition definition;
  std::vector<LODInfo> levels;  // In the order of the request.
  Envelope run_extent;
  Geometry area_of_interest;  // In the cache's spatial reference; null when the run covers all of its extent.
  bool use_level_folder_delete = false;

  // By `PrepareWorkerJobs`.
  GPServer workers;
  std::string worker_service_json;
  double max_minutes_for_worker_job = -1;  // 0 or less sets no limit.
  int concurrency = 1;
  bool thread_count_is_service_maximum = false;
  int64_t estimated_tiles = 0;
};

}  // namespace zandrel
