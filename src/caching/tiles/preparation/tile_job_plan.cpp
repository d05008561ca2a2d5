#include "caching/tiles/preparation/tile_job_plan.h"

#include <algorithm>

#include "caching/jobs/master/job_errors.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/run_area.h"
#include "caching/jobs/master/run_records.h"
#include "module/hosting/cache_job_support.h"
#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLevelLog{"GPServerCachingManageMapCacheTiles::CollectInputLODsLevelsAndInputScalesCount",
                                 kMasterCodes};

HRESULT DefineNewRun(TileJobContext& context) {
  if (context.status_tables.IsOpen()) RETURN_IF_FAILED(GetRunningJobId(context.job_id));
  const TileJobRequest& request = context.request;
  if (request.levels.empty() || !request.thread_count) {
    return Fail(E_FAIL, "The scales and the number of instances are required.");
  }
  context.definition = {.description = DefinitionMessage(context.messages),
                        .thread_count = *request.thread_count,
                        .levels = request.levels,
                        .update_mode = request.update_mode};
  return S_OK;
}

Message RefusalOf(JobControlMode mode) {
  if (mode == JobControlMode::kFix) return Message::kCannotFixJob;
  return mode == JobControlMode::kComplete ? Message::kCannotCompleteJob : Message::kCannotResumeJob;
}

HRESULT TakeOverEarlierRun(TileJobContext& context) {
  CacheUtils::StatusTables& tables = context.status_tables;
  if (!tables.IsOpen()) return context.FailWith(Message::kJobNeedsStatusTables);

  std::string current_job_id;
  RETURN_IF_FAILED(GetRunningJobId(current_job_id));
  context.job_id = context.request.earlier_job_id;
  const HRESULT hr = tables.UpdateCancelJobID(context.job_id, current_job_id);
  if (hr == CacheUtils::E_JOBNOTFOUND) return context.FailWith(RefusalOf(*context.request.job_control));
  if (FAILED(hr)) return context.FailWith(Message::kCannotTakeOverJob);
  // By this message the server learns that the earlier job's run ends with this one.
  context.messages.AddMessage(Message::kTakesUpJob, context.job_id);

  if (FAILED(tables.GetJobDefinition(context.job_id, context.definition))) {
    return context.FailWith(Message::kCannotReadJobDefinition);
  }
  return S_OK;
}

void CollectInputLODsLevelsAndInputScalesCount(TileJobContext& context) {
  for (const double scale : ParseScaleList(context.definition.levels)) {
    const LODInfo* level = context.cache.tiling.FindScale(scale);
    if (!level) {
      LogAndAddError(kLevelLog, context.messages, Message::kScaleHasNoLevel, scale);
      continue;
    }
    // Two jobs must never work on one bundle, so a scale that is named twice counts once.
    if (std::ranges::find(context.levels, *level) != context.levels.end()) continue;
    if (!context.IsDeletion() || context.service.HasLevelFolder(level->level)) context.levels.push_back(*level);
  }
}

HRESULT ResetEarlierLevels(TileJobContext& context) {
  for (const LODInfo& level : context.levels) {
    const HRESULT hr =
        context.status_tables.UpdateJobStatus({.job_id = context.job_id, .scale = level.scale, .is_final = true});
    if (FAILED(CheckLevelStatusWrite(hr, level.scale, kMasterLog, context.messages))) return E_FAIL;
  }
  return S_OK;
}

HRESULT ReadEarlierArea(TileJobContext& context) {
  context.run_extent = context.cache.extent;
  Geometry recorded;
  if (FAILED(context.status_tables.GetJobGeometry(context.job_id, recorded))) {
    kMasterLog.Error("Failed to retrieve job details");
    return context.FailWith(Message::kCannotReadJobDefinition);
  }
  const HRESULT hr = ZandrelHelper::ProjectGeometryToSpatialReference(recorded, context.cache.tiling.spatial_reference,
                                                                      context.area_of_interest, &context.messages);
  return FAILED(hr) ? E_FAIL : S_OK;
}

HRESULT ReadAreaOfInterest(TileJobContext& context) {
  if (FAILED(UniteAreaOfInterest(context.request.area_of_interest, context.cache.tiling.spatial_reference,
                                 context.messages, context.area_of_interest))) {
    return E_FAIL;
  }
  return context.area_of_interest.IsEmpty() ? Fail(E_INVALIDARG, "The area of interest is empty.") : S_OK;
}

HRESULT ReadRequestedArea(TileJobContext& context) {
  const TileJobRequest& request = context.request;
  const SpatialReference& reference = context.cache.tiling.spatial_reference;
  const Envelope& full_extent = context.cache.extent;

  Envelope requested = full_extent;
  if (request.update_extent) RETURN_IF_FAILED(Project(*request.update_extent, reference, requested));
  context.run_extent = context.IsMapService() ? requested.Intersection(full_extent) : requested;

  if (!request.area_of_interest.features.empty()) {
    RETURN_IF_FAILED(ReadAreaOfInterest(context));
    if (context.run_extent.IsEmpty()) context.run_extent = full_extent;
  } else {
    context.run_extent = context.run_extent.Intersection(reference.Domain());
    if (!(context.run_extent.Width() > 0 && context.run_extent.Height() > 0)) {
      return Fail(E_INVALIDARG, "The update extent covers no part of the cache.");
    }
    context.use_level_folder_delete = context.IsDeletion() && requested.Contains(full_extent);
  }

  // The cache of an image service grows with what is asked of it.
  if (request.update_extent && !context.IsMapService()) {
    IgnoreFailure(CacheUtils::AppendExtentToCDI(context.service.CacheFolder() / CacheUtils::kExtentFile, requested));
  }
  return S_OK;
}

}  // namespace

HRESULT PrepareTileJob(TileJobContext& context) {
  context.status_tables = CacheUtils::StatusTables(context.service.CacheFolder());
  if (FAILED(context.status_tables.InitializeStatusTables(/*create=*/false))) ClearErrorInfo();

  const bool is_new_run = !context.request.job_control;
  RETURN_IF_FAILED(is_new_run ? DefineNewRun(context) : TakeOverEarlierRun(context));

  CollectInputLODsLevelsAndInputScalesCount(context);
  if (context.levels.empty()) return S_OK;

  if (is_new_run) return ReadRequestedArea(context);
  RETURN_IF_FAILED(ResetEarlierLevels(context));
  return ReadEarlierArea(context);
}

}  // namespace zandrel
