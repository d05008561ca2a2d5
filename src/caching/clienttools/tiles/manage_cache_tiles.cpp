/*
 * Implements the tool that has a service's tiles made or deleted. Validation resolves the service,
 * fills in defaults for what the user left open, and then checks the filled values again. A run
 * resolves the service anew and takes one of two paths: a hosted tile service is handed to
 * RunHostedTileJobs, while for the others a single ManageMapCacheTiles job is submitted to the
 * caching services and, unless the user chose not to wait, followed to its end.
 */
#include "caching/clienttools/tiles/manage_cache_tiles.h"

#include "caching/clienttools/scheme/scale_list.h"
#include "caching/clienttools/tiles/hosted/hosted_jobs.h"
#include "caching/clienttools/tiles/hosted/hosted_service.h"
#include "caching/clienttools/tiles/parameter_indices.h"
#include "caching/clienttools/tiles/service_defaults.h"
#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/job_area.h"
#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/master/parameters.h"
#include "module/cache/tile_info.h"
#include "module/hosting/server_objects.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using namespace TileManagement;

// Goes both to the submission and to the relay that leaves out the job's closing lines, so the two
// work with the same title.
constexpr std::string_view kTitle = "Manage Map Cache Tiles";
// An area of interest can make a submission large.
constexpr Duration kRequestTimeout = std::chrono::seconds(600);

// Scales are on offer but none is proposed when every level holds all its tiles.
void ExplainMissingScales(IArray& values, IGPMessages& messages) {
  const GPParameterInfo& scales = GetParameter(values, kScales).Info();
  // Silent when there is a value, when the user has changed the scales, or when no choices were
  // offered, as before a service is named.
  if (HasValue(values, kScales) || GetAltered(values, kScales) || scales.domain.choices.empty()) return;
  std::vector<std::string> choices;
  choices.reserve(scales.domain.choices.size());
  for (const GPData& choice : scales.domain.choices) choices.push_back(ToText(choice));
  // With the choices 4000 and 2000 the added text ends in "The scales are 4000;2000."
  GPMessage error = CodedMessage(GPMessageType::kError, Message::kValueRequired, scales.name);
  error.text += " Every level is complete, so none is proposed. The scales are " + Join(choices, ";") + '.';
  SetBadParameter(messages, kScales, std::move(error));
}

// Uses `service.server` for a service that is not a portal's, so ConnectAsAdministrator has to
// come first.
HRESULT ReadScheme(const InputService& service, IGPMessages& messages, TileCacheInfo& scheme) {
  RemoteService running;
  RETURN_IF_FAILED(service.is_portal
                       ? OpenInputService(service, messages, running)
                       : ZandrelHelper::GetServerObject(service.server, service.name, service.type, running));
  return ZandrelHelper::ReadTileInfo(running.Description(), scheme);
}

// Checks and projects everything before it assigns `inputs`, so a failure leaves them as they
// were. The scales must be levels of the service's own scheme, and the extent is brought into that
// scheme's spatial reference.
HRESULT MakeJobInputs(IArray& values, const InputService& service, const TileCacheInfo& scheme, IGPMessages& messages,
                      std::vector<GPData>& inputs) {
  const std::vector<double> scales = GetDoubleList(values, kScales);
  Envelope extent;
  FeatureSet area;
  RETURN_IF_FAILED(ScaleList::RequireLevels(scales, scheme.Scales()));
  RETURN_IF_FAILED(ProjectJobExtent(GetExtentValue(values, kExtent), scheme.spatial_reference, messages, extent));
  RETURN_IF_FAILED(
      ProjectAreaOfInterest(GetFeatureSet(values, kArea), messages, area, Message::kCannotUpdateLevelStatus));

  // The job takes its inputs by position, so this order is fixed. No number of instances becomes
  // kEveryInstance.
  inputs = {service.Reference(),
            ScalesText(scales),
            GetLongValue(values, kInstances).value_or(kEveryInstance),
            GetTextValue(values, kUpdateMode),
            extent,
            /*earlier_job_id=*/""};
  // Has to stay last: without features the list ends after six inputs, and no other input moves.
  if (!area.features.empty()) inputs.emplace_back(std::move(area));
  return S_OK;
}

