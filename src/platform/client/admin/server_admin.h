#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/client/admin/data_store_item.h"
#include "platform/client/admin/server_connection.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/mapping/definitions/service_configuration.h"

namespace zandrel {

struct ServiceListEntry {
  std::string name;  // With its folder.
  std::string type;
};

struct ServiceStatus {
  bool started = false;
  int instances_in_use = 0;
};

// Of the instances of one service.
struct ServiceStatistics {
  int max = 0;  // -1 when the service cannot be used.
  int free = 0;
  int busy = 0;
};

struct LevelSize {
  double scale = 0;
  double megabytes = 0;
};

enum class ServerDirectoryType { kOutput, kCache, kJobs, kSystem, kInput };

struct ServerDirectory {
  std::string name;
  ServerDirectoryType type = ServerDirectoryType::kSystem;
  std::string physical_path;  // A folder, or "/cloudStores/<name>".
  std::string virtual_path;
};

struct UploadItem {
  std::string id;
  std::string file_name;
  std::string path_on_server;
};

struct FederatedServer {
  std::string url;
  std::string admin_url;  // The same server by its private address.
};

// The administration of a server. Cheap to copy. The name of a service includes its folder: "City/Roads".
class ServerAdmin {
 public:
  ServerAdmin() = default;
  explicit ServerAdmin(ServerConnection connection) : connection_(std::move(connection)) {}

  const ServerConnection& Connection() const { return connection_; }

  HRESULT ListServices(std::vector<ServiceListEntry>& services) const;
  // [{"name", "properties": {"AllWebCapabilities"}}]: the kinds of service that the server runs.
  HRESULT GetServiceTypes(JsonArray& types) const;
  HRESULT ServiceExists(std::string_view name, std::string_view type, bool& exists) const;
  HRESULT GetConfiguration(std::string_view name, std::string_view type, ServiceConfiguration& configuration) const;
  HRESULT AddConfiguration(const ServiceConfiguration& configuration) const;
  HRESULT UpdateConfiguration(const ServiceConfiguration& configuration) const;
  HRESULT StartConfiguration(std::string_view name, std::string_view type) const;
  HRESULT StopConfiguration(std::string_view name, std::string_view type) const;
  // Stopped only while the job of the server that this runs in changes it: if the job is lost before it starts the
  // service again, the server starts it. Outside a job, as StopConfiguration.
  HRESULT StopConfigurationForTheJob(std::string_view name, std::string_view type) const;
  // Without stopping it first. The input folder goes with it, and its portal items unless they are kept for a service
  // of the same name that takes its place.
  HRESULT DeleteConfiguration(std::string_view name, std::string_view type, bool keep_portal_items = false) const;
  // The same, but a relational feature service on the managed database keeps its tables and replicas, for itself when
  // it is put back; `DropManagedTables` drops them once it is not.
  HRESULT DeleteConfigurationKeepingTables(std::string_view name, std::string_view type, bool keep_portal_items) const;
  // Of a relational feature service deleted with its tables kept: drops those of its tables that no service's
  // definition lists, and their replicas.
  HRESULT DropManagedTables(const ServiceConfiguration& configuration) const;
  // Within its folder; `new_name` has none. Its input folder and item information go along. E_ALREADYEXISTS when
  // the name is taken, and then nothing changes.
  HRESULT RenameService(std::string_view name, std::string_view type, std::string_view new_name) const;
  // Adds a configuration whose input folder the server unpacks from an upload, a Zip file.
  HRESULT AddConfigurationWithUpload(const ServiceConfiguration& configuration, std::string_view upload_id) const;
  // Unpacks the Zip file that the server keeps as the service's input folder into `folder`, which it makes when
  // missing. E_FILENOTFOUND when the service has none.
  HRESULT GetServiceInput(std::string_view name, std::string_view type, const FileSystemPath& folder) const;
  // Sends `folder` zipped as the service's new input folder, together with `configuration`, which names the service.
  HRESULT SetServiceInput(const ServiceConfiguration& configuration, const FileSystemPath& folder) const;
  // Where `server_path`, a file of the service's input folder as the server names it, lies in a copy of that folder
  // made by `GetServiceInput`. E_FAIL for a path outside the input folder.
  static HRESULT InputCopyPath(const ServiceConfiguration& configuration, std::string_view server_path,
                               const FileSystemPath& copy, FileSystemPath& path);
  // Whether the server would make a service of this configuration, and if not, why. `options` may hold "isHosted" and
  // "requestingUsername"; null sends none.
  HRESULT CanCreateService(const ServiceConfiguration& configuration, const JsonObject* options, bool& can_create,
                           std::string& reason) const;
  // A file of the service's item information, under `folder`, which may have levels: "metadata/layers/3".
  HRESULT UploadItemInfoFile(std::string_view name, std::string_view type, const FileSystemPath& file,
                             std::string_view folder) const;
  // The item information as JSON text, and a thumbnail when `thumbnail` is a file.
  HRESULT EditItemInfo(std::string_view name, std::string_view type, std::string_view item_info,
                       const FileSystemPath& thumbnail) const;
  HRESULT GetConfigurationStatus(std::string_view name, std::string_view type, ServiceStatus& status) const;
  HRESULT GetStatistics(std::string_view name, std::string_view type, ServiceStatistics& statistics) const;
  // Makes the server forget what it has remembered of the services' descriptions.
  HRESULT ClearRestCache() const;
  // Has the service take up changes to its data.
  HRESULT RefreshService(std::string_view name, std::string_view type) const;
  // Has every service take up changes, after several were changed in one go.
  HRESULT RefreshServices() const;

