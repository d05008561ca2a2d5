/*
 * Does the side work that goes with starting, renaming and removing a service, chosen by its type.
 * Vector tile services go through a configuration factory of the tool library, which gets the
 * service's properties as a property set; map and image services have their cache folder moved on
 * renaming. Start and removal return nothing, so their failures go to the log or are dropped,
 * while a rename hands its failure back to the caller.
 */
#include "server/services/configuration_hooks.h"

#include "platform/client/admin/configuration_factory.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/activation.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/tiles/storage/cache_layout.h"
#include "server/services/configuration_defaults.h"
#include "server/services/vector_tile_cache.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("ConfigurationHooks");

// Works while the service still has its old name: the source comes from service.Id(), the target
// from `renamed`, both under the same cache directory.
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
  // Checked before the move, so that a folder that already has the new name is left as it is and
  // the rename is refused.
  if (to.Exists()) return Fail(E_ALREADYEXISTS, "There is a cache of the name '{}' already.", renamed.name);
  // A service whose cache was not built yet has nothing to move, which is a success.
  return from.Exists() ? from.MoveTo(to) : S_OK;
}

bool IsVectorTiles(const Service& service) { return service.Type() == ServiceType::kVectorTileServer; }

// The library is loaded when the first hook needs it.
HRESULT CreateVectorTileFactory(ComPtr<IConfigurationFactory3>& factory) {
  // A static is initialised once in the process, so later calls reuse the first result, a failed
  // one included.
  static const HRESULT loaded = LoadToolLibrary();
  if (FAILED(loaded)) return Fail(loaded, "The library '{}' cannot be loaded.", DefaultToolLibrary().Text());
  return AfCreateInstance(kVectorTileConfigurationFactory, factory);
}

PropertySet HookProperties(const Service& service) {
  PropertySet properties = service.Properties();
  properties.Set(ConfigurationProperty::kName, service.Id().FullName());
  properties.Set(ConfigurationProperty::kType, service.Type());
  return properties;
}

HRESULT StartVectorTiles(const Service& service) {
  ComPtr<IConfigurationFactory3> factory;
  ServerConnectionName name;
  ServerConnection connection;
  RETURN_IF_FAILED(CreateMissingVectorCache(service));
  RETURN_IF_FAILED(CreateVectorTileFactory(factory));
  RETURN_IF_FAILED(ServerConnectionName::InServer(name));
  RETURN_IF_FAILED(ServerConnection::Open(name, connection));
  const ServerAdmin admin(connection);
  const PropertySet properties = HookProperties(service);
  return factory->OnStart(&admin, &properties);
}

HRESULT RenameVectorTiles(const Service& service, const ServiceId& renamed) {
  // The hook refuses a service without a cache folder, though there is nothing to move for it.
  FileSystemPath cache;
  // A cache that cannot be located, or whose parent folder is absent, counts as a finished rename,
  // so such a service can still get its new name.
  if (FAILED(LocateVectorCache(service, cache)) || !cache.Parent().Exists()) return S_OK;
  ComPtr<IConfigurationFactory3> factory;
  RETURN_IF_FAILED(CreateVectorTileFactory(factory));
  PropertySet properties = HookProperties(service);
  // HookProperties put in the old name as the full name; the new one goes in as the bare name,
  // without its folder.
  properties.Set(ConfigurationProperty::kNewName, renamed.name);
  return factory->OnRename(&properties);
}

HRESULT RemoveVectorTiles(const Service& service) {
  ComPtr<IConfigurationFactory3> factory;
  RETURN_IF_FAILED(CreateVectorTileFactory(factory));
  const PropertySet properties = HookProperties(service);
  return factory->OnRemoveEx(&properties);
}

void LogIfFailed(HRESULT hr) {
  if (FAILED(hr)) kLog.LogErrorInfo("A hook of a vector tile service failed.", hr);
}

}  // namespace

void OnServiceStart(const Service& service) {
  if (IsVectorTiles(service)) LogIfFailed(StartVectorTiles(service));
  const FileSystemPath output = OutputFolder(service);
  // Reached even when the vector tile hook failed. A kGPServer service gets no folder here.
  if (output.IsEmpty() || service.Type() == ServiceType::kGPServer) return;
  if (const HRESULT hr = output.CreateDirectories(); FAILED(hr)) kLog.LogErrorInfo("Cannot make an output folder.", hr);
}

HRESULT OnServiceRename(const Service& service, const ServiceId& renamed) {
  if (IsVectorTiles(service)) return RenameVectorTiles(service, renamed);
  return service.IsMapOrImage() ? MoveCacheFolder(service, renamed) : S_OK;
}

// The cache stays: it may have taken days to make, and deleting it is a task of its own.
void OnServiceRemove(const Service& service) {
  if (IsVectorTiles(service)) LogIfFailed(RemoveVectorTiles(service));
  const FileSystemPath output = OutputFolder(service);
  // Applies to a service of any type with an output folder; a failure is dropped, since the
  // service is deleted already.
  if (!output.IsEmpty()) IgnoreFailure(output.Delete());
}

}  // namespace zandrel::server
