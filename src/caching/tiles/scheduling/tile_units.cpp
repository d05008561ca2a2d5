/*
 * Cuts the levels of a run into units and hands out, one at a time, those that need a worker.
 * `ResetUnitCursor` has to come before the first `Next`, since the cutter does not exist until
 * then. `Next` draws units from the cutter until `Admit` lets one through, and then adds the
 * worker's inputs. `Admit` also inserts the task rows that are missing, and notes the units that
 * an earlier run closed without success, for `TakeEarlierFailure` to hand out once.
 */
#include "caching/tiles/scheduling/tile_units.h"

#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

namespace TaskStatus = CacheUtils::TaskStatus;

constexpr ServerLogger kLog{"ManageMapCacheTiles.Next", {.error = LogCode::kCacheJob}};

bool IsOpenTask(std::string_view status) {
  return EqualsNoCase(status, TaskStatus::kSubmitted) || EqualsNoCase(status, TaskStatus::kMissing);
}

// A cancelled task shows the difference: completing a run takes it up again, fixing or resuming
// does not. A missing task is taken up by completing and resuming, but not by fixing.
bool IsDoneAgain(JobControlMode mode, std::string_view status) {
  if (mode == JobControlMode::kComplete) return !EqualsNoCase(status, TaskStatus::kSucceeded);
  return mode == JobControlMode::kFix ? EqualsNoCase(status, TaskStatus::kFailed) : IsOpenTask(status);
}

}  // namespace

void TileUnits::ResetUnitCursor(std::vector<LODInfo> levels) {
  // Replaces an earlier cutter along with the units it had left; the noted failures of the earlier
  // run stay.
  cutter_.emplace(UnitCutter::Plan{.scheme = context_.cache.tiling,
                                   .levels = std::move(levels),
                                   .block_size = context_.cache.storage.BundleSize(),
                                   .extent = context_.run_extent,
                                   .area = context_.area_of_interest,
                                   .far_edge = UnitCutter::FarEdge::kTouching,
                                   .inset = true});
}

HRESULT TileUnits::Next(JobRecord& job) {
  const HRESULT hr = NextUnit(job.unit);
  if (hr == S_OK) job.inputs = WorkerInputs(job.unit);
  return hr;
}

HRESULT TileUnits::NextUnit(CacheUnit& unit) {
  while (true) {
    const HRESULT cut = cutter_->Next(unit);
    if (FAILED(cut)) kLog.Error("{}", DescribeFailure(cut));
    if (cut != S_OK) return cut;
    // Only S_FALSE goes round again. A task that cannot be read or inserted ends the loop, and the
    // failure reaches the caller of `Next`.
    if (const HRESULT admitted = Admit(unit); admitted != S_FALSE) return admitted;
  }
}

// S_FALSE for a unit that is passed over.
HRESULT TileUnits::Admit(const CacheUnit& unit) {
  const bool deletes_bundle = context_.IsDeletion() && context_.cache.storage.IsCompact();
  if (deletes_bundle && !context_.service.HasBundle(unit.level, unit.name)) return S_FALSE;

  if (const std::optional<JobControlMode> mode = context_.request.job_control) {
    std::string status;
    if (FAILED(context_.status_tables.GetTaskStatus(context_.job_id, unit.name, unit.scale, status))) {
      return context_.FailWith(Message::kCannotReadTaskStatus);
    }
    if (!IsDoneAgain(*mode, status)) return S_FALSE;
    // An open task has no outcome yet that could have been counted, so only a closed one is noted.
    if (!IsOpenTask(status)) earlier_failures_.emplace(unit.level, unit.name);
    // A task that has a row keeps it; a missing one goes on to the insert below, like the units of
    // a new run.
    if (!EqualsNoCase(status, TaskStatus::kMissing)) return S_OK;
  }

  const Geometry shape = unit.area_part.IsNull() ? PolygonOf(unit.extent) : unit.area_part;
  const HRESULT hr = InsertSubmittedTask(context_.status_tables, context_.job_id, unit, shape);
  if (FAILED(hr)) kLog.Error("Failed to insert task status.");
  return hr;
}

std::vector<GPData> TileUnits::WorkerInputs(const CacheUnit& unit) const {
  const ServiceCache& service = context_.service;
  const std::string& mode = context_.definition.update_mode;
  std::vector<GPData> inputs{
      context_.worker_service_json,
      context_.IsMapService() ? service.Service().DefaultMapName() : service.Name().FlatName(),
      unit.scale,
      service.IsCloudStore() ? service.CacheDirectory() : service.ServiceFolder().Text(),
      // The default is not in the worker's domain, so it can only be left to stand.
      mode == UpdateMode::kDefault ? GPData() : GPData(mode),
      context_.use_local_cache_dir,
      unit.extent,
  };
  // Goes last, as the eighth input, so that the first seven keep their places when the unit has no
  // area part.
  if (!unit.area_part.IsNull()) inputs.emplace_back(FeatureSet::Of(unit.area_part));
  return inputs;
}

}  // namespace zandrel