  HRESULT GetItemInfo(std::string_view name, std::string_view type, JsonObject& info) const;
  HRESULT PutItemInfo(std::string_view name, std::string_view type, const JsonObject& info) const;
  // How much room each level of the service's cache takes. Nothing when the server does not know.
  std::optional<std::vector<LevelSize>> GetCacheSizes(std::string_view name, std::string_view type) const;
  // Holds "jobId" and "status".
  HRESULT GetJobInfo(std::string_view gp_service, std::string_view job_id, JsonObject& info) const;

  HRESULT GetFolderNames(std::vector<std::string>& folders) const;
  HRESULT CreateFolder(std::string_view folder) const;
  // The root always exists.
  HRESULT FolderExists(std::string_view folder, bool& exists) const;

  HRESULT GetServerProperties(JsonObject& properties) const;
  // Whether definitions may bring their data to be copied into the server's managed stores.
  HRESULT GetCopyDataAllowed(bool& allowed) const;
  HRESULT GetServerDirectories(std::vector<ServerDirectory>& directories) const;
  // The first of that type; E_FAIL when there is none or its path is empty.
  HRESULT GetServerDirectory(ServerDirectoryType type, ServerDirectory& directory) const;
  HRESULT GetClusterNames(std::vector<std::string>& clusters) const;
  HRESULT GetClusterMachines(std::string_view cluster, std::vector<std::string>& machines) const;
  // 0 for a machine that is started and takes jobs, 1 for one that is stopped or has lost its connection.
  HRESULT GetMachineState(std::string_view machine, int& state) const;

