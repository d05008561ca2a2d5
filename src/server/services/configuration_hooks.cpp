#include "server/services/configuration_hooks.h"

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/tiles/storage/cache_layout.h"
#include "server/services/configuration_defaults.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("ConfigurationHooks");

HRESULT MoveCacheFolder(const Service& service, const ServiceId& renamed) {
  if (!service.Property("cacheStoreId").empty()) return S_OK;  // Its path does not depend on the name.
  const std::string directory = service.Property("cacheDir");
  if (CacheUtils::IsCloudStorePath(directory)) {
    return Fail(E_INVALIDARG, "A service whose cache is in a cloud store cannot be renamed.");
  }
  const bool is_image = service.Type() == ServiceType::kImageServer;
  FileSystemPath from;
  FileSystemPath to;
  RETURN_IF_FAILED(CacheUtils::GetServiceCacheFolder(directory, service.Id().FullName(), is_image, from));
  RETURN_IF_FAILED(CacheUtils::GetServiceCacheFolder(directory, renamed.FullName(), is_image, to));
  if (to.Exists()) return Fail(E_ALREADYEXISTS, "There is a cache of the name '{}' already.", renamed.name);
  return from.Exists() ? from.MoveTo(to) : S_OK;
}

}  // namespace

void OnServiceStart(const Service& service) {
  const FileSystemPath output = OutputFolder(service);
  if (output.IsEmpty() || service.Type() == ServiceType::kGPServer) return;
  if (const HRESULT hr = output.CreateDirectories(); FAILED(hr)) kLog.LogErrorInfo("Cannot make an output folder.", hr);
}

HRESULT OnServiceRename(const Service& service, const ServiceId& renamed) {
  return service.IsMapOrImage() ? MoveCacheFolder(service, renamed) : S_OK;
}

// The cache stays: it may have taken days to make, and deleting it is a task of its own.
void OnServiceRemove(const Service& service) {
  const FileSystemPath output = OutputFolder(service);
  if (!output.IsEmpty()) IgnoreFailure(output.Delete());
}

}  // namespace zandrel::server
