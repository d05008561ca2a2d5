/*
 * Gathers what a master writes to its status tables: the ID of its job, the text that describes
 * the run, the estimate for each level and the records of submitted units. Writing a unit goes
 * through `RetryStatusWrite`, which callers can also use for writes of their own. Failures come
 * back as an HRESULT, and no state is kept between calls.
 */
#include "caching/jobs/master/run_records.h"

#include "caching/jobs/master/job_errors.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/tiles/scheme/estimates.h"

namespace zandrel {
namespace {
constexpr int kWriteRetries = 15;
constexpr Duration kWriteRetryWait = std::chrono::seconds(3);
}  // namespace

HRESULT GetRunningJobId(std::string& job_id) {
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  if (!environment) return Fail(E_FAIL, "This tool runs only as a job of a server.");
  job_id = environment->job_id;
  return S_OK;
}

std::string DefinitionMessage(const IGPMessages& messages) {
  for (const GPMessage& message : messages.All()) {
    if (message.type == GPMessageType::kDefinition) return message.text;
  }
  return "";
}

HRESULT EstimateLevels(const TileCacheInfo& scheme, const Envelope& full_extent, const Geometry& area,
                       const std::vector<LODInfo>& levels, std::vector<CacheUtils::JobLevelPlan>& plans) {
  // Tiles are estimated against this rectangle, so an L-shaped area also counts the tiles in its
  // missing corner, while the tasks follow the true shape.
  const Geometry bounds = Geometry::FromEnvelope(area.Extent());
  plans.clear();
  for (const LODInfo& lod : levels) {
    CacheUtils::JobLevelPlan plan{.scale = lod.scale};
    // One scale is passed at a time, so that each plan holds the counts of its own level. A
    // failure leaves the plans of the earlier levels in `plans`.
    RETURN_IF_FAILED(CacheUtils::EstimateJobTiles(scheme, full_extent, bounds, {lod.scale}, plan.tiles));
    RETURN_IF_FAILED(CacheUtils::EstimateJobTasks(scheme, full_extent, area, {lod.scale}, plan.tasks));
    plans.push_back(plan);
  }
  return S_OK;
}

HRESULT RetryStatusWrite(const std::function<HRESULT()>& write) {
  HRESULT hr = write();
  // `write` may run 16 times, so it must bear being repeated after a failure. If no attempt
  // succeeds, the caller is held for 15 waits of 3 seconds, 45 seconds in all, besides the writes
  // themselves.
  for (int retry = 0; retry < kWriteRetries && FAILED(hr); ++retry) {
    hr = write();
    if (FAILED(hr)) Sleep(kWriteRetryWait);
  }
  return hr;
}

HRESULT InsertSubmittedTask(CacheUtils::StatusTables& tables, std::string_view job_id, const CacheUnit& unit,
                            const Geometry& shape) {
  const CacheUtils::TaskRecord task{.scale = unit.scale,
                                    .tiles = unit.tile_count,
                                    .shape = shape,
                                    .status = CacheUtils::TaskStatus::kSubmitted,
                                    .error = "None",
                                    .job_id = std::string(job_id),
                                    .task_id = unit.name};
  // Capturing by reference is enough, because all attempts are over before `task` goes out of
  // scope.
  return RetryStatusWrite([&] { return tables.InsertTaskStatus(task); });
}

HRESULT CheckLevelStatusWrite(HRESULT hr, double scale, const ServerLogger& log, IGPMessages& messages) {
  if (FAILED(hr)) LogAndAddError(log, messages, Message::kCannotUpdateLevelStatus, scale);
  return hr;
}

}  // namespace zandrel
