/*
 * Runs a cache export as a server job: it keeps the tool's parameters consistent while they are
 * edited, then turns them into job inputs and follows the job. Validation, once a service is
 * given, and a run both open a TransferService from the values and pass it to the helpers that
 * need the running service or its connection. A run builds the inputs, submits them, publishes the
 * path of the result, relays the job's messages, and downloads the result only when the copy
 * switch is on.
 */
#include "caching/exportimport/client/export_map_server_cache.h"

#include "caching/exportimport/client/export_target.h"
#include "caching/exportimport/transfer/failed_units.h"
#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/client/server_directory.h"
#include "caching/jobs/master/parameters.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

using namespace ExportIndex;

// The two texts differ by a blank and are not interchangeable: kTask is the first argument of
// Submit, kTitle is what the relay for closing lines is built with.
constexpr std::string_view kTask = "ExportCache";
constexpr std::string_view kTitle = "Export Cache";

// The service is opened on every call because Validate goes on to use it. The estimate and the
// proposed format follow only while the service counts as altered, so other edits do not replace
// values with new defaults.
HRESULT ApplyServiceDefaults(IArray& values, IGPMessages& messages, TransferService& service) {
  RETURN_IF_FAILED(OpenTransferService(values, messages, service));
  if (!GetAltered(values, kService)) return S_OK;

  CacheInfo cache;
  RETURN_IF_FAILED(EstimateCacheFromService(values, kExportExtent, service, messages, cache));
  ProposeStorageFormat(values, cache);
  return S_OK;
}

// Hands the HRESULT back unchanged, so that a caller can return this call directly. It also serves
// as the tool's handler for a run that cannot start.
HRESULT ReportExecuteFailure(HRESULT hr, IGPMessages& messages) {
  if (FAILED(hr)) messages.AddError(Message::kExportToolFailed);
  return hr;
}

// A unit's line alone is a warning, because a cache need not be cooked everywhere. When tiles that exist could not be
// copied a reason follows, and that is an error although the job goes on.
void RelayJobFailureMessage(const JobMessage& message, IGPMessages& messages) {
  const std::string& text = message.description;
  if (text.starts_with("Failed to export cache")) {
    messages.AddWarning(text);
  } else if (text.starts_with(kExportLines.reason)) {
    messages.AddError(E_FAIL, text);
  } else {
    RelayJobErrorsButClosingLines(kTitle)(message, messages);
  }
}

// Fills the list in the order in which the task takes its inputs, so entries cannot be reordered
// here alone. A switch without a value counts as false, but a missing number of instances ends the
// run.
HRESULT MakeJobInputs(IArray& values, const TransferService& service, IGPMessages& messages,
                      std::vector<GPData>& inputs) {
  const std::optional<int> instances = GetLongValue(values, kInstances);
  if (!instances) return ReportExecuteFailure(Fail(E_FAIL, "The number of instances is required."), messages);
  Envelope extent;
  FeatureSet area;
  RETURN_IF_FAILED(ReadJobArea(values, kExportExtent, service, messages, extent, area));

  // The target is sent as an absolute path, because a relative one would have no meaning outside
  // this process's current folder.
  inputs = {service.Reference(),
            FileSystemPath(GetTextValue(values, kTarget)).Absolute().Text(),
            GetTextValue(values, kStorageFormat),
            GetBooleanValue(values, kCopyData).value_or(false),
            *instances,
            GetExportType(values) == ExportType::kTilePackage,
            extent,
            ScalesText(GetDoubleList(values, kScales)),
            GetBooleanValue(values, kOverwrite).value_or(false)};
  // The area comes last and only when it has features, so the job gets nine inputs without an area
  // and ten with one.
  if (!area.features.empty()) inputs.emplace_back(std::move(area));
  return S_OK;
}

// Takes the first job result as the address of the exported files. An empty list and an empty text
// both count as no address and fail before the target is looked at.
HRESULT DownloadResult(CacheJob& job, const ServerConnection& server, const FileSystemPath& target,
                       IGPMessages& messages) {
  std::vector<GPData> results;
  RETURN_IF_FAILED(job.Service().GetJobResult(job.Id(), results));
  const std::string url = results.empty() ? "" : ToText(results.front());
  if (url.empty()) return Fail(E_FAIL, "The server does not tell where the exported cache is.");
  // The folder has to exist on this machine, where the files are written. It is not created here.
  if (!target.Exists()) {
    messages.AddError(Message::kDownloadFolderMissing);
    return E_FAIL;
  }
  return DownloadServerDirectory(server.Rest(), url, target);
}

