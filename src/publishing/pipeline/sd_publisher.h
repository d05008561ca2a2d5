#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "module/hosting/cache_job_support.h"
#include "platform/client/admin/data_store_item.h"
#include "platform/client/admin/server_admin.h"
#include "platform/client/admin/server_connection.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/definitions/sd_mapping.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "publishing/pipeline/publish_options.h"
#include "publishing/pipeline/publisher_rights.h"
#include "publishing/pipeline/replaced_service_backup.h"
#include "publishing/pipeline/staged_service.h"

namespace zandrel {

// A registered folder store whose content the server keeps as a copy of the publisher's.
struct ReplicatedFileStore {
  std::string path;
  DataStoreItem item;
};

// An item's type keywords, ordered without regard to case; a keyword that differs from one present only in case is
// not added.
using TypeKeywordSet = std::set<std::string, LessNoCase>;

// The base of every publisher of a service definition. The publishing tool makes one for the definition's service
// type, sets `sd_full_path_`, `manifest_`, `config_overwrite_` and `options_`, and calls `Publish` once. A publisher
// of a type puts its own work into the hooks, which `Publish` calls at fixed points; every other operation is the
// same for all types.
//
// `Publish` runs: the server's directories and registered file stores; `DoPreProcessManifest`; the manifest values
// and the server's consent; `DoGetManagedStores`; a cancel check; the creation of the service on one of three roads
// (overwrite of a hosted service, the containerised deployment, or on premises with the replacement of an existing
// service by rename or by folder backup), which checks for a cancel between its steps and takes back what it made on
// one; the steps after creation, which only warn; and the result document.
class SDPublisher {
 public:
  // `msg_mgr` is the tool's and must outlive the publisher; a connection that is not open leaves the publisher
  // without administration and outside the containerised deployment. Never fails.
  SDPublisher(ServerMsgMgr* msg_mgr, ServerConnection connection, FileSystemPath work_folder);
  SDPublisher(const SDPublisher&) = delete;
  SDPublisher& operator=(const SDPublisher&) = delete;

  // The hooks, in this order. Each is called only by the pipeline; the defaults do nothing and succeed, or answer no.
  virtual ~SDPublisher();
  // After the server information. The default applies the configuration overwrite.
  virtual HRESULT DoPreProcessManifest();
  // After the manifest's own values are read, before the input folder is named and the server is asked.
  virtual HRESULT DoCacheManifestValues();
  // After the manifest values, before the first cancel check: finds the stores that the data is copied into.
  virtual HRESULT DoGetManagedStores();
  // When an existing service is about to be replaced, after its portal items were saved and before it is stopped.
  virtual HRESULT DoSaveReplacedServiceInfo();
  // After the definition was extracted and its mapping built, before the configuration is made.
  virtual HRESULT DoAfterSDExtraction();
  // The configuration that is about to be sent to the server.
  virtual HRESULT DoUpdateConfiguration(ServiceConfiguration& configuration);
  // In the containerised deployment: whether the input folder travels to the server zipped.
  virtual bool DoNeedsZippedInputFolderInTarrowind();
  // In the containerised deployment, before the configuration is added: points its paths where the server has them.
  virtual HRESULT DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration);
  // At the end of a successful creation of the configuration.
  virtual void DoAfterCreateConfiguration();
  // The last step after creation.
  virtual HRESULT DoAfterCreateService();
  // The item's type keywords, before the item information is uploaded.
  virtual HRESULT DoUpdateItemInfo(TypeKeywordSet& keywords);
  // After the item information was uploaded.
  virtual HRESULT DoUpdatePortalServiceItem();
  // First step of the clean-up of a service that could not be made.
  virtual HRESULT DoReleaseServiceObjects();
  // Before an input folder, or the copy of one in a backup, is deleted: drops what the folder's data left elsewhere.
  virtual HRESULT DoDeleteInputFolderData(const FileSystemPath& folder);
  // Asked while an existing service's data is replaced: whether it is cached, whether it is cached and the
  // definition keeps that cache, and whether the definition keeps the existing cache.
  virtual bool DoIsCached();
  virtual bool DoIsCachedKeepingExistingCache();
  virtual bool DoKeepsExistingCache();

