/*
 * Checks and starts the job that switches a service's cache between storage formats. Validation
 * connects to the service and opens it, requires a cache if the service has just been changed, and
 * then checks the instance count with the same server. The run hands the values to
 * `WholeCacheJob`, which also declares the parameters, so both sides use its positions.
 */
#include "caching/clienttools/convert_storage_format.h"

#include "caching/clienttools/cache_check.h"
#include "caching/clienttools/whole_cache_job.h"
#include "caching/jobs/client/instance_count.h"

namespace zandrel {
namespace {

using WholeCacheJob::kInstances;
using WholeCacheJob::kService;

HRESULT CheckService(IArray& values, IGPMessages& messages, InputService& service) {
  if (!HasValue(values, kService)) return S_OK;
  RemoteService running;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(OpenInputService(service, messages, running));
  // The service is connected and opened in each validation that names one, since the count check
  // needs its server, but the cache is looked for only after a change of service.
  if (!GetAltered(values, kService)) return S_OK;

  RETURN_IF_FAILED(CheckServiceHasCache(running, messages));
  RETURN_IF_FAILED(ProposeInstanceCount(values, kInstances, service.server));
  // The service loses its mark only when the count is not marked as altered. Otherwise the mark
  // stays, and the steps above can run again in the next validation.
  if (!GetAltered(values, kInstances)) PutAltered(values, kService, false);
  return S_OK;
}

}  // namespace

// A run that cannot start is told by the tool's own message.
GPConvertMapServerCacheStorageFormat::GPConvertMapServerCacheStorageFormat(IUnknown* outer)
    : Tool(outer, kClass,
           {.name = "ConvertMapServerCacheStorageFormat",
            .purpose = "Switch a service's cache between bundles and tile files",
            .toolbox = kClientToolbox,
            .shape = {.start_failure = [](HRESULT hr, IGPMessages& messages) {
              messages.AddError(Message::kConvertToolFailed);
              return hr;
            }}}) {}

std::vector<ParameterDeclaration> GPConvertMapServerCacheStorageFormat::Parameters() const {
  return WholeCacheJob::Parameters();
}

HRESULT GPConvertMapServerCacheStorageFormat::Validate(IArray& values, IGPEnvironmentManager& env,
                                                       ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  InputService service;
  if (const HRESULT hr = CheckService(values, *messages, service); FAILED(hr)) return EndValidation(hr, *messages);
  // Without a named service, `service.server` is still as it was constructed above.
  return CheckInstanceCount(values, kInstances, service.server, *messages, {.least = 1, .told = 2});
}

HRESULT GPConvertMapServerCacheStorageFormat::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                                  IGPMessages& messages) {
  return WholeCacheJob::Run({.name = "ConvertCacheStorageFormat",
                             .title = "Convert Cache Storage Format",
                             .service = CachingService::kControllersOrTools},
                            values, cancel, messages);
}

}  // namespace zandrel
