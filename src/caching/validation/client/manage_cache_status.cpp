/*
 * Declares and checks the parameters of the cache status tool, and runs it as a job on the
 * service's server. Validate switches the report parameters by the mode, checks service and mode,
 * and then checks the values that were filled in. Run connects anew, submits the converted values,
 * follows the job and, if the mode leaves a report, downloads it into the local folder.
 */
#include "caching/validation/client/manage_cache_status.h"

#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/job_area.h"
#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/client/server_directory.h"
#include "caching/jobs/master/parameters.h"
#include "caching/validation/client/parameter_indices.h"
#include "caching/validation/client/status_validation.h"

namespace zandrel {
namespace {

using namespace StatusManagement;

// Converts the tool's values into the job's arguments, in a fixed order: service, scales,
// instances, mode, extent and, if given, the area. An unset instance count goes as 0.
HRESULT MakeJobInputs(IArray& values, const InputService& service, const SpatialReference& reference,
                      IGPMessages& messages, std::vector<GPData>& inputs) {
  Envelope extent;
  FeatureSet area;
  RETURN_IF_FAILED(ProjectJobExtent(GetExtentValue(values, kExtent), reference, messages, extent));
  RETURN_IF_FAILED(UniteAreaOfInterest(GetFeatureSet(values, kArea), messages, area));

  inputs = {service.Reference(), ScalesText(GetDoubleList(values, kScales)),
            GetLongValue(values, kInstances).value_or(0), GetTextValue(values, kMode), extent};
  // Goes last, so that leaving out an empty area does not move the other arguments.
  if (!area.features.empty()) inputs.emplace_back(std::move(area));
  return S_OK;
}

HRESULT DownloadReport(const ServerConnection& server, const std::vector<GPData>& results, const FileSystemPath& folder,
                       IGPMessages& messages) {
  // The job's first result is the report's address; no result and an empty one end in the same
  // error.
  const std::string url = results.empty() ? "" : ToText(results.front());
  if (url.empty()) return Fail(E_FAIL, "The job does not tell where its report is.");
  // Validate accepts a folder that does not exist yet, so it is created here before the download.
  if (!folder.IsDirectory() && FAILED(folder.CreateDirectory())) {
    messages.AddError(Message::kCannotCreateReportFolder);
    return E_FAIL;
  }
  return DownloadServerDirectory(server.Rest(), url, folder);
}

HRESULT ManageStatus(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  InputService service;
  RemoteService running;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(OpenInputService(service, messages, running));
  // Needed again before a job is opened, since validation makes this check only when the service
  // is marked as altered.
  RETURN_IF_FAILED(RequireCache(running, messages));

  CacheJob job;
  std::vector<GPData> inputs;
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kControllersOrTools, messages));
  RETURN_IF_FAILED(MakeJobInputs(values, service, running.GetSpatialReference(), messages, inputs));
  RETURN_IF_FAILED(job.Submit("ManageMapCacheStatus", "Manage Map Cache Status", inputs));
  job.Announce(messages);
  RETURN_IF_FAILED(
      job.Follow({.shows_remaining_time = false, .needs_messages = HasValue(values, kArea)}, cancel, messages));

  std::vector<GPData> results;
  // Has to wait until the job has been followed. The results are fetched in each mode, so a
  // failure here also fails a rebuild or a delete.
  RETURN_IF_FAILED(job.Service().GetJobResult(job.Id(), results));
  if (!WantsReport(values)) return S_OK;
  return DownloadReport(service.server, results, GetTextValue(values, kReportFolder), messages);
}

ParameterDeclaration Disabled(ParameterDeclaration parameter) {
  parameter.enabled = false;
  return parameter;
}

}  // namespace

// The report parameters start disabled to match the default mode, which rebuilds the status and
// leaves no report; Validate switches them when the mode changes.
std::vector<ParameterDeclaration> GPValidateMapServerCacheTiles::Parameters() const {
  return {
      ClientParameter::Service(),
      {.at = kMode,
       .display_name = StringId::kManageMode,
       .value = "REBUILD_CACHE_STATUS",
       .domain = MakeValueListDomain("REBUILD_CACHE_STATUS, DELETE_CACHE_STATUS, REPORT_BUNDLE_STATUS"),
       .display_order = 2},
      Disabled(ClientParameter::ScaleChoices(kScales, StringId::kScales, kOptionalInput, 1)),
      ClientParameter::InstanceCount(kInstances, 3),
      {.at = kReportFolder,
       .display_name = StringId::kOutputFolder,
       .use = kOptionalInput,
       .type = GPDataType::kFolder,
       .enabled = false,
       .display_order = 4},
      Disabled(CachingParameter::AreaOfInterest(kArea, 6)),
      Disabled(ClientParameter::Extent(kExtent, StringId::kReportExtent, 7)),
      {.at = kOutputFolder, .display_name = StringId::kOutputFolder, .use = kDerivedOutput},
  };
}

HRESULT GPValidateMapServerCacheTiles::Validate(IArray& values, IGPEnvironmentManager& env,
                                                ComPtr<IGPMessages>& messages) {
  // First, because only a parameter that is switched on takes its value from the environment.
  EnableReportParameters(values);
  messages = InternalValidate(values, env);
  messages->ClearParameter(kReportFolder);  // It need not exist: the run makes it.

  InputService service;
  RemoteService running;
  HRESULT hr = ValidateInputService(values, *messages, service, running);
  // Works on the running service, so it is tried only when the step before did not fail.
  if (SUCCEEDED(hr)) hr = ValidateManageMode(values, *messages, running);
  if (FAILED(hr)) return EndValidation(hr, *messages);

  // ValidateInputService may have filled in scales, extent and instances, so the values are
  // checked again. This replaces the messages, and the report folder's has to be cleared a second
  // time.
  messages = ValidateFilledValues(values, env);
  messages->ClearParameter(kReportFolder);
  RETURN_IF_FAILED(CheckInstanceCount(values, kInstances, service.server, *messages));
  UpdateOutputAsInputValue(values, kReportFolder, kOutputFolder);
  return S_OK;
}

HRESULT GPValidateMapServerCacheTiles::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                           IGPMessages& messages) {
  return ManageStatus(values, cancel, messages);
}

}  // namespace zandrel
