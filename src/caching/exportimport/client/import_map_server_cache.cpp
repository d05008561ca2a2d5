/*
 * Checks a source of tiles against the cache of a service on this machine, then has the server
 * import them in a job. Validation first settles which of the two source parameters is in use,
 * because later checks depend on it. A run opens the service and the source, narrows proposed
 * scales, finds the extents, checks the tiles, uploads them if needed, and only then submits the
 * job. A source that does not fit or is damaged thus ends the run before anything is uploaded or
 * submitted. ImportDestination carries what the service expects through all these steps.
 */
#include "caching/exportimport/client/import_map_server_cache.h"

#include "caching/exportimport/client/cache_upload.h"
#include "caching/exportimport/client/transfer_service.h"
#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/instance_count.h"
#include "caching/jobs/client/scale_choices.h"
#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/parameters.h"
#include "module/hosting/cache_job_support.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace TransferIndex;
constexpr ParameterPosition kSourceType{1, "source_cache_type"};
constexpr ParameterPosition kDataset{2, "source_cache_dataset"};
constexpr ParameterPosition kPackage{3, "source_tile_package"};
constexpr ParameterPosition kUpload{4, "upload_data_to_server"};
constexpr ParameterPosition kJobUrl{10, "out_job_url"};

constexpr std::string_view kTask = "ImportCache";
constexpr GUID kFileControl = "{F618CB52-29AE-49C8-BF32-9845F642276B}"_guid;

// Any other text, an empty one included, counts as a cache dataset.
bool IsPackage(IArray& values) { return EqualsNoCase(GetTextValue(values, kSourceType), "TILE_PACKAGE"); }

// A package is unpacked on this machine, so it always has to be uploaded.
void ApplySourceType(IArray& values) {
  // Acts only after a change of type. The flag is cleared at the end, so later validations leave
  // the parameters alone until the type changes again.
  if (!GetAltered(values, kSourceType)) return;
  const bool is_package = IsPackage(values);
  EnableParameter(values, kDataset, !is_package);
  EnableParameter(values, kPackage, is_package);
  // A package turns the switch on even against the user's choice. For a dataset it is turned off
  // only while the user has not set it; an altered switch keeps its value.
  if (is_package || !GetAltered(values, kUpload)) SetValue(values, kUpload, is_package);
  EnableParameter(values, kUpload, !is_package);
  PutAltered(values, kSourceType, false);
}

// A source that is missing is no fault of its name, but of where it is looked for.
void RewordSourceErrors(IGPMessages& messages) {
  for (const GPMessage& message : messages.All()) {
    if (message.code == static_cast<int>(Message::kDoesNotExist) && message.parameter) {
      SetBadParameter(messages, *message.parameter, Message::kCacheNotFoundLocally);
    }
  }
}

void ValidateSourceCacheDataset(IArray& values, IGPMessages& messages) {
  // For a package this returns before the flag is cleared, so a changed dataset is still checked
  // once the type goes back to a dataset.
  if (!GetAltered(values, kDataset) || IsPackage(values)) return;
  PutAltered(values, kDataset, false);
  const FileSystemPath folder = GetTextValue(values, kDataset);
  // Looks only for the configuration file. Whether its contents fit the service is found out in a
  // run, by OpenDataset.
  if (!(folder / CacheUtils::kConfigurationFile).Exists()) {
    SetWarningParameter(messages, kDataset, Message::kCacheNotFoundLocally);
  }
}

// Opens the service whether or not it was altered, because Validate needs its server for the check
// of the instances. The cache is only an output that the estimate asks for; nothing here reads it.
HRESULT ApplyServiceDefaults(IArray& values, IGPMessages& messages, TransferService& service) {
  RETURN_IF_FAILED(OpenTransferService(values, messages, service));
  CacheInfo cache;
  return GetAltered(values, kService) ? EstimateCacheFromService(values, kImportExtent, service, messages, cache)
                                      : S_OK;
}

// Fills the destination completely before it opens the source, because both ways of opening
// compare the source with it. The index of the parameter goes along, so that a difference is
// reported on the one that was used.
HRESULT OpenSource(IArray& values, const TransferService& service, IGPMessages& messages,
                   ImportDestination& destination, ImportSource& source) {
  const bool is_package = IsPackage(values);
  const ParameterPosition parameter = is_package ? kPackage : kDataset;
  const FileSystemPath path = GetTextValue(values, parameter);
  // Both source parameters are declared optional, since only one of them applies at a time. The
  // one that the type selects is therefore required here.
  if (path.IsEmpty()) {
    return Fail(E_FAIL, "The source cache type {} needs a value for {}.", GetTextValue(values, kSourceType),
                GetParameter(values, parameter).Info().name);
  }
  destination = {
      .map_name = service.running.DefaultMapName(),
      .scales = GetDoubleList(values, kScales),
      .accepts_root_json = ZandrelHelper::IsServerAtLeast(service.server, {}, ZandrelHelper::VersionOf::kServer),
      .source_index = parameter};
  RETURN_IF_FAILED(service.running.GetCacheInfo(destination.cache));
  return is_package ? source.OpenPackage(path, destination, messages) : source.OpenDataset(path, destination, messages);
}

