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

enum Param { kServiceUrl, kSource, kThreadCount, kExtent, kLevels, kReplace, kAreaOfInterest, kOutServiceUrl };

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

std::vector<ParameterDeclaration> GPImportCache::Parameters() const {
  return {
      CachingParameter::ServiceUrl(),
      {.name = "target_cache", .display_name = StringId::kTargetCachePath, .display_order = 1},
      CachingParameter::ThreadCount(kOptionalInput, 2),
      CachingParameter::Extent("import_extent", StringId::kImportExtent, 4),
      {.name = "levels", .display_name = StringId::kScales, .display_order = 3},
      CachingParameter::Flag("replace_existing_tiles", StringId::kReplaceExistingTiles, kOptionalInput, 5),
      CachingParameter::AreaOfInterest(5),
      CachingParameter::OutServiceUrl(),
  };
}

HRESULT GPImportCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  if (SUCCEEDED(CheckServiceCached(values, *messages))) UpdateOutputAsInputValue(values, kServiceUrl, kOutServiceUrl);
  ClearErrorInfo();
  return S_OK;
}

HRESULT GPImportCache::Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  RETURN_IF_FAILED(DialogStartup(cancel, messages));
  const HRESULT hr = ImportTiles(values, cancel, messages);
  return FAILED(hr) ? CheckForErrors(hr, messages) : S_OK;
}

}  // namespace zandrel
