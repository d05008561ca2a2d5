#pragma once

#include "caching/jobs/service/service_cache.h"

namespace zandrel {

// Turns the service's property "useLocalCacheDir" on. Outside the containerised mode the service is stopped for that,
// and stays stopped when the update fails.
HRESULT ChangeUseLocalCacheDirFlag(const ServiceCache& service, IGPMessages& messages);

}  // namespace zandrel
