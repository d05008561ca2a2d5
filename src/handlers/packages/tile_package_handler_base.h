#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "handlers/packages/package_deployment.h"
#include "handlers/portal_file_handler.h"

namespace zandrel {

// The kind of service that a tile package is deployed as.
enum class TiledServiceKind { kMap, kImage };

// What the handlers of tile packages (".tpk") and compact tile packages (".tpkx") share: a package is deployed as a
// hosted, cached map or image service whose bundles are copied by range requests on the item's data, by the item's
// range table, into a new cache folder on the server's disk or in an object store; the package itself is never
// downloaded.
class TilePackageHandlerBase : public PortalFileHandler {
 public:
  using PortalFileHandler::PortalFileHandler;
  ~TilePackageHandlerBase() override;

  HRESULT Init(const PortalHandlerInitParams& params) override;
  // Reads "name" of the publish parameters, and "targetFolder" and the first "servicesPortalInfo" of the options,
  // whose "type" ("MapServer" or "ImageServer") chooses the kind of service.
  HRESULT DoDeployPackage(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results) override;

  // The cache folder, its contents and the service, in that order; a failure removes a cache folder that this run made
  // on disk.
  virtual HRESULT DeployMapService(const std::string& service_name, const std::string& folder,
                                   const std::string& item_id);
  virtual HRESULT DeployImageService(const std::string& service_name, const std::string& folder,
                                     const std::string& item_id);
  virtual HRESULT MSExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) = 0;
  virtual HRESULT MSCreateTileService(const std::string& service_name, const std::string& item_id,
                                      const std::string& folder) = 0;
  virtual HRESULT ISExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string& written) = 0;
  virtual HRESULT ISCreateTileService(const FileSystemPath& cache_folder, const std::string& service_name,
                                      const std::string& item_id, const std::string& folder, std::string& out) = 0;

  HRESULT GetServerFolders(PackageDeployment::ServerFolders& folders);
  // The new service's cache folder, made unless it is there. In an object store the store then stands in it, and the
  // path is the store's. A service of that name is refused first.
  HRESULT MSCreateCacheFolder(const std::string& service_name, const std::string& folder, FileSystemPath& cache_folder);
  HRESULT ISCreateCacheFolder(const std::string& service_name, const std::string& folder, FileSystemPath& cache_folder);
  // A folder for each level from the lowest to the highest, in `root` or in the store's current folder.
  void CreateLevelFolders(const FileSystemPath& root);
  // Every bundle into `root`/level/bundle, or into the store's current folder under its name.
  HRESULT BatchDownloadBunldes(const FileSystemPath& root);

  HRESULT BuildMapServiceConfiguration(const std::string& service_name, const std::string& item_id);
  HRESULT BuildImageServiceConfiguration(const std::string& service_name, const std::string& item_id,
                                         const FileSystemPath& cache_folder);

  int MinLevel() const { return min_level_; }
  int MaxLevel() const { return max_level_; }
  const std::vector<std::pair<std::string, std::string>>& Bundles() const { return bundles_; }
  bool IsCloudStore() const { return cache_.IsCloudStore(); }

 protected:
  // Level and bundle of a record; the level lowers or raises the range. `name` is the bundle's in an object store.
  void AddBundle(const std::string& level_folder, const std::string& bundle_file, ByteRange range,
                 const std::string& name);
  // Adds the minimum and maximum scale and level to "properties", creates the folder and adds the configuration;
  // with `add_and_start`, stopped and then started.
  HRESULT CreateConfiguredService(const std::string& folder, bool add_and_start, const ServerLogger& log);
  void SetServiceScalesAndLevels(double min_scale, double max_scale);
  const CloudStore* Store() const { return cache_.Store().get(); }
  HRESULT ChangeStoreDirectory(std::string_view path);
  // The cache folder, its contents and the service, logged under `log`.
  HRESULT Deploy(TiledServiceKind kind, const std::string& service_name, const std::string& folder,
                 const std::string& item_id, const ServerLogger& log);

  JsonObject service_config_;
  double min_scale_ = 0;
  double max_scale_ = 0;
  int min_level_ = 100;
  int max_level_ = -1;
  std::vector<std::pair<std::string, std::string>> bundles_;
  std::vector<ByteRange> bundle_ranges_;
  std::map<int64_t, std::string> range_names_;
  std::string package_data_url_;
  const RestConnection* http_request_ = nullptr;
  PackageDeployment::CacheLocation cache_;

 private:
  HRESULT CreateCacheFolder(TiledServiceKind kind, const std::string& service_name, const std::string& folder,
                            FileSystemPath& cache_folder);

  bool made_cache_folder_ = false;  // On disk, by this run.
  FileSystemPath cache_folder_;     // Where the bundles may go.
};

}  // namespace zandrel
