#pragma once

#include <vector>

#include "caching/jobs/service/service_cache.h"
#include "platform/tiles/status/status_tables.h"

namespace zandrel {

// A master that dies leaves its job "PROCESSING" in the status tables. This asks the server what became of it.
class JobReconciler {
 public:
  // Everything given must outlive this object.
  JobReconciler(const ServiceCache& cache, const TileCacheInfo& scheme, CacheUtils::StatusTables& tables,
                const ServerLogger& log, IGPMessages& messages);

  // `record` is a job as the tables report it. One that is "PROCESSING" keeps that "jobStatus" only while its server
  // job executes. It is "CANCELED" while that is being cancelled, which also goes into the tables, and otherwise
  // "FAILED". S_FALSE for a job of any other status, which stays as it is.
  HRESULT Reconcile(std::string_view job_id, JsonObject& record);

 private:
  std::optional<JobStatus> AskServer(std::string_view server_job_id) const;
  HRESULT RecordCancellation(std::string_view job_id);

  const TileCacheInfo& scheme_;
  CacheUtils::StatusTables& tables_;
  const ServerLogger& log_;
  IGPMessages& messages_;
  std::vector<GPServer> services_;  // Where a master may run, in the order in which they are asked.
};

}  // namespace zandrel