HRESULT ExportCache(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  TransferService service;
  RETURN_IF_FAILED(OpenTransferService(values, messages, service));
  if (!GetExportType(values)) return S_OK;

  CacheJob job;
  std::vector<GPData> inputs;
  // The inputs are built before the job is opened, so a value that is missing ends the run with
  // nothing submitted.
  RETURN_IF_FAILED(MakeJobInputs(values, service, messages, inputs));
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kControllersOrTools, messages));
  RETURN_IF_FAILED(job.Submit(kTask, HasValue(values, kArea) ? kTask : kTitle, inputs));
  job.Announce(messages);
  // Set before the job is followed, so that the path is known even when following it fails.
  SetValue(values, kOutPath, ExportedPath(values, service).Text());

  RETURN_IF_FAILED(job.Follow({.relay = RelayJobFailureMessage}, cancel, messages));
  if (!GetBooleanValue(values, kCopyData).value_or(false)) return S_OK;
  return DownloadResult(job, service.server, GetTextValue(values, kTarget), messages);
}

}  // namespace

// A run that cannot start is told by the tool's own message, as every failure of the export is.
GPExportMapServerCache::GPExportMapServerCache(IUnknown* outer)
    : Tool(outer, kClass,
           {.name = "ExportMapServerCache",
            .purpose = "Export a service's tiles to a folder or a tile package",
            .toolbox = kClientToolbox,
            .shape = {.start_failure = ReportExecuteFailure}}) {}

// The storage format domain given here is the widest one. Validate narrows it as soon as it knows
// the type of export and what the server can do.
std::vector<ParameterDeclaration> GPExportMapServerCache::Parameters() const {
  return {
      ClientParameter::Service(),
      {.at = kTarget, .display_name = StringId::kTargetCachePath, .type = GPDataType::kFolder, .display_order = 1},
      {.at = kExportType,
       .display_name = StringId::kExportCacheType,
       .value = "CACHE_DATASET",
       .domain = MakeValueListDomain("TILE_PACKAGE, CACHE_DATASET"),
       .display_order = 2},
      ClientParameter::Switch(kCopyData, StringId::kCopyDataFromServer, kRequiredInput, "COPY_DATA", "DO_NOT_COPY", 3),
      {.at = kStorageFormat,
       .display_name = StringId::kStorageFormatType,
       .value = "COMPACT",
       .domain = MakeValueListDomain("COMPACT_V2, COMPACT, EXPLODED"),
       .display_order = 4},
      ClientParameter::ScaleChoices(kScales, StringId::kScales, kRequiredInput, 5),
      ClientParameter::InstanceCount(kInstances, 7),
      CachingParameter::AreaOfInterest(kArea, 9),
      ClientParameter::Extent(kExportExtent, StringId::kExportExtent, 10),
      ClientParameter::Overwrite(),
      {.at = kOutPath, .display_name = StringId::kOutputCachePath, .use = kDerivedOutput},
  };
}

HRESULT GPExportMapServerCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (!HasValue(values, kService)) {
    // Without a service the server's abilities are unknown, so COMPACT_V2 is not offered. An
    // unknown type of export is treated as a cache dataset here, which keeps EXPLODED in the list.
    SetStorageFormatDomain(values, GetExportType(values).value_or(ExportType::kCacheDataset), false);
    return S_OK;
  }

  TransferService service;
  if (const HRESULT hr = ApplyServiceDefaults(values, *messages, service); FAILED(hr)) {
    // The scales would have come from the service.
    messages->ClearParameter(kScales);
    ResetScalesDomain(values);
    return hr;
  }
  // This fails for an unknown type of export. The target checks below depend on the type, so only
  // the standard validation is left to do.
  if (FAILED(ApplyExportCacheType(values, service.server))) {
    messages = ValidateFilledValues(values, env);
    return S_OK;
  }
  // Has to come after ApplyExportCacheType, which enables the storage format; this call may
  // disable it again.
  const bool format_was_overruled = MatchTargetCacheStorageFormat(values, service);

  // The steps above changed values and domains, so they are validated once more. The result
  // replaces the earlier message object, which is why the overruled format is remembered in a flag
  // and its warning added only now.
  messages = ValidateFilledValues(values, env);
  if (format_was_overruled) {
    messages->Add({GPMessageType::kWarning, 0, "The storage format of the cache in the target folder is used instead.",
                   kStorageFormat});
  }
  if (GetBooleanValue(values, kCopyData).value_or(false)) {
    SetWarningParameter(*messages, kCopyData, Message::kCopyFromServerIsSlow);
  }
  if (!service.running.IsCached()) messages->AddError(E_FAIL, FormatString(StringId::kServerObjectNotCached));
  // Needs the messages of the validation above, because it rewords an error that they already hold
  // on the target.
  RETURN_IF_FAILED(CheckExportTarget(values, service, *messages));
  return CheckInstanceCount(values, kInstances, service.server, *messages);
}

HRESULT GPExportMapServerCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                    IGPMessages& messages) {
  // Validate accepts a missing service, as the user may not have chosen one yet, but a run cannot
  // do without it.
  RETURN_IF_FAILED(RequireInputService(values, messages));
  return ExportCache(values, cancel, messages);
}

}  // namespace zandrel
