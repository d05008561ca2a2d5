#pragma once

#include <optional>

#include "caching/jobs/master/job_loop.h"
#include "caching/tiles/tile_job_context.h"

namespace zandrel {

// What became of a unit's job.
struct UnitOutcome {
  std::string status;  // One of `CacheUtils::TaskStatus`.
  std::string error;   // For the task's row.
  int64_t tiles = 0;   // Written or deleted.
  double new_size = 0;

  bool Succeeded() const { return status == CacheUtils::TaskStatus::kSucceeded; }
  bool Failed() const { return status == CacheUtils::TaskStatus::kFailed; }
};

// Reads the results of a job that has ended, or tells the user why there are none. Nothing for a job whose task is to
// stay open: one of an image service that stopped because the run was cancelled. Of a map service, a job that was
// cancelled or deleted has an outcome of that name.
std::optional<UnitOutcome> EvaluateJob(TileJobContext& context, const JobRecord& job, JobStatus status,
                                       JobLoop::Phase phase);

}  // namespace zandrel
