#pragma once

#include <optional>
#include <string>

#include "caching/jobs/service/service_name.h"
#include "platform/client/admin/remote_service.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

// Whether the worker jobs of a service with this provider run on "System/CachingTools", and not on
// "System/CachingTools10x".
bool UsesCachingTools(std::string_view provider, bool is_tarrowind);

// "_alllayers/L05": the name of a level's folder for `CloudStorageHelper`.
std::string LevelFolderInCache(int level);

// A service of the server that runs this tool, and where its cache lies. For a cache in a cloud store, the folders are
// those of a local copy of its configuration and status tables, which goes with this object.
//
// `Resolve` takes all the steps. A tool that has to look at something in between takes them itself, in order.
class ServiceCache {
 public:
  // A step that fails always describes its failure. These add a coded error as well; those about the service take its
  // name and type, and are logged too.
  struct Errors {
    std::optional<Message> no_connection;
    std::optional<Message> no_configuration;
    std::optional<Message> no_description;
  };

  // `service` is "City/Roads:MapServer". The logger and the messages must outlive this object.
  ServiceCache(std::string_view service, const ServerLogger& log, IGPMessages& messages, Errors errors = {})
      : name_(ServiceName::Parse(service)), log_(log), messages_(messages), errors_(errors) {}

  HRESULT Resolve();
  // For a tool that knows nothing of cloud stores: the property "cacheDir" is taken for a folder, whatever it says.
  HRESULT ResolveOnDisk();

  // Connects to the server and reads the service's administrative JSON.
  HRESULT ReadConfiguration();
  // Finds the cache directory and the service's folder in it, and connects to a cloud store.
  HRESULT LocateCache();
  // In its place, the step of `ResolveOnDisk`.
  HRESULT LocateCacheOnDisk();
  // After that step: E_FAIL, saying so, when the cache is not on disk because it is in a store.
  HRESULT RefuseCacheInStore() const;
  // Asks the running service for its description, which names the map.
  HRESULT ReadDescription();
  // Brings the configuration and the status tables of a cloud cache to `CacheFolder`. Nothing to do for one on disk.
  HRESULT DownloadSchema();

  // From `ReadConfiguration` on.
  const ServiceName& Name() const { return name_; }
  const ServerAdmin& Admin() const { return admin_; }
  const ServerConnection& Server() const { return admin_.Connection(); }
  bool IsTarrowind() const { return Server().IsTarrowind(); }
  const ServiceConfiguration& Configuration() const { return configuration_; }

  // From `LocateCache` on.
  bool IsCloudStore() const { return cloud_.IsCloudStore(); }
  // After `DownloadSchema` its place in the store is the cache's, and its working location is `CacheFolder`.
  CacheUtils::CloudStorageHelper& Cloud() { return cloud_; }
  const CacheUtils::CloudStorageHelper& Cloud() const { return cloud_; }
  // As the service names it: a folder, or "/cloudStores/<name>".
  const std::string& CacheDirectory() const { return cache_directory_; }
  // The service's folder below that: "City_Roads" or "City/Ortho_ImageServer". In the containerised mode it is the
  // path that the server chose.
  const std::string& FolderName() const { return folder_name_; }
  // The same in two parts, for an image service: "City", which may be empty, and "Ortho_ImageServer".
  std::string ImageServiceFolder() const;
  std::string ImageServiceName() const;
  // That folder on this machine.
  const FileSystemPath& ServiceFolder() const { return service_folder_; }

  // From `ReadDescription` on.
  const RemoteService& Service() const { return service_; }
  // Holds conf.xml, "_alllayers" and the status tables: the map's folder in `ServiceFolder`, or for an image service
  // that folder itself.
  const FileSystemPath& CacheFolder() const { return cache_folder_; }
  // Both look on disk or in the store.
  bool HasLevelFolder(int level) const;
  bool HasBundle(int level, std::string_view bundle_name) const;

  // Opens the caching service that runs this service's worker jobs, by its property "provider". E_FAIL when it cannot.
  HRESULT OpenWorkerService(GPServer& workers) const;
  HRESULT OpenWorkerService(bool use_caching_tools, GPServer& workers) const;

  // Sends what lies in the local folders of a cloud cache to the store. Disconnect the status tables first.
  HRESULT UploadStagedFiles(const ServerLogger& log);
  // The lowest and highest level that the cache holds, on disk or in the store; negative when it holds none.
  HRESULT QueryLevelRange(int& min_level, int& max_level) const;

 private:
  HRESULT Connect();
  HRESULT ReadCacheDirectory();
  HRESULT ReadTarrowindLocation(bool& is_system_managed);
  HRESULT PlaceServiceFolder(const FileSystemPath& root);
  HRESULT Report(HRESULT hr, std::optional<Message> error) const;

  ServiceName name_;
  const ServerLogger& log_;
  IGPMessages& messages_;
  Errors errors_;

  ServerAdmin admin_;
  ServiceConfiguration configuration_;
  RemoteService service_;
  CacheUtils::CloudStorageHelper cloud_;
  std::string cache_directory_;
  std::string folder_name_;
  FileSystemPath service_folder_;
  FileSystemPath cache_folder_;
};

}  // namespace zandrel
