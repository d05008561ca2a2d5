#include "module/hosting/cloud_connection.h"

#include "module/hosting/system_services.h"
#include "platform/client/cloud/cloud_cache.h"

namespace zandrel::ZandrelHelper {

HRESULT ConnectToCloudStore(std::string_view cache_directory, bool managed_in_tarrowind, const ServerLogger& log,
                            std::shared_ptr<CloudStore>& store) {
  if (const HRESULT hr = CacheUtils::GetCloudStore(cache_directory, store); FAILED(hr)) {
    log.Error("Failed to connect to cloud store at {}.", cache_directory);
    return hr;
  }
  if (!managed_in_tarrowind || !IsTarrowindInWinExtMachine()) return S_OK;

  log.Detail("In tarrowind, but on windows-based server process - calling ModifyEndPointUsingCurrentHost.");
  const HRESULT hr = store->ModifyEndPointUsingCurrentHost();
  if (FAILED(hr)) log.Error("Failed to modify end point for tarrowind windows debugging.");
  return hr;
}

}  // namespace zandrel::ZandrelHelper