  // The items whose paths lie below `parent`, such as "/cloudStores" or "/".
  HRESULT ListDataStoreItems(std::string_view parent, std::vector<DataStoreItem>& items) const;
  // By ID, path or name. Finding none is no failure.
  HRESULT FindDataStoreItem(std::string_view key, std::optional<DataStoreItem>& item) const;
  // The stores that the server made for itself. E_FILENOTFOUND when it has none of that kind.
  HRESULT GetManagedEgdbDataStoreItem(DataStoreItem& item) const;
  HRESULT GetManagedNoSqlDataStoreItem(DataStoreItem& item) const;
  HRESULT GetManagedObjectStore4Tiles(DataStoreItem& item) const;
  // In a job of the server: that the job is making the database `database` of the managed document store, which the
  // server then deletes if the job ends before it is `made`, that is, before a service holds it. The server also
  // deletes it later, when the document store did not answer at that end. S_FALSE, and nothing sent, outside a job.
  HRESULT MarkDocumentDatabase(std::string_view database, bool made) const;
  // In a job of the server: that the service that the job made is whole, so that it stays when the job is lost later.
  // S_FALSE, and nothing sent, outside a job.
  HRESULT MarkServiceMade(std::string_view full_name, std::string_view type) const;
  // In a job of the server, before the first object is written: that the job fills the cache folder `prefix`
  // ("/tolvarcache/<name>") of the object store `store_id`. When the job ends and no service holds the folder, the
  // server deletes it. E_ALREADYEXISTS when another job fills it; S_FALSE, and nothing sent, outside a job.
  HRESULT MarkObjectsInMaking(std::string_view store_id, std::string_view prefix) const;
  // In a job of the server, before the job makes it: a table of the managed geodatabase, or a service's input folder
  // below the server's input directory. When the job ends and no service holds it, the server drops it. S_FALSE, and
  // nothing sent, outside a job.
  HRESULT MarkTableInMaking(std::string_view table) const;
  HRESULT MarkInputFolderInMaking(std::string_view folder) const;
  // In a job of the server, once it finds that it did not make what it marked, as when the name was taken first: the
  // mark goes, so that the job's loss leaves what stands under that name. S_FALSE, and nothing sent, outside a job.
  HRESULT ForgetTableInMaking(std::string_view table) const;
  HRESULT ForgetInputFolderInMaking(std::string_view folder) const;
  // In a job of the server that replaces a service, before the old one is taken away and again whenever the backup
  // changes: where its backup lies. `backup` holds "backupFolder" (a folder directly below the input directory, with
  // the copy of the old input folder), "inputFolder" (where that copy goes back) and "movedTables" ([{"name",
  // "aside"}], the managed tables given another name while the new service is made). Should the job end before the
  // new service is made, the server puts the old one back from it; once the new one is made, it drops the backup.
  // `ForgetReplacedService` when the job has done either itself. S_FALSE, and nothing sent, outside a job.
  HRESULT RecordReplacedService(std::string_view full_name, std::string_view type, const JsonObject& backup) const;
  HRESULT ForgetReplacedService(std::string_view full_name, std::string_view type) const;
  // A tool that runs here against the server, held by the server as a job while it runs: the job's ID, which the
  // calls above send, and how often the server wants to hear that the run goes on. A run that stops beating is lost,
  // and what it was making goes; once the server sees that `process` (0: this one), which runs the tool, has ended,
  // it settles what the run made for good.
  HRESULT OpenClientRun(std::string_view tool, std::string& job_id, int& heartbeat_seconds, int process = 0) const;
  HRESULT BeatClientRun(std::string_view job_id) const;
  HRESULT CloseClientRun(std::string_view job_id, bool succeeded) const;

  // Fails unless the server answers now and takes uploads from this connection's caller: only an administrator's.
  HRESULT CheckTakesUploads() const;
  // A file above `part_size` bytes goes in parts of that size, which the server joins. A cancel is seen before each
  // part: the upload stops with E_ABORT, and what it had sent is taken back, as it is after a failed part.
  static constexpr int64_t kDefaultUploadPartSize = int64_t{16} << 20;
  HRESULT Upload(const FileSystemPath& file, std::string& item_id, int64_t part_size = kDefaultUploadPartSize,
                 ITrackCancel* cancel = nullptr) const;
  HRESULT GetUpload(std::string_view item_id, UploadItem& item) const;
  HRESULT DownloadUpload(std::string_view item_id, const FileSystemPath& file) const;
  HRESULT DeleteUpload(std::string_view item_id) const;

  // The URL of the portal that the server belongs to.
  HRESULT GetPortalUrl(std::string& url) const;
  // Of the portal that the server belongs to. The properties hold "isPortal".
  HRESULT GetPortalProperties(JsonObject& properties) const;
  HRESULT GetFederatedServers(std::vector<FederatedServer>& servers) const;
  // This server's URL as its portal lists it, which is how clients reach a containerised server. E_FILENOTFOUND when
  // the portal does not list it.
  HRESULT GetSelfServerUrl(std::string& url) const;

 private:
  // `resource` is relative to the administration URL.
  HRESULT Get(std::string_view resource, JsonObject& reply, RequestParameters parameters = {}) const;
  HRESULT GetManagedItem(DataStoreKind kind, std::string_view what, DataStoreItem& item) const;
  std::string UploadUrl(std::string_view item_id) const;
  HRESULT UploadInParts(const FileSystemPath& file, int64_t part_size, ITrackCancel* cancel,
                        std::string& item_id) const;
  HRESULT SendParts(const FileSystemPath& file, int64_t part_size, ITrackCancel* cancel, std::string_view id) const;
  HRESULT GetFromPortal(std::string_view resource, JsonObject& reply) const;

  ServerConnection connection_;
};

}  // namespace zandrel
