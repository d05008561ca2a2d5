#include "caching/exportimport/import/import_cache.h"

#include "caching/exportimport/import/import_job_loop.h"
#include "caching/exportimport/import/import_run.h"
#include "caching/exportimport/transfer/transfer_parameters.h"
#include "caching/jobs/master/parameters.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceUrl{0, "service_url"};
constexpr ParameterPosition kSource{1, "target_cache"};
constexpr ParameterPosition kThreadCount{2, "thread_count"};
constexpr ParameterPosition kExtent{3, "import_extent"};
constexpr ParameterPosition kLevels{4, "levels"};
constexpr ParameterPosition kReplace{5, "replace_existing_tiles"};
constexpr ParameterPosition kAreaOfInterest{6, "area_of_interest"};
constexpr ParameterPosition kOutServiceUrl{7, "out_service_url"};

// A service that cannot be reached is a failure without a finding: the run says more about it than this could.
HRESULT CheckServiceCached(IArray& values, IGPMessages& messages) {
  if (!HasValue(values, kServiceUrl)) return S_OK;
  const ServiceName name = ServiceName::Parse(GetTextValue(values, kServiceUrl));

  ServerConnectionName connection;
  ServerConnection server;
  RemoteService service;
  if (const HRESULT hr = ZandrelHelper::GetInServerConnection(connection); FAILED(hr)) {
    return CheckForErrors(hr, messages);
  }
  RETURN_IF_FAILED(ZandrelHelper::GetServerObjectManager(connection, server));
  RETURN_IF_FAILED(ZandrelHelper::GetServerObject(server, name.name, name.type, service));
  if (!GetAltered(values, kServiceUrl) || service.IsCached()) return S_OK;

  SetBadParameter(messages, kServiceUrl, Message::kServiceNotCached);
  return E_FAIL;
}

HRESULT ReadRequest(IArray& values, ImportRequest& request) {
  const std::optional<int> thread_count = GetLongValue(values, kThreadCount);
  request = {.service = GetTextValue(values, kServiceUrl),
             .source = GetTextValue(values, kSource),
             .thread_count = thread_count.value_or(0),
             .extent = GetExtentValue(values, kExtent),
             .levels = GetTextValue(values, kLevels),
             .replace_existing_tiles = GetBooleanValue(values, kReplace).value_or(false),
             .area_of_interest = GetFeatureSet(values, kAreaOfInterest)};
  if (request.service.empty() || request.source.IsEmpty() || !thread_count || request.levels.empty()) {
    return Fail(E_FAIL, "The service, the cache to import, the number of instances and the scales are required.");
  }
  return S_OK;
}

HRESULT ImportTiles(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  ImportRequest request;
  RETURN_IF_FAILED(ReadRequest(values, request));

  ImportRun run(std::move(request), messages);
  RETURN_IF_FAILED(PrepareImport(run));
  RETURN_IF_FAILED(RunImportJobs(run, cancel));
  CompleteImport(run);
  return S_OK;
}

}  // namespace

// Units that failed have left their errors in the messages, but are no failure of the run itself.
GPImportCache::GPImportCache(IUnknown* outer)
    : Tool(outer, kClass,
           {.name = "ImportCache",
            .purpose = "Import tiles into a service's cache, on the server",
            .toolbox = kServerToolbox,
            .shape = {.ending = RunShape::Ending::kFailuresOnly}}) {}

std::vector<ParameterDeclaration> GPImportCache::Parameters() const {
  return {
      CachingParameter::ServiceUrl(kServiceUrl),
      {.at = kSource, .display_name = StringId::kTargetCachePath, .display_order = 1},
      CachingParameter::ThreadCount(kThreadCount, kOptionalInput, 2),
      CachingParameter::Extent(kExtent, StringId::kImportExtent, 4),
      {.at = kLevels, .display_name = StringId::kScales, .display_order = 3},
      CachingParameter::Flag(kReplace, StringId::kReplaceExistingTiles, kOptionalInput, 5),
      CachingParameter::AreaOfInterest(kAreaOfInterest, 5),
      CachingParameter::OutServiceUrl(kOutServiceUrl),
  };
}

HRESULT GPImportCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (SUCCEEDED(CheckServiceCached(values, *messages))) UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  ClearErrorInfo();
  return S_OK;
}

HRESULT GPImportCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  return ImportTiles(values, cancel, messages);
}

}  // namespace zandrel
