#include "caching/jobs/master/tile_job_tool.h"

#include "caching/jobs/master/job_errors.h"

namespace zandrel {
namespace {

// The client that follows a master's job reads a run that cannot start by the general message of a failed caching
// tool, and units that failed have left their errors in the messages without being a failure of the run itself.
constexpr RunShape kMasterShape{.start_failure = ReportCacheJobError, .ending = RunShape::Ending::kFailuresOnly};

}  // namespace

TileJobTool::TileJobTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
                         Role role, Echo echo, RunShape worker_shape)
    : Tool(outer, class_info,
           {.name = name,
            .purpose = purpose,
            .toolbox = kServerToolbox,
            .shape = role == Role::kMaster ? kMasterShape : worker_shape}),
      role_(role),
      echo_(echo) {}

HRESULT TileJobTool::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, echo_.input, echo_.output);
  return S_OK;
}

HRESULT TileJobTool::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) {
  if (role_ == Role::kMaster) IgnoreFailure(ValidateValues(values, env, messages));
  return Work(values, cancel, messages);
}

}  // namespace zandrel