  // The pipeline. On success `result` receives the result document, with "svcUrls" {"SOAPUrl", "RESTUrl"} and
  // "svcConfigInfo" {"name", "type", "folder"}; on failure it is not written, and the thread's error information says
  // why. Once the service exists, later failures only warn. A cancel seen before the new service stands whole, and
  // started, fails the publish with E_ABORT and leaves what a failure would leave; one that comes later changes
  // nothing.
  HRESULT Publish(JsonObject& result);

  // Helpers of the publishers.

  // The part of `path` after the first occurrence of `folder` and one separator, both with "\" as "/", found without
  // regard to case; empty when `folder` does not occur.
  static std::string GetRelativePath(std::string_view path, std::string_view folder);
  static std::string BuildServiceFullName(std::string_view folder, std::string_view name);
  bool IsDataByValue() const { return service_.IsDataByValue(); }
  HRESULT GetServerProperties(JsonObject& properties) const;
  // A text property of the configuration; E_FAIL, "Configuration property not found: <name>", otherwise.
  static HRESULT GetConfigurationProperty(const ServiceConfiguration& configuration, std::string_view name,
                                          std::string& value);
  // S_OK with the extension of that type name, in any case; S_FALSE when there is none; E_UNEXPECTED when the
  // configuration's extensions are not a list, or one without a type name comes first.
  static HRESULT FindExtension(const ServiceConfiguration& configuration, std::string_view type, JsonObject& extension);
  // Makes the configuration's directory property `path_property` name a directory of `directories`, or else the
  // first of them, with `virtual_property` (may be empty) set to match. `changed` says whether the default was taken.
  // E_FAIL when a default is needed and there is none.
  HRESULT CheckServerFolder(const std::vector<ServerDirectory>& directories, std::string_view path_property,
                            std::string_view virtual_property, bool& changed);
  // E_UNEXPECTED, logged under `caller`, when `folder` is a root folder, which nothing may delete.
  HRESULT CheckNotRootFolder(const FileSystemPath& folder, std::string_view caller) const;
  // Writes the extracted path of the service's resource into the configuration property that the type reads it from.
  static HRESULT SetResourcePathInConfiguration(ISDMapping& mapping, ServiceConfiguration& configuration,
                                                std::string_view service_type);
  // S_FALSE for an empty folder; otherwise the folder of the manifest's first configuration. E_UNEXPECTED without one.
  static HRESULT SetTargetFolderInManifest(ServiceManifest& manifest, std::string_view folder);
  // The connection string that opens the workspace. It may hold a password: never log it.
  static HRESULT GetWorkspaceConnectionString(const Workspace& workspace, std::string& connection_string);
  // E_FAIL, with a text of the string table as the error description.
  static HRESULT ReportResourceError(int string_id);
  // Writes "targetDatabase.gvx" into the folder, for the workspace, with its password only encrypted.
  static HRESULT CreateTargetConnectionFile(const FileSystemPath& folder, const Workspace& workspace);
  // Gives each replica dataset of a table or feature class the name that the managed workspace would give it.
  static HRESULT ValidateReplicaDatasetNames(Workspace& managed, ReplicaDescription& description);
  // Writes the replica description of a copied database into the folder, as "<database>.xml".
  static HRESULT SaveReplicaDescriptionXml(ISDDatabaseMapping& database, const ReplicaDescription& description,
                                           const FileSystemPath& folder);
  // Uploads a file into the service's item information, under `folder` ("metadata", "manifest", ...).
  HRESULT DoAdminUpload(const FileSystemPath& file, std::string_view folder) const;
  // Finds the managed relational store and connects to it, with one delayed retry. Sets `managed_egdb_`.
  HRESULT GetManagedEgdb();
  // In the containerised deployment with "TarrowindInWinExtMachine" set, this process runs outside the cluster, and
  // reaches the store through the host of the server's URL.
  HRESULT ConnectToManagedEgdbInternal(const DataStoreItem& item, WorkspacePtr& workspace);
  // Puts the host of the server's URL in place of the server that the item's connection string names.
  HRESULT AlterConnStringForTarrowind(DataStoreItem& item) const;
  HRESULT ApplyConfigOverwrite();