// A level that the source lacks is an error only when the user has asked for it, or when it lacks them all.
void DropProposedScalesNotIn(const ImportSource& source, ImportDestination& destination) {
  // If the proposed scales belong to levels 0 to 3 and the source has folders for 1 and 2, the
  // scales of 1 and 2 remain. If it has none of them, the scales stay as they were and the tile
  // check has to deal with it.
  std::vector<LODInfo> levels = LevelsWithScales(destination.cache.tiling, destination.scales);
  std::erase_if(levels, [&](const LODInfo& lod) { return !source.LevelFolder(lod.level).IsDirectory(); });
  if (!levels.empty()) destination.scales = ScalesOf(levels);
}

// The extent of each feature of the area of interest; without one the import extent, or else all of the service.
HRESULT FindImportExtents(IArray& values, const TransferService& service, const Envelope& job_extent,
                          IGPMessages& messages, std::vector<Envelope>& extents) {
  for (const FeatureSet::Feature& feature : GetFeatureSet(values, kArea).features) {
    Geometry shape;
    // A feature may come in another spatial reference, while the extents are compared with the
    // tile grid of the service.
    RETURN_IF_FAILED(ZandrelHelper::ProjectGeometryToSpatialReference(
        feature.shape, service.running.GetSpatialReference(), shape, &messages));
    // Only the bounding box is kept, so the tiles in the notch of an L-shaped feature count as
    // well. Boxes that overlap do no harm, because a block is kept once however many of them it
    // touches.
    extents.push_back(shape.Extent());
  }
  // After success the list therefore has at least one extent. The tile check relies on that, since
  // it finds no blocks for an empty list.
  if (extents.empty()) extents.push_back(job_extent.IsEmpty() ? service.running.FullExtent() : job_extent);
  return S_OK;
}

// The order matters: the scales are narrowed before they serve the tile check, the upload and the
// job, so that all three work on the same levels, and the tiles are checked before the upload.
HRESULT PrepareJobInputs(IArray& values, const TransferService& service, ITrackCancel* cancel, IGPMessages& messages,
                         std::vector<GPData>& inputs) {
  ImportDestination destination;
  ImportSource source;
  RETURN_IF_FAILED(OpenSource(values, service, messages, destination, source));
  // Scales that the user set are kept as they are, so that a level missing from the source is not
  // dropped silently.
  if (!GetAltered(values, kScales)) DropProposedScalesNotIn(source, destination);
  Envelope extent;
  FeatureSet area;
  RETURN_IF_FAILED(ReadJobArea(values, kImportExtent, service, messages, extent, area));
  std::vector<Envelope> extents;
  RETURN_IF_FAILED(FindImportExtents(values, service, extent, messages, extents));
  // The result is kept because S_FALSE is a success code that RETURN_IF_FAILED lets pass. It means
  // that no tiles were found, which earns a warning but does not stop the import.
  const HRESULT checked = source.CheckTiles(destination, extents, cancel);
  RETURN_IF_FAILED(checked);
  if (checked == S_FALSE) messages.AddWarning("The source has no tiles at these scales in the area to import.");

  // Without an upload the server reads the source at this path itself. UploadCache replaces it
  // with the path of the copy on the server.
  std::string path = source.Folder().Text();
  // The switch is not trusted for a package, whose unpacked files lie in a temporary folder of
  // this machine.
  if (IsPackage(values) || GetBooleanValue(values, kUpload).value_or(false)) {
    RETURN_IF_FAILED(UploadCache(source, destination, extents, ServerAdmin(service.server), cancel, messages, path));
  }
  // Six inputs in a fixed order, with the area as a seventh only when it has features. The scales
  // are those left after narrowing, not the parameter's text, and a missing number of instances
  // means every instance.
  inputs = {service.Reference(),
            path,
            GetLongValue(values, kInstances).value_or(kEveryInstance),
            extent,
            ScalesText(destination.scales),
            GetBooleanValue(values, kOverwrite).value_or(false)};
  if (!area.features.empty()) inputs.emplace_back(std::move(area));
  return S_OK;
}