// Connects, reads the tiling scheme, opens the job, and only then builds the inputs, which need
// the scheme. Nothing is submitted if one of these steps fails.
HRESULT RunServerJob(IArray& values, InputService& service, ITrackCancel* cancel, IGPMessages& messages) {
  TileCacheInfo scheme;
  RETURN_IF_FAILED(ConnectAsAdministrator(service, messages));
  RETURN_IF_FAILED(ReadScheme(service, messages, scheme));

  CacheJob job;
  std::vector<GPData> inputs;
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kControllersOrTools, messages));
  // Must precede Submit, the request that carries the area.
  job.Service().SetTimeout(kRequestTimeout);
  RETURN_IF_FAILED(MakeJobInputs(values, service, scheme, messages, inputs));
  RETURN_IF_FAILED(job.Submit("ManageMapCacheTiles", kTitle, inputs));

  const bool has_area = HasValue(values, kArea);
  const bool waits = GetBooleanValue(values, kWait).value_or(true);
  // A job with an area is announced in each case. Without one, a portal's job gets no message
  // here; for others, waiting announces the job and not waiting gives the address at which to
  // check it.
  if (has_area || (waits && !service.is_portal)) {
    job.Announce(messages);
  } else if (!service.is_portal) {
    messages.AddMessage(fmt::format("Submitted job to server. Use {} to check status.", job.Url()));
  }
  // Set before the job is followed, so the address is in the output even when the job then fails
  // or is cancelled.
  SetValue(values, kJobUrl, job.Url());
  if (!waits) return S_OK;
  return job.Follow(
      {.relay = RelayJobErrorsButClosingLines(kTitle), .needs_messages = has_area, .aborts_with_job = true}, cancel,
      messages);
}

HRESULT ManageTiles(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  InputService service;
  RETURN_IF_FAILED(ZandrelHelper::ResolveService(GetValue(values, kService), messages, service));
  return IsHostedTileService(service) ? RunHostedTileJobs(values, service, cancel, messages)
                                      : RunServerJob(values, service, cancel, messages);
}

}  // namespace

// `at` is the position in the values, `display_order` the place on the form, and they differ:
// waiting is at position 6 but shown fifth, and the extent is at 5 but shown sixth.
std::vector<ParameterDeclaration> GPManageMapServerCacheTiles::Parameters() const {
  return {
      ClientParameter::Service(),
      ClientParameter::ScaleChoices(kScales, StringId::kScalesWithDiskSpace, kRequiredInput, 1),
      {.at = kUpdateMode,
       .display_name = StringId::kUpdateMode,
       .value = "RECREATE_ALL_TILES",
       .domain = MakeValueListDomain(kUpdateModes),
       .display_order = 2},
      ClientParameter::InstanceCount(kInstances, 3),
      CachingParameter::AreaOfInterest(kArea, 4, {"Cached"}),
      ClientParameter::Extent(kExtent, StringId::kUpdateExtent, 6),
      {.at = kWait,
       .display_name = StringId::kWaitForJobCompletion,
       .use = kOptionalInput,
       .type = GPDataType::kBoolean,
       .value = true,
       .domain = MakeBooleanDomain("WAIT", "DO_NOT_WAIT"),
       .display_order = 5},
      {.at = kPortalUrl,
       .display_name = StringId::kPortalUrl,
       .use = kOptionalInput,
       .enabled = false,
       .display_order = 7},
      ClientParameter::OutJobUrl(kJobUrl),
  };
}

HRESULT GPManageMapServerCacheTiles::Validate(IArray& values, IGPEnvironmentManager& env,
                                              ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  InputService service;
  // Changes `values`, which is why they are validated a second time below.
  if (const HRESULT hr = ApplyServiceDefaults(values, *messages, service); FAILED(hr)) {
    return EndValidation(hr, *messages, {kScales});
  }
  messages = ValidateFilledValues(values, env, {kScales});
  // Needs the scale choices that the defaults put in place, and writes to the messages of the
  // second validation, since these replace the first ones.
  ExplainMissingScales(values, *messages);
  return CheckInstanceCount(values, kInstances, service.server, *messages);
}

HRESULT GPManageMapServerCacheTiles::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                         IGPMessages& messages) {
  RETURN_IF_FAILED(RequireInputService(values, messages));
  return ManageTiles(values, cancel, messages);
}

}  // namespace zandrel