  // The options of the publish; the defaults when the tool gave none.
  const PublishOptions& Options() const;

  // The state of one publish. The tool sets the four inputs; the pipeline fills the rest in its order.
  JsonObject result_;
  ServerMsgMgr* msg_mgr_ = nullptr;  // Not owned.
  ServerConnection server_connection_;
  FileSystemPath work_folder_;  // In the containerised deployment, the parent of the service's input folder.
  std::optional<ServerAdmin> quellmere_admin_;  // Empty without an open connection.
  bool is_tarrowind_ = false;                   // The containerised deployment.
  // Who asked for the publish. One who is not an administrator may serve only data in the stores that an
  // administrator registered, or brought by the definition.
  Publisher requester_;

  FileSystemPath sd_full_path_;
  std::shared_ptr<ServiceManifest> manifest_;
  std::string config_overwrite_;             // JSON {"folderName", "service"}; empty when none.
  const PublishOptions* options_ = nullptr;  // Not owned.

  std::vector<ReplicatedFileStore> replicated_file_stores_;
  // The server's directories by kind.
  struct ServerDirectories {
    std::vector<ServerDirectory> input;
    std::vector<ServerDirectory> cache;
    std::vector<ServerDirectory> output;
    std::vector<ServerDirectory> jobs;
  };
  ServerDirectories server_dirs_;

  // The manifest's one configuration, and the same document as the server's configuration: both share its content.
  ServiceConfiguration manifest_config_;
  ServiceConfiguration server_config_;
  // As the definition names it, before the server's own may have taken its place.
  std::string given_output_dir_;
  StagedService service_;  // Read from the manifest by `CacheManifestValues`; the publishers only read it.
  bool is_replacement_ = false;
  std::string svc_input_folder_name_;  // "[folder/]name.type", below an input directory.
  FileSystemPath existing_input_folder_;
  bool existing_input_folder_found_ = false;
  WorkspacePtr managed_egdb_;
  // What is known of the service being replaced.
  struct ReplacedService {
    std::optional<ServiceConfiguration> configuration;
    std::optional<JsonArray> portal_items;
    // It stands renamed as a backup while the new one is made, and keeps its portal items.
    bool renamed = false;
    // Where the input folder of its renamed backup is, when it had one.
    FileSystemPath renamed_input_folder;
  };
  ReplacedService replaced_;
  // What the creation of the new service has made so far.
  struct CreatedService {
    FileSystemPath input_folder;
    // The outermost folder that making the input folder created: its server folder's, when that was not there yet.
    FileSystemPath input_top;
    std::optional<ServiceConfiguration> configuration;  // As the server answered after the add.
    // The configuration was sent to the server: a failed creation deletes it, and only then.
    bool sent_configuration = false;
  };
  CreatedService created_;
  ComPtr<ISDMapping> sd_mapping_;
  FileSystemPath gvx_tables_folder_;  // Of by-value tables; the map and image publishers' own.
  // Held from the moment the service's name is known to the end of the publish: one job at a time publishes a name.
  ZandrelHelper::LockFile name_lock_;

  // The steps of the pipeline, in their order. Each returns the failure that ends it.