// The lines about failed units are only informative in the job, which goes on without those tiles.
void RelayImportJobMessage(const JobMessage& message, IGPMessages& messages) {
  // Not an alternative to the call below: the common relay gets this line as well, like every
  // other message of the job.
  if (message.description.starts_with("Failed to import cache")) messages.AddError(E_FAIL, message.description);
  RelayJobError(message, messages);
}

HRESULT ImportCache(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  TransferService service;
  std::vector<GPData> inputs;
  RETURN_IF_FAILED(OpenTransferService(values, messages, service));
  // The local work on the source, and any upload, is finished before a job is opened.
  RETURN_IF_FAILED(PrepareJobInputs(values, service, cancel, messages, inputs));

  CacheJob job;
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kControllersOrTools, messages));
  RETURN_IF_FAILED(job.Submit(kTask, kTask, inputs));
  job.Announce(messages);
  // Set before the job is followed, so that the user can still find the job when following it
  // fails.
  SetValue(values, kJobUrl, job.Url());
  return job.Follow({.relay = RelayImportJobMessage, .aborts_with_job = !HasValue(values, kArea)}, cancel, messages);
}

}  // namespace

// A run that cannot start is told by the tool's own message.
GPImportMapServerCache::GPImportMapServerCache(IUnknown* outer)
    : Tool(outer, kClass,
           {.name = "ImportMapServerCache",
            .purpose = "Import tiles from a folder or a tile package into a service",
            .toolbox = kClientToolbox,
            .shape = {.start_failure = [](HRESULT hr, IGPMessages& messages) {
              messages.AddError(Message::kImportToolFailed);
              return hr;
            }}}) {}

// The declared state has to agree with the default type, CACHE_DATASET, which is why the package
// starts disabled. ApplySourceType acts only after a change and would not correct it at the start.
std::vector<ParameterDeclaration> GPImportMapServerCache::Parameters() const {
  return {
      ClientParameter::Service(),
      {.at = kSourceType,
       .display_name = StringId::kSourceCacheType,
       .value = "CACHE_DATASET",
       .domain = MakeValueListDomain("CACHE_DATASET, TILE_PACKAGE"),
       .display_order = 1},
      {.at = kDataset,
       .display_name = StringId::kSourceCacheDataset,
       .use = kOptionalInput,
       .type = GPDataType::kCacheDataset,
       .display_order = 2},
      {.at = kPackage,
       .display_name = StringId::kSourceTilePackage,
       .use = kOptionalInput,
       .type = GPDataType::kFile,
       .domain = MakeFileDomain({".tpk", ".tpkx"}),
       .enabled = false,
       .display_order = 3,
       .control_class = kFileControl},
      ClientParameter::Switch(kUpload, StringId::kUploadDataToServer, kOptionalInput, "UPLOAD_DATA", "DO_NOT_UPLOAD",
                              4),
      ClientParameter::ScaleChoices(kScales, StringId::kScales, kOptionalInput, 5),
      ClientParameter::InstanceCount(kInstances, 7),
      CachingParameter::AreaOfInterest(kArea, 8),
      ClientParameter::Extent(kImportExtent, StringId::kImportExtent, 9),
      ClientParameter::Overwrite(),
      ClientParameter::OutJobUrl(kJobUrl),
  };
}

HRESULT GPImportMapServerCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  // First, because it decides which of the two sources is checked.
  ApplySourceType(values);
  messages = InternalValidate(values, env);
  RewordSourceErrors(*messages);
  ValidateSourceCacheDataset(values, *messages);
  // A package gets no such warning, because its upload is not a choice.
  if (!IsPackage(values) && GetBooleanValue(values, kUpload).value_or(false)) {
    SetWarningParameter(*messages, kUpload, Message::kUploadIsSlow);
  }
  // The checks of the source above need no service, so they are useful before one is chosen.
  if (!HasValue(values, kService)) return S_OK;

  TransferService service;
  // The scales on offer come from the service, so they are reset when it cannot be opened or its
  // cache cannot be estimated.
  if (const HRESULT hr = ApplyServiceDefaults(values, *messages, service); FAILED(hr)) {
    ResetScalesDomain(values);
    return hr;
  }
  return CheckInstanceCount(values, kInstances, service.server, *messages);
}

HRESULT GPImportMapServerCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                    IGPMessages& messages) {
  // A missing service passes validation, but is refused here before anything is opened.
  RETURN_IF_FAILED(RequireInputService(values, messages));
  return ImportCache(values, cancel, messages);
}

}  // namespace zandrel
