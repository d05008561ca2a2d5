/*
 * Runs the master side of a tile job. `ReadRequest` turns the tool's parameter values into a
 * `TileJobRequest`, and the `TileJobContext` built from it carries the state through all later
 * steps. The service is resolved first, then the job is planned, and the plan decides between
 * removing whole level folders here and handing the work to worker jobs. Either way ends in the
 * common wrap-up, unless a step failed or there was no level to work on.
 */
#include "caching/tiles/manage_tiles.h"

#include "caching/jobs/master/parameters.h"
#include "caching/tiles/completion/level_deletion.h"
#include "caching/tiles/completion/wrap_up.h"
#include "caching/tiles/preparation/service_context.h"
#include "caching/tiles/preparation/tile_job_plan.h"
#include "caching/tiles/preparation/worker_setup.h"
#include "caching/tiles/scheduling/tile_job_loop.h"
#include "caching/tiles/update_mode.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// `ReadRequest` fetches values by these positions and `Parameters` declares them by the same ones,
// so both change together. The display order is set separately.
constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kLevels{1, "levels"};
constexpr ParameterPosition kThreadCount{2, "thread_count"};
constexpr ParameterPosition kUpdateMode{3, "update_mode"};
constexpr ParameterPosition kExtent{4, "constraining_extent"};
constexpr ParameterPosition kJobId{5, "jobid"};
constexpr ParameterPosition kAreaOfInterest{6, "area_of_interest"};
constexpr ParameterPosition kOutServiceUrl{7, "out_service_url"};

// Gives nothing for a mode that works on tiles directly, such as DELETE_TILES; the caller takes
// that as a new run and not as an error.
std::optional<JobControlMode> ParseJobControlMode(std::string_view update_mode) {
  if (EqualsNoCase(update_mode, UpdateMode::kCompleteJob)) return JobControlMode::kComplete;
  if (EqualsNoCase(update_mode, UpdateMode::kFixJob)) return JobControlMode::kFix;
  if (EqualsNoCase(update_mode, UpdateMode::kResumeJob)) return JobControlMode::kResume;
  return std::nullopt;
}

HRESULT ReadRequest(IArray& values, TileJobRequest& request) {
  request = {.service = GetTextValue(values, kServiceUrl),
             .levels = GetTextValue(values, kLevels),
             .thread_count = GetLongValue(values, kThreadCount),
             .update_mode = GetTextValue(values, kUpdateMode),
             .update_extent = GetExtentValue(values, kExtent),
             .area_of_interest = GetFeatureSet(values, kAreaOfInterest),
             .earlier_job_id = GetTextValue(values, kJobId)};
  if (request.service.empty() || request.update_mode.empty()) {
    return Fail(E_FAIL, "The service and the update mode are required.");
  }
  // Without a colon, `ServiceName::Parse` would take the whole text for the name and for the type,
  // so such a text is turned down before a context is built.
  if (!Contains(request.service, ":")) {
    return Fail(E_INVALIDARG, "The service must be given with its type, as in '{}:MapServer'.", request.service);
  }
  request.job_control = ParseJobControlMode(request.update_mode);
  // An earlier job's ID is demanded for the three job control modes alone. With any other mode it
  // may be empty.
  if (request.job_control && request.earlier_job_id.empty()) {
    return Fail(E_FAIL, "The update mode {} needs the ID of the job to take up.", request.update_mode);
  }
  return S_OK;
}

HRESULT ManageTiles(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  TileJobRequest request;
  RETURN_IF_FAILED(ReadRequest(values, request));

  TileJobContext context(std::move(request), messages);
  RETURN_IF_FAILED(ResolveServiceContext(context));
  RETURN_IF_FAILED(PrepareTileJob(context));
  // The plan may leave no level to process. That is a success, and it skips the wrap-up too, as no
  // tile has been touched.
  if (context.levels.empty()) return S_OK;

  if (context.use_level_folder_delete) {
    RETURN_IF_FAILED(PerformSimpleDelete(context));
  } else {
    RETURN_IF_FAILED(PrepareWorkerJobs(context));
    RETURN_IF_FAILED(RunWorkerJobs(context, cancel));
  }
  // Reached only when the deletion or the worker jobs returned no failure. The wrap-up has no
  // result of its own, so its troubles leave the job successful.
  CommonWrapUpTasks(context);
  return S_OK;
}

}  // namespace

GPServerCachingManageMapCacheTiles::GPServerCachingManageMapCacheTiles(IUnknown* outer)
    : TileJobTool(outer, kClass, "ManageMapCacheTiles", "Create or delete a service's tiles, on the server",
                  Role::kMaster, {.input = kServiceUrl, .output = kOutServiceUrl}) {}

// The first three update modes in the list are those that the worker tool accepts as well. The
// last three take up an earlier run, and need `jobid`, which is optional here because
// `ReadRequest` checks the two together.
std::vector<ParameterDeclaration> GPServerCachingManageMapCacheTiles::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 4},
      CachingParameter::ThreadCount(kThreadCount, kRequiredInput, 3),
      {.at = kUpdateMode,
       .display_name = StringId::kUpdateMode,
       .value = std::string(UpdateMode::kDefault),
       .domain = MakeValueListDomain(
           "RECREATE_EMPTY_TILES, RECREATE_ALL_TILES, DELETE_TILES, COMPLETE_JOB, FIX_JOB, RESUME_JOB"),
       .display_order = 6},
      CachingParameter::Extent(kExtent, StringId::kUpdateExtent, 5),
      {.at = kJobId, .display_name = StringId::kInputJobId, .use = kOptionalInput, .display_order = 6},
      CachingParameter::AreaOfInterest(kAreaOfInterest, 7),
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPServerCachingManageMapCacheTiles::Work(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  return ManageTiles(values, cancel, messages);
}

}  // namespace zandrel