  // Everything before the first cancel check: the server, the publisher, the manifest and the managed stores. Each
  // failure is named in `log`.
  HRESULT PrepareCreation(const ServerLogger& log);
  // E_ABORT, with the message of a cancel, once the job that publishes has been cancelled, which `log` tells.
  HRESULT CheckCancel(const ServerLogger& log) const;
  HRESULT CacheServerInfoAndFileStores();
  HRESULT CacheServerInfo();
  HRESULT CacheRegisteredFileStores();
  HRESULT IdentifyPublisher();
  // E_ACCESSDENIED, naming the path, when the service would read data that its publisher may not have it read.
  HRESULT RefuseDataThePublisherMayNotRead();
  HRESULT RefuseConfigurationPathsOutsideStores(const PublisherRights& rights) const;
  HRESULT RefuseDocumentDataOutsideStores(const PublisherRights& rights) const;
  // A file that the definition brings, checked by its kind: a document, a toolbox, a VRT or any other data.
  static HRESULT CheckBroughtFile(const PublisherRights& rights, const FileSystemPath& file,
                                  const FileSystemPath& brought);
  HRESULT CacheManifestValues();
  HRESULT CacheManifestValuesBase();
  HRESULT CheckOutputFolder();
  // Whether the service exists, and if so whether this publish may replace it.
  HRESULT FindWhetherReplacement();
  HRESULT CheckCopyDataAllowed();
  HRESULT CheckExtensionsAndResource() const;
  HRESULT KeepLocalCacheDirectories();
  HRESULT ComputeSvcInputFolder();
  HRESULT TakeServiceName();
  HRESULT CheckCanAddConfiguration();
  static HRESULT FindServerDirectory(const std::vector<ServerDirectory>& directories, std::string_view path,
                                     const ServerDirectory*& directory);

  // The three roads to the new service.
  enum class CreationRoad {
    kOverwrite,      // A portal's overwrite of a hosted service, on any server.
    kContainerised,  // The containerised deployment: the old service is deleted without backup.
    kOnPremises,     // With a backup of the old service, put back when the new one cannot be made.
  };
  CreationRoad ChooseCreationRoad() const;
  HRESULT CreateServiceWrapper();
  HRESULT CreateServiceWrapperHosted();
  // An overwritten relational feature service's managed tables, under their own names and those that they have while
  // the new service is made.
  struct MovedTable {
    std::string name;
    std::string aside;
  };
  // Moves the tables that the replaced service's definition lists aside in the managed geodatabase, so that the new
  // rows land under their names. All or none: a table that cannot move leaves every table where it was, and S_FALSE.
  HRESULT MoveReplacedTablesAside(const FileSystemPath& backup_folder, std::vector<MovedTable>& moved);
  // Tells the server where the overwritten service's backup is, and which of its tables stand aside.
  HRESULT RecordOverwriteBackup(const FileSystemPath& backup_folder, const std::vector<MovedTable>& moved) const;
  // Gives the moved tables their names back; those that cannot be are logged and stay aside.
  void MoveReplacedTablesBack(std::vector<MovedTable>& moved);
  // The replaced service's configuration as it would list the moved tables, for dropping them.
  ServiceConfiguration ConfigurationListingMovedTables(const std::vector<MovedTable>& moved) const;
  // The overwrite on a containerised server, where the old service's input folder is not here to be copied aside.
  HRESULT OverwriteWithoutBackup();
  // Puts an overwritten service back from its backup folder, with its tables, running if it ran.
  void RestoreOverwrittenService(const FileSystemPath& backup_folder, std::vector<MovedTable>& moved,
                                 const ServiceStatus& old_status);
  // The new service stands: the backup goes, and so do the tables that the old service alone used. Failures only warn.
  void CommitOverwrite(const FileSystemPath& backup_folder, const std::vector<MovedTable>& moved);
  HRESULT CreateServiceWrapperTarrowind();
  // The on-premises road: a replaced service is backed up and put back when the new one cannot be made; without a
  // replacement a stale input folder of the service's name goes first.
  HRESULT DeleteStaleServiceData();
  // A GP service, and a cached one whose definition keeps its cache, are backed up in a folder; others by rename.
  BackupKind ReplacementBackupKind();
  HRESULT CreateInPlaceOfStaleInputFolder();
  HRESULT SaveExistingPortalItems();
  HRESULT StopExistingService();
  // `keep_tables`: a relational feature service keeps its managed tables, for itself when it is put back.
  HRESULT DeleteExistingService(bool keep_tables = false);
  HRESULT BackupExistingServiceOnServer(std::string& backup_full_name);
  HRESULT RenameBackupBack(const std::string& backup_full_name);
  // Once the new service stands: the backup, and the data that the old service alone copied.
  HRESULT DeleteRenamedBackup(const std::string& backup_full_name);
  HRESULT DeleteBackupService(const std::string& backup_full_name);
  HRESULT DeleteBackupServiceOnce(const std::string& backup_full_name);
  HRESULT BackupExistingServiceUsingFolder(FileSystemPath& backup_folder);
  HRESULT CreateBackupFolder(FileSystemPath& backup_folder);
  HRESULT RestoreServiceFromFolder(const FileSystemPath& backup_folder);
  HRESULT DeleteFolderBackup(const FileSystemPath& backup_folder);
  static HRESULT SaveConfigurationToFile(const ServiceConfiguration& configuration, const FileSystemPath& file);
  static HRESULT LoadConfigurationFromFile(const FileSystemPath& file, ServiceConfiguration& configuration);
  HRESULT DeleteServiceInputFolder();

