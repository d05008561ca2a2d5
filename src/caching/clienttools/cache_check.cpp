/*
 * Looks for the description key that tells of a cache, which differs for image services, before a
 * cache is required.
 */
#include "caching/clienttools/cache_check.h"

namespace zandrel {

HRESULT CheckServiceHasCache(const RemoteService& running, IGPMessages& messages) {
  const bool tells = running.Description().Has(running.IsImageService() ? "singleFusedMapCache" : "mapName");
  return tells ? RequireCache(running, messages) : RefuseInputService(E_FAIL, Message::kCannotReadCacheState, messages);
}

}  // namespace zandrel
