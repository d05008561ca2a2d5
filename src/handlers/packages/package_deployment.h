#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/client/admin/server_admin.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/client/http/rest_connection.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"

// What the handlers that deploy a tile or vector tile package share.
namespace zandrel::PackageDeployment {

// The folder below the top of an object store that holds the caches of services.
inline constexpr std::string_view kCloudCacheFolder = "tolvarcache";

// The service's name and folder go into paths: the name must be a plain name, and the folder empty or one.
HRESULT CheckServiceNameAndFolder(std::string_view service_name, std::string_view folder);
// "City/Roads", or the name alone in the root folder.
std::string FullServiceName(std::string_view folder, std::string_view service_name);
// E_ALREADYEXISTS, with a sentence, when the server has that service.
HRESULT CheckServiceIsNew(const ServerAdmin& admin, std::string_view full_name, std::string_view type);

// E_ALREADYEXISTS, with a sentence, when another map or image service keeps its cache in the folder that the new
// service's would be, `cache_folder_name`: "City/Streets" and "City_Streets" share one. In an object store the folder's
// separators are "_" too.
HRESULT CheckCacheFolderIsFree(const ServerAdmin& admin, std::string_view full_name, std::string_view type,
                               std::string_view cache_folder_name, bool in_store);

// The URL of the item's data that a package is read from by ranges: from the source URL's item, else the item data
// URL that the handler found.
std::string PackageDataUrl(std::string_view source_url, const std::string& item_data_url);
// Whether a path from a package, below a folder, would reach outside that folder: one that begins at the top ("/" or
// "\\"), or one whose ".." climb above where it starts. Both separators count; "a/../b" stays.
bool LeadsOutOfFolder(std::string_view path);

// A handler's reading of its range table, whose failure is logged under `log` and said with its message.
HRESULT ReadRangeTable(const std::function<HRESULT(std::string& message)>& parse, const ServerLogger& log);

// The first element of the options' "servicesPortalInfo", the new service's item. E_INVALIDARG without one.
HRESULT ReadServicePortalInfo(const JsonObject* publish_options, JsonObject& info);

// The server's cache and output directories, each with its physical and virtual path.
struct ServerFolders {
  std::string cache_dir;
  std::string virtual_cache_dir;
  std::string output_dir;
  std::string virtual_output_dir;
};

// Where a package's cache goes: the server's cache directory on disk, or an object store. Found once per handler.
class CacheLocation {
 public:
  // The directories, and, the first time, the store: in the containerised deployment the managed object store; else a
  // registered cloud store when the cache directory is one ("/cloudStores/..."), which `allow_cloud` must permit.
  HRESULT GetServerFolders(const ServerAdmin& admin, bool tarrowind, const ServerLogger& log, ServerFolders& folders);

  bool IsCloudStore() const { return is_cloud_store_; }
  const std::string& CacheDirPath() const { return cache_dir_path_; }
  // At the store's current folder: after `EnterNewCacheFolder`, the cache folder.
  const std::shared_ptr<CloudStore>& Store() const { return store_; }
  void MoveTo(std::shared_ptr<CloudStore> store) { store_ = std::move(store); }
  // "/tolvarcache/<folder>", and the store's ID as the server knows it; both empty on disk.
  const std::string& PathInCacheStore() const { return path_in_cache_store_; }
  const std::string& CacheStoreId() const { return cache_store_id_; }

  // Makes `folder_name` below "tolvarcache" and enters it, and finds the store's ID. A folder that holds nothing yet
  // is this run's: in a job, the server knows of it before anything is written, and deletes it if the job ends before
  // a service holds it.
  HRESULT EnterNewCacheFolder(const ServerAdmin& admin, bool tarrowind, const std::string& folder_name,
                              const ServerLogger& log);
  // For a deployment that failed: deletes the cache folder with what was written into it, when this run made it.
  // Keeps the thread's error information.
  void DeleteCacheFolderItMade(const ServerLogger& log) const;

 private:
  bool is_cloud_store_ = false;
  std::string cache_dir_path_;
  std::shared_ptr<CloudStore> store_;
  std::optional<DataStoreItem> managed_object_store_;
  std::string path_in_cache_store_;
  std::string cache_store_id_;
  bool made_folder_ = false;
};

// Hears of the entries of a batch and writes those that arrive in memory into the store under their names, and fails
// those that were to go into a file that is not there. It only ever sets its failure flag, which stays set.
class EntryDownloadCallback : public DownloadManyCallback {
 public:
  EntryDownloadCallback(std::shared_ptr<CloudStore> store, std::map<int64_t, std::string> names, ServerLogger log,
                        std::string write_failure)
      : store_(std::move(store)), names_(std::move(names)), log_(log), write_failure_(std::move(write_failure)) {}

  HRESULT Finish(const RangeRequest& request, std::string_view bytes) override;
  HRESULT Finish(const RangeRequest& request, const FileSystemPath& file) override;
  bool Failed() const { return failed_; }

 private:
  std::shared_ptr<CloudStore> store_;
  std::map<int64_t, std::string> names_;
  ServerLogger log_;
  std::string write_failure_;
  bool failed_ = false;
};

// The JSON text of a document, or the document itself written into the store under `name` with the messages that the
// handlers log for either failure.
HRESULT WriteJsonToStore(const CloudStore& store, std::string_view name, const JsonObject& document,
                         const ServerLogger& log, bool message_with_period = false);

}  // namespace zandrel::PackageDeployment
