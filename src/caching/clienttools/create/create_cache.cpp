/*
 * Declares the parameters for creating an empty cache, keeps them consistent while they are
 * edited, and submits the job. Validation first lets a change in one value spread to those that
 * depend on it, with altered marks showing what has changed, and then checks the completed set.
 * The cache stores found on the way are kept in the tool. The run uses them to turn a store's name
 * into its ID, so it relies on an earlier validation of the same object.
 */
#include "caching/clienttools/create/create_cache.h"

#include "caching/clienttools/create/parameter_indices.h"
#include "caching/clienttools/create/scheme_validation.h"
#include "caching/clienttools/scheme/scale_list.h"
#include "caching/clienttools/scheme/scheme_parameters.h"
#include "caching/jobs/client/cache_job.h"
#include "caching/jobs/client/client_parameters.h"
#include "caching/jobs/client/input_service.h"
#include "caching/jobs/master/parameters.h"
#include "module/parameter_controls.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using namespace CacheCreation;

// The order matters. `CheckInputService` comes first because it opens `running`, which the scheme
// and scale steps read. The scheme file comes before the standard scales: `TakeScheme` clears the
// mark on the scale count, so `UpdateStandardScales` returns early and leaves the file's scales in
// place.
HRESULT UpdateDependentValues(IArray& values, IGPMessages& messages, CacheStores& stores) {
  RemoteService running;
  RETURN_IF_FAILED(CheckInputService(values, messages, stores, running));
  UpdateTilingSchemeType(values);
  RETURN_IF_FAILED(ApplyPredefinedTilingScheme(values, messages, running));
  UpdateScalesType(values);
  RETURN_IF_FAILED(UpdateStandardScales(values, messages, running));
  // Scales that were given directly decide the count: a list of 4 scales sets it to 4, and
  // `CheckScales` later compares the two.
  if (GetAltered(values, kScales)) {
    SetValue(values, kScaleCount, static_cast<int>(GetDoubleList(values, kScales).size()));
  }
  UpdateCompressionQuality(values);
  PutAltered(values, kCacheDirectory, false);
  return S_OK;
}

// A job that is told of no store would put the cache in the server's own.
void RefuseUnknownStore(IArray& values, const CacheStores& stores, IGPMessages& messages) {
  const std::string choice = GetTextValue(values, kCacheDirectory);
  // An empty choice is left to `CheckValues`, which reports it once a service is named.
  if (choice.empty() || stores.Offers(choice)) return;
  std::vector<std::string> names;
  names.reserve(stores.ids_by_name.size());
  for (const auto& [name, id] : stores.ids_by_name) names.push_back(name);
  std::string text = fmt::format("The server has no cache store '{}'.", choice);
  text += names.empty() ? " It lists none." : fmt::format(" Its stores are {}.", Join(names, ", "));
  SetBadParameter(messages, kCacheDirectory,
                  {.code = static_cast<int>(Message::kInvalidOutputFolder), .text = std::move(text)});
}

HRESULT MakeJobInputs(IArray& values, const InputService& service, const CacheStores& stores,
                      std::vector<GPData>& inputs) {
  const std::optional<Point> origin = GetPointValue(values, kOrigin);
  // The origin is an optional parameter and `CheckValues` does not ask for it, so a missing one is
  // stopped here, before a job is opened.
  if (!origin) return Fail(E_INVALIDARG, "A cache needs a tiling origin.");
  std::string levels;
  RETURN_IF_FAILED(ScaleList::ToJobText(GetDoubleList(values, kScales), levels));

  const int tile_size = SchemeParameter::ParseTileSize(GetTextValue(values, kTileSize));
  // The job takes its inputs by position, so this order must stay. The storage format is fixed, as
  // its parameter offers nothing but COMPACT, and one number serves for both sides of the square
  // tiles.
  inputs = {service.Reference(),
            stores.JobDirectory(GetTextValue(values, kCacheDirectory)),
            *origin,
            levels,
            /*storage_format=*/"COMPACT",
            GetTextValue(values, kTileFormat),
            GetLongValue(values, kQuality).value_or(0),
            GetLongValue(values, kDpi).value_or(0),
            /*tile_width=*/tile_size,
            /*tile_height=*/tile_size,
            /*use_local_cache_dir=*/"TRUE"};
  return S_OK;
}

