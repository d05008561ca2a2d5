#include "caching/clienttools/delete_cache.h"

#include "caching/clienttools/whole_cache_job.h"
#include "caching/jobs/client/instance_count.h"

namespace zandrel {
namespace {

using WholeCacheJob::kInstances;
using WholeCacheJob::kService;

constexpr std::string_view kTitle = "DeleteCache";

HRESULT CheckService(IArray& values, IGPMessages& messages, InputService& service) {
  if (!HasValue(values, kService)) return S_OK;
  RemoteService running;
  RETURN_IF_FAILED(ConnectToInputService(values, messages, service));
  RETURN_IF_FAILED(OpenInputService(service, messages, running));
  RETURN_IF_FAILED(ProposeInstanceCount(values, kInstances, service));
  RETURN_IF_FAILED(RequireCache(running, messages));
  PutAltered(values, kService, false);
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPDeleteMapServerCache::Parameters() const { return WholeCacheJob::Parameters(); }

HRESULT GPDeleteMapServerCache::Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages = InternalValidate(values, env);
  InputService service;
  if (const HRESULT hr = CheckService(values, *messages, service); FAILED(hr)) return EndValidation(hr, *messages);
  messages = ValidateFilledValues(values, env);
  return CheckInstanceCount(values, kInstances, service.server, *messages, {.least = 2, .told = 2});
}

HRESULT GPDeleteMapServerCache::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                    IGPMessages& messages) {
  return WholeCacheJob::Run({.name = "DeleteMapCache",
                             .title = kTitle,
                             .service = CachingService::kTools,
                             .wait = {.relay = RelayJobErrorsButClosingLines(kTitle)}},
                            values, cancel, messages);
}

}  // namespace zandrel