  HRESULT CreateService2();
  HRESULT GetServiceInputParentFolder(FileSystemPath& parent) const;
  HRESULT CreateServiceInputFolder();
  HRESULT ExtractSDToInputFolder(FileSystemPath& extracted);
  HRESULT GenerateSDMapping(const FileSystemPath& extracted);
  HRESULT CleanupFailedCreateService();
  // Steps of the clean-up: the configuration, when the creation sent it, and the folders that it made above the input
  // folder of a service in a server folder.
  void DeleteSentConfiguration(const FileSystemPath& input_folder);
  void DeleteCreatedFoldersAbove(const FileSystemPath& input_folder);

  HRESULT CreateConfiguration();
  HRESULT EnsureServerFolder() const;
  // The portal items that the new configuration names, and what the publisher of its type changes in it.
  HRESULT PrepareConfigurationToSend(ServiceConfiguration& configuration);
  // Adds the configuration stopped, starts it unless it was meant to stay stopped, and keeps what the server made of
  // it.
  HRESULT AddConfigurationAndStart(ServiceConfiguration& configuration);
  HRESULT AddConfigurationByRoad(ServiceConfiguration& configuration, const ServerLogger& add_log);
  // The add itself, logged in `log`; with the ID of the input folder's upload in the containerised deployment.
  HRESULT AddConfigurationLogged(const ServerLogger& log, const ServiceConfiguration& configuration,
                                 std::optional<std::string_view> upload_id = std::nullopt) const;
  HRESULT SetPortalItemsFromPublishOptions(ServiceConfiguration& configuration) const;
  HRESULT AddConfigurationToTarrowindWithoutZipping(ServiceConfiguration& configuration);
  HRESULT AddConfigurationToTarrowind(ServiceConfiguration& configuration);
  HRESULT CompressSvcInputFolder(FileSystemPath& zip);
  HRESULT UploadZippedInputFolder(const FileSystemPath& zip, std::string& upload_id) const;

  HRESULT AfterServiceCreation();
  HRESULT PushItemInfo();
  HRESULT DoAdminUpdateItemInfo(const std::string& item_json, const FileSystemPath& thumbnail) const;
  static void GetItemTypeAndKeywords(std::string_view service_type, std::string& item_type, TypeKeywordSet& keywords);
  static void FixItemInfoExtent(JsonObject& item);

  HRESULT SwizzleManifestFilesAndFolders();
  HRESULT SwizzleManifestPathItem(FileElement& entry, const FileSystemPath& extracted);
  HRESULT FindDataStoreForPath(std::string_view path, const ReplicatedFileStore*& store) const;
  HRESULT SwizzleManifestDatabases();
  HRESULT SaveManifest();
  HRESULT PushManifest();

  HRESULT BuildServiceUrls();
  HRESULT PushAdminConfigInfoAsResult();
};

}  // namespace zandrel