HRESULT RunJob(IArray& values, const CacheStores& stores, IGPMessages& messages) {
  InputService service;
  std::vector<GPData> inputs;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(MakeJobInputs(values, service, stores, inputs));

  CacheJob job;
  RETURN_IF_FAILED(job.Open(service.server, CachingService::kTools, messages));
  RETURN_IF_FAILED(job.Submit("CreateMapCache", "Create Map Cache", inputs));
  job.Announce(messages);
  // Once it is submitted, the job cannot be cancelled, and it shows no progress.
  return job.Follow({.interval = std::chrono::seconds(1), .repeats_messages = true}, /*cancel=*/nullptr, messages);
}

}  // namespace

// `at` and `display_order` are independent: the scheme file is at position 7 but has display order
// 3. The defaults have to agree with one another: NEW goes with a disabled scheme file, STANDARD
// with disabled scales, and PNG with a disabled quality of 0.
std::vector<ParameterDeclaration> GPCreateMapServerCache::Parameters() const {
  return {
      ClientParameter::Service(),
      {.at = kCacheDirectory, .display_name = StringId::kServiceCacheDirectory, .display_order = 1},
      {.at = kSchemeType,
       .display_name = StringId::kTilingScheme,
       .value = "NEW",
       .domain = MakeValueListDomain("NEW, PREDEFINED"),
       .display_order = 2,
       .control_class = kSchemeTypeControl},
      {.at = kScalesType,
       .display_name = StringId::kScalesType,
       .value = "STANDARD",
       .domain = MakeValueListDomain("STANDARD, CUSTOM"),
       .display_order = 4},
      SchemeParameter::ScaleCount(kScaleCount, {}, 5),
      SchemeParameter::DotsPerInch(kDpi, 7),
      SchemeParameter::TileSize(kTileSize, 8),
      {.at = kSchemeFile,
       .display_name = StringId::kPredefinedTilingScheme,
       .use = kOptionalInput,
       .type = GPDataType::kFile,
       .enabled = false,
       .display_order = 3},
      SchemeParameter::TileOrigin(kOrigin, kOptionalInput, 10),
      {.at = kScales,
       .display_name = StringId::kScales,
       .use = kOptionalInput,
       .type = GPDataType::kDoubleList,
       .enabled = false,
       .display_order = 6},
      {.at = kTileFormat,
       .display_name = StringId::kCacheTileFormat,
       .use = kOptionalInput,
       .value = "PNG",
       .domain = MakeValueListDomain("PNG, PNG8, PNG24, PNG32, JPEG, MIXED"),
       .display_order = 12},
      {.at = kQuality,
       .display_name = StringId::kTileCompressionQuality,
       .use = kOptionalInput,
       .type = GPDataType::kLong,
       .value = 0,
       .enabled = false,
       .display_order = 13},
      {.at = kStorageFormat,
       .display_name = StringId::kStorageFormat,
       .use = kOptionalInput,
       .value = "COMPACT",
       .domain = MakeValueListDomain("COMPACT"),
       .enabled = false,
       .display_order = 14},
      CachingParameter::OutServiceUrl(kOutService),
  };
}

HRESULT GPCreateMapServerCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (const HRESULT hr = UpdateDependentValues(values, *messages, stores_); FAILED(hr)) {
    return EndValidation(hr, *messages, {kCacheDirectory, kScaleCount});
  }
  // This replaces the earlier message object, so `CheckValues` and `RefuseUnknownStore` have to
  // come after it for their messages to reach the caller.
  messages = ValidateFilledValues(values, env, {kCacheDirectory});
  if (const HRESULT hr = CheckValues(values, *messages); FAILED(hr)) {
    // The one failure that `CheckValues` returns is for a scale that is not positive. The caller
    // then gets the code and no message object.
    messages = nullptr;
    return hr;
  }
  RefuseUnknownStore(values, stores_, *messages);
  UpdateOutputAsInputValue(values, kService, kOutService);
  return S_OK;
}

HRESULT GPCreateMapServerCache::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  return RunJob(values, stores_, messages);
}

}  // namespace zandrel
