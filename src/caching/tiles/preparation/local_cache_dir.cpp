/*
 * Works on a configuration fetched afresh from the server, with one property changed, so
 * `service.Configuration()` still shows the value that was read earlier.
 */
#include "caching/tiles/preparation/local_cache_dir.h"

#include "module/cache/cached_service.h"

namespace zandrel {

HRESULT ChangeUseLocalCacheDirFlag(const ServiceCache& service, IGPMessages& messages) {
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(service.Admin().GetConfiguration(service.Name().name, service.Name().type, configuration));
  configuration.SetProperty("useLocalCacheDir", "true");
  return ZandrelHelper::ApplyServiceConfiguration(service.Admin(), configuration, messages, service.IsTarrowind());
}

}  // namespace zandrel
