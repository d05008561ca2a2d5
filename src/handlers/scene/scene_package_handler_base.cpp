/*
 * Provides the steps that scene package handlers build a deployment from: naming and creating the
 * CouchDB database, laying out the input and cache folders, creating the SceneServer service and
 * undoing these. The steps share members and depend on their order. CreateNewCouchDBDatabase sets
 * the client, db_name_ and db_guid_, and the GUID goes into the cache configuration;
 * CreateInputAndCacheFolderArtifacts reads the server directories that CreateSceneService then
 * uses. What is created is recorded in artifacts_, from which RemoveDeploymentArtifacts takes a
 * failed deployment back. Cleanup code keeps the error information of the failure that led to it.
 */
#include "handlers/scene/scene_package_handler_base.h"

#include <cctype>
#include <cstdlib>

#include "handlers/hosted_service_document.h"
#include "module/hosting/data_store_calls.h"
#include "module/hosting/server_objects.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr std::string_view kSceneServer = "SceneServer";

// Lets Messages() return a reference even for a handler that was built without a message manager.
const ServerMsgMgr kNoMessages;

HRESULT NoServer() { return Fail(E_FAIL, "There is no connection to the server."); }

// The outermost folder of `path` that is not there yet, below `parent`; empty when `path` exists.
FileSystemPath FirstMissing(const FileSystemPath& parent, const FileSystemPath& path) {
  if (path.Exists()) return {};
  FileSystemPath missing = path;
  // With only "/in" present, "/in/f/s.SceneServer" gives "/in/f"; with "/in/f" there already, it
  // gives "/in/f/s.SceneServer". Deleting the result takes back what was created and spares a
  // folder that other services use.
  for (FileSystemPath up = path.Parent(); !up.IsEmpty() && up != parent && !up.Exists(); up = up.Parent()) {
    missing = up;
  }
  return missing;
}

// A sublayer's file is named after it: separators become "_", and "." and ".." are no names.
HRESULT SublayerFileName(const std::string& sublayer, std::string& name) {
  // "a/b\c" becomes "a_b_c", so the name cannot open a folder of its own.
  name = ReplaceAll(ReplaceAll(sublayer, "/", "_"), "\\", "_");
  // A zero character would end the path early wherever it is passed on as a C string.
  if (name == "." || name == ".." || name.find('\0') != std::string::npos) {
    return Fail(E_INVALIDARG, "The sublayer name '{}' cannot name a file.", sublayer);
  }
  return S_OK;
}

}  // namespace

// Brings a name into the characters that CouchDB accepts for databases, starting with a letter
// where a digit or "_" stood: "My File(1).slpk" becomes "my_file(1)_slpk". Different names can
// become equal, so uniqueness has to come from elsewhere, such as the GUID in db_name_.
void SanitizeCouchDBName(std::string& name) {
  if (name.empty()) return;
  std::string sanitized;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // A character of several bytes becomes one "_": its continuation bytes add nothing.
    if ((byte & 0xC0) == 0x80) continue;
    // tolower is applied to ASCII bytes only; the first byte of a longer character becomes "_" at
    // once.
    const char lower = byte < 0x80 ? static_cast<char>(std::tolower(byte)) : '_';
    const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
                      std::string_view("$()+-/").find(lower) != std::string_view::npos;
    sanitized += keep ? lower : '_';
  }
  // The first character is replaced, not preceded: "2020_city" becomes "a020_city".
  if (sanitized.front() == '_' || (sanitized.front() >= '0' && sanitized.front() <= '9')) sanitized.front() = 'a';
  name = std::move(sanitized);
}

// Reads the leading number and ignores the rest: "1.8.0" gives 1.8, and text without a number
// gives 0, which is below the starting threshold.
float SceneVersionNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// The shared answer of workers, which take their state from a manager through InitFromManager
// instead of Init.
HRESULT ScenePackageHandlerBase::InvalidInitCall(std::string_view class_name) {
  return Fail(E_FAIL, "Invalid code path: {}.Init called.", class_name);
}

const ServerMsgMgr& ScenePackageHandlerBase::Messages() const { return messages_ ? *messages_ : kNoMessages; }

AutoDelCouchDB::~AutoDelCouchDB() {
  static constexpr ServerLogger log("AutoDelCouchDB.Dtor");
  // Nothing to delete after Commit, without a client or without a name. The client is a plain
  // pointer here, so it must outlive the guard.
  if (committed_ || client_ == nullptr || name_.empty()) return;
  log.Detail("Publish failed. Deleting couchDB database {}", name_);
  // Deleting may set an error of its own, which must not replace the one that explains why
  // publishing failed.
  const PreservedErrorInfo kept;
  IgnoreFailure(client_->DeleteDB(name_));
}

ScenePackageHandlerBase::ScenePackageHandlerBase(const ServerMsgMgr* messages, FileSystemPath work_folder,
                                                 ServerConnection server)
    : PortalFileHandler(messages, std::move(work_folder), std::move(server)) {}

ScenePackageHandlerBase::~ScenePackageHandlerBase() {
  const PreservedErrorInfo preserved;
  if (reader_) IgnoreFailure(reader_->Close());
  // ReleaseDeploymentResources may have deleted the file already, and a worker has the same path
  // as its manager, so the file is looked for first.
  if (!data_file_path_.IsEmpty() && data_file_path_.IsFile()) IgnoreFailure(data_file_path_.Delete());
}

HRESULT ScenePackageHandlerBase::InitWorkerFromManager(ScenePackageHandlerBase& manager) {
  // Named with its class on purpose: a worker's override of InitFromManager calls this method, and
  // a virtual call would come back here without end.
  RETURN_IF_FAILED(ScenePackageHandlerBase::InitFromManager(manager));
  RETURN_IF_FAILED(CreatePortalConnection());
  // The number and the text stand for the same version and must change together, as ApplyVersion
  // does.
  min_current_version_ = 1.9F;
  current_version_ = "1.9";
  inflate_buffer_ = std::make_unique<unsigned char[]>(kInflateBufferSize);
  return S_OK;
}

void ScenePackageHandlerBase::ReleaseWorker() {
  // The reason of a failed run outlives the handler: the tool shows it after the handler is gone.
  const PreservedErrorInfo preserved;
  inflate_buffer_.reset();
  // Entries still in the buffer are written before the client goes. After a successful deployment
  // the client is gone already and this does nothing.
  if (couch_client_) IgnoreFailure(couch_client_->FlushDocBuffer());
  couch_client_.reset();
}

// Takes over the package and its addresses. The messages, the work folder and the server
// connection are not copied: each handler gets them through its constructor. The reader is the
// manager's own, not a second one.
HRESULT ScenePackageHandlerBase::InitFromManager(ScenePackageHandlerBase& manager) {
  output_type_ = manager.output_type_;
  data_file_path_ = manager.data_file_path_;
  data_file_name_ = manager.data_file_name_;
  service_url_ = manager.service_url_;
  item_url_ = manager.item_url_;
  item_data_url_ = manager.item_data_url_;
  pkg_metadata_path_ = manager.pkg_metadata_path_;
  reader_ = manager.reader_;
  return S_OK;
}

HRESULT ScenePackageHandlerBase::IsPrimaryStandbyDataStore(bool& primary_standby) {
  // Remains true when the query fails, so the result has to be checked before the value is used.
  primary_standby = true;
  if (!server_object_admin_) return NoServer();
  DataStoreItem item;
  RETURN_IF_FAILED(server_object_admin_->GetManagedNoSqlDataStoreItem(item));
  if (item.json["info"].IsNull()) return Fail(E_FAIL, "The managed document store has no information.");
  const std::string architecture = item.Info()["architecture"].Text();
  if (architecture.empty()) return Fail(E_FAIL, "The managed document store does not say how it is set up.");
  // Any other architecture, whatever it is called, counts as not primary and standby.
  primary_standby = EqualsNoCase(architecture, "primaryStandby");
  return S_OK;
}

HRESULT ScenePackageHandlerBase::CreateNewCouchDBDatabase(const JsonObject& publish_parameters) {
  static constexpr ServerLogger log("ScenePackageHandlerBaseBase.CreateNewCouchDBDatabase");
  if (!server_object_admin_) return NoServer();
  log.Detail("Connecting to couchDB");
  // Replaces the client of an earlier layer, so that layer's entries must have been flushed by
  // then; CopyEntriesIntoCouchDB does this at its end.
  couch_client_ = std::make_unique<CouchDBClient>();
  RETURN_IF_FAILED(couch_client_->Connect(*server_object_admin_));

  bool primary_standby = false;
  if (const HRESULT hr = IsPrimaryStandbyDataStore(primary_standby); FAILED(hr)) {
    log.Log(LogLevel::kDetail, LogCode::kError, "Could not get the architecture of the managed NoSQL datastore.");
    return hr;
  }
  // Whether the store can be edited is asked only of the other architectures. Its message is
  // reported as it comes, so the user sees the store's own reason.
  if (!primary_standby) {
    bool can_edit = false;
    std::string message;
    RETURN_IF_FAILED(TVXClientUtils::CanEditCouchDB(*server_object_admin_, can_edit, message));
    if (!can_edit) return ReportError(E_FAIL, message);
  }
  // From here on writes gather in the client until FlushDocBuffer is called.
  couch_client_->EnableBufferedIO(true);
  log.Detail("Computing dbName");

  const std::string digits = PortalUtils::NewGuidString();
  const JsonValue& id_member = publish_parameters["id"];
  // A missing id counts as 0, but one that is there and is no integer is refused, so that it
  // cannot pass for layer 0 unnoticed.
  if (!id_member.IsNull() && !id_member.AsInt()) return Fail(E_INVALIDARG, "The publish parameters' id is no integer.");
  const int id = id_member.AsInt().value_or(0);

  // "City.slpk" with id 2 gives "city_slpk_2_" followed by the GUID in lower case. The GUID keeps
  // two publications of the same file apart, and the id tells the databases of one package's
  // layers apart at a glance.
  std::string candidate = ReplaceAll(ToLower(fmt::format("{}_{}_{}", data_file_name_, id, digits)), ".", "_");
  db_name_base_ = ToLower(ReplaceAll(data_file_name_, ".", "_"));
  // Kept as it was generated, for the "uuid" of the cache configuration.
  db_guid_ = digits;
  SanitizeCouchDBName(candidate);
  db_name_ = candidate;
  // A job that is killed, or whose document store goes away, before the deployment ends leaves the database to the
  // server, which deletes it when the store answers.
  RETURN_IF_FAILED(server_object_admin_->MarkDocumentDatabase(db_name_, false));
  // Created only after it is marked, so there is no moment at which the database exists and the
  // server does not know of it.
  log.Detail("Creating database {}", db_name_);
  return couch_client_->CreateDB(db_name_);
}

HRESULT ScenePackageHandlerBase::HandDatabasesToTheService() {
  if (!server_object_admin_) return NoServer();
  for (const std::string& database : databases_deployed_) {
    // Takes back the mark set before creation: the database now belongs to a service and is no
    // longer the server's to delete. A failure leaves the list whole, so another call would begin
    // with the first database again; setting the mark twice is expected to be harmless to the list
    // itself.
    RETURN_IF_FAILED(server_object_admin_->MarkDocumentDatabase(database, true));
  }
  databases_deployed_.clear();
  return S_OK;
}

// Returns S_OK on both paths. A failure is logged with its details and then cleared, so that it
// does not show up as the reason of some later failure.
HRESULT ScenePackageHandlerBase::ConfigureNosqlDBReplication() {
  static constexpr ServerLogger log("ScenePackageHandlerBaseBase.ConfigureNosqlDBReplication");
  if (server_object_admin_) {
    if (const HRESULT hr = ZandrelHelper::ConfigureNoSqlDBReplication(*server_object_admin_, db_name_); SUCCEEDED(hr)) {
      log.Detail("ConfigureNosqlDBRepl succeeded.");
      return S_OK;
    }
  }
  log.Warning("Failed to configure noSql replication for database: {}", db_name_);
  log.LogErrorInfo("ConfigureNosqlDBReplication", E_FAIL);
  ClearErrorInfo();
  return S_OK;
}

// Ends a successful deployment. The client is dropped without a flush, because the copy has
// flushed it; the package file goes as well, so nothing may read the package after this.
HRESULT ScenePackageHandlerBase::ReleaseDeploymentResources() {
  inflate_buffer_.reset();
  if (!data_file_path_.IsEmpty() && data_file_path_.IsFile()) IgnoreFailure(data_file_path_.Delete());
  couch_client_.reset();
  return S_OK;
}

HRESULT ScenePackageHandlerBase::GetServerDirectories() {
  // S_FALSE is a success code, so callers with RETURN_IF_FAILED carry on with the directories read
  // before.
  if (server_dirs_read_) return S_FALSE;
  if (!server_object_admin_) return NoServer();
  ServerDirectory directory;
  RETURN_IF_FAILED(server_object_admin_->GetServerDirectory(ServerDirectoryType::kInput, directory));
  input_dir_ = directory.physical_path;
  RETURN_IF_FAILED(server_object_admin_->GetServerDirectory(ServerDirectoryType::kCache, directory));
  cache_dir_ = directory.physical_path;
  virtual_cache_dir_ = directory.virtual_path;
  RETURN_IF_FAILED(server_object_admin_->GetServerDirectory(ServerDirectoryType::kOutput, directory));
  output_dir_ = directory.physical_path;
  virtual_output_dir_ = directory.virtual_path;
  // Set last: when one of the three queries fails, the next call reads all of them again.
  server_dirs_read_ = true;
  return S_OK;
}

HRESULT ScenePackageHandlerBase::CheckServiceNameFree(const std::string& target_folder,
                                                      const std::string& service_name) {
  if (!FileSystemPath::IsPlainName(service_name)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a service.", service_name);
  }
  if (!target_folder.empty() && !FileSystemPath::IsPlainName(target_folder)) {
    return Fail(E_INVALIDARG, "'{}' cannot be the name of a server folder.", target_folder);
  }
  if (!server_object_admin_) return NoServer();
  bool exists = false;
  // Only services of the type "SceneServer" are asked for; one of another type with the same name
  // does not count as a clash here.
  RETURN_IF_FAILED(
      server_object_admin_->ServiceExists(PortalUtils::JoinPath(target_folder, service_name), kSceneServer, exists));
  if (exists) {
    return Fail(E_ALREADYEXISTS, "There is a scene service '{}' already. Choose another name.",
                PortalUtils::JoinPath(target_folder, service_name));
  }
  return S_OK;
}

HRESULT ScenePackageHandlerBase::CreateInputAndCacheFolderArtifacts(const JsonObject& layer, const std::string& item_id,
                                                                    const std::string& target_folder,
                                                                    const std::string& sublayer_name,
                                                                    const std::string& service_name,
                                                                    FileSystemPath& ssd_path) {
  static constexpr ServerLogger log("ScenePackageHandlerBase::CreateInputAndCacheFolderArtifacts");
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
  // Part of the signature but not used for the folders; the item id goes into the service's
  // document in CreateSceneService.
  static_cast<void>(item_id);
  if (service_name.empty()) return Fail(E_FAIL, "The service has no name.");
  if (!FileSystemPath::IsPlainName(service_name) ||
      (!target_folder.empty() && !FileSystemPath::IsPlainName(target_folder))) {
    return Fail(E_INVALIDARG, "The service name '{}' or the folder '{}' would lead out of the server's directories.",
                service_name, target_folder);
  }
  const bool root_layer = !deploy_sublayer_;
  // Asked again right before the folders, because the files written below would replace those of a
  // service of the same name created in the meantime. With deploy_sublayer_ set it is left out,
  // since the root service may exist by then.
  if (root_layer) RETURN_IF_FAILED(CheckServiceNameFree(target_folder, service_name));
  log.Detail("getting server dirs");
  RETURN_IF_FAILED(GetServerDirectories());

  std::string id_text;
  int id = -1;
  // With deploy_sublayer_ set and no sublayer name the id stays -1, which the max below turns into
  // 0. In the other cases a layer without an id counts as 0.
  if (!sublayer_name.empty() || !deploy_sublayer_) {
    id = layer["id"].AsInt().value_or(0);
    id_text = std::to_string(id);
  }
  std::string file_name = service_name;
  if (!sublayer_name.empty()) RETURN_IF_FAILED(SublayerFileName(sublayer_name, file_name));

  FileSystemPath input_folder;
  FileSystemPath cache_folder;
  // A sublayer's folder is named by its id and its ".ssd" by its name, so sublayers with equal
  // names still get separate folders as long as their ids differ.
  RETURN_IF_FAILED(CreateServiceFolders(target_folder, service_name, sublayer_name.empty() ? "" : id_text, input_folder,
                                        cache_folder));

  log.Detail("Saving ssd.");
  const int file_id = std::max(0, id);
  // The layer keeps its name as given; only the file name has its separators replaced.
  const JsonObject ssd{
      {"layers",
       JsonArray{JsonObject{{"id", file_id}, {"name", sublayer_name.empty() ? service_name : sublayer_name}}}}};
  const std::string ssd_name = file_name + ".ssd";
  // The same document goes into both folders, but the service is pointed to the one in the input
  // folder.
  RETURN_IF_FAILED(WriteJsonFile(input_folder / ssd_name, ssd));
  RETURN_IF_FAILED(WriteJsonFile(cache_folder / ssd_name, ssd));
  ssd_path = input_folder / ssd_name;

  RETURN_IF_FAILED(WriteLayerDescriptions(layer, service_name, file_id, input_folder, cache_folder));
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
  return S_OK;
}

HRESULT ScenePackageHandlerBase::CreateServiceFolders(const std::string& target_folder, const std::string& service_name,
                                                      const std::string& sublayer_folder, FileSystemPath& input_folder,
                                                      FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("ScenePackageHandlerBase::CreateInputAndCacheFolderArtifacts");
  // For the folder "F", the service "S" and the sublayer "3" this gives
  // "F/S.SceneServer/sublayers/3" below the input directory and "F/S_SceneServer/sublayers/3"
  // below the cache directory.
  const auto service_folder = [&](const std::string& directory, std::string_view suffix) {
    FileSystemPath folder(directory);
    if (!target_folder.empty()) folder = folder / target_folder;
    folder = folder / fmt::format("{}{}", service_name, suffix);
    if (!sublayer_folder.empty()) folder = folder / "sublayers" / sublayer_folder;
    return folder;
  };
  input_folder = service_folder(input_dir_, ".SceneServer");
  cache_folder = service_folder(cache_dir_, "_SceneServer");
  for (const auto& [folder, failure] : {std::pair{input_folder, "Failed to create input folder"},
                                        std::pair{cache_folder, "Failed to create cache folder"}}) {
    log.Detail("Creating {} folder {}.", folder == input_folder ? "input" : "cache", folder.Text());
    const FileSystemPath directory(folder == input_folder ? input_dir_ : cache_dir_);
    // Worked out before the folders are created, since afterwards none would be missing. A folder
    // that was there before gives an empty path and is not recorded, so a rollback leaves it
    // alone.
    const FileSystemPath missing = FirstMissing(directory, folder);
    if (FAILED(folder.CreateDirectories())) return SetErrorInfo(E_FAIL, failure);
    if (!missing.IsEmpty()) artifacts_.created_folders.push_back(missing);
  }
  return S_OK;
}

HRESULT ScenePackageHandlerBase::WriteLayerDescriptions(const JsonObject& layer, const std::string& service_name,
                                                        int file_id, const FileSystemPath& input_folder,
                                                        const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("ScenePackageHandlerBase::CreateInputAndCacheFolderArtifacts");
  log.Detail("Creating sceneservice.json.");
  // Holds the layer's whole JSON, unlike the ".ssd", which has only its id and name.
  const JsonObject description{{"serviceName", service_name},
                               {"serviceVersion", service_version_},
                               {"supportedBindings", JsonArray{"REST"}},
                               {"layers", JsonArray{layer}}};
  RETURN_IF_FAILED(WriteJsonFile(input_folder / "sceneserver.json", description));
  RETURN_IF_FAILED(WriteJsonFile(cache_folder / "sceneserver.json", description));

  log.Detail("Creating cache config json.");
  // Derived from the file name alone, without id or GUID, so it is not db_name_; the "uuid" beside
  // it tells caches of the same file apart. db_guid_ is set by CreateNewCouchDBDatabase, which
  // therefore has to run before.
  std::string cache_name = data_file_name_;
  SanitizeCouchDBName(cache_name);
  const JsonObject cache_config{
      {"layers", JsonArray{JsonObject{{"id", file_id}, {"uuid", db_guid_}, {"cache_name", cache_name}}}}};
  return WriteJsonFile(cache_folder / "cache_config.json", cache_config);
}

HRESULT ScenePackageHandlerBase::WriteJsonFile(const FileSystemPath& path, const JsonObject& json) {
  return path.Write(json.ToString(JsonStyle::kIndented));
}

HRESULT ScenePackageHandlerBase::CreateSceneService(const std::string& target_folder, const std::string& service_name,
                                                    const FileSystemPath& ssd_path, const std::string& item_id) {
  static constexpr ServerLogger log("ScenePackageHandlerBase::CreateSceneService");
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
  if (!server_object_admin_) return NoServer();
  std::string capabilities;
  RETURN_IF_FAILED(ServiceUtilities::GetDefaultSceneCaps(*server_object_admin_, capabilities));
  log.Detail("Creating the configuration json.");
  // The numbers and flags are written as strings. The directories come from GetServerDirectories,
  // which CreateInputAndCacheFolderArtifacts has called by the time DeployLayer gets here.
  const JsonObject properties{{"outputDir", output_dir_},
                              {"virtualOutputDir", virtual_output_dir_},
                              {"maxBufferCount", "100"},
                              {"minScale", "0"},
                              {"maxScale", "0"},
                              {"maxRecordCount", "1000"},
                              {"filePath", ssd_path.Text()},
                              {"virtualCacheDir", virtual_cache_dir_},
                              {"textAntialiasingMode", "Force"},
                              {"antialiasingMode", "None"},
                              {"clientCachingAllowed", "true"},
                              {"cacheDir", cache_dir_}};
  const JsonObject json = HostedServiceDocument({.service_name = service_name,
                                                 .type = kSceneServer,
                                                 .capabilities = capabilities,
                                                 .provider = "Corvane11",
                                                 .with_interceptor = true,
                                                 .properties = properties,
                                                 .item_id = item_id});
  log.Detail("Creating the hosted folder if not present yet.");
  // The folder has to exist before a service can be added to it.
  RETURN_IF_FAILED(ZandrelHelper::CreateFolderIfNotPresent(*server_object_admin_, target_folder));
  log.Detail("Calling /admin/services/createService.");
  RETURN_IF_FAILED(server_object_admin_->AddConfiguration(ServiceConfiguration(target_folder, json)));
  // Recorded only once the server has accepted the service, so that a rollback does not try to
  // delete one that this deployment did not create.
  artifacts_.service_folder = target_folder;
  artifacts_.service_name = service_name;
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
  return S_OK;
}

void ScenePackageHandlerBase::RemoveDeploymentArtifacts() {
  static constexpr ServerLogger log("ScenePackageHandlerBase::RemoveDeploymentArtifacts");
  const PreservedErrorInfo kept;
  // The service goes before the folders, since its configuration points to the ".ssd" and the
  // cache in them. An empty name means that no service was created.
  if (!artifacts_.service_name.empty() && server_object_admin_) {
    const std::string name = PortalUtils::JoinPath(artifacts_.service_folder, artifacts_.service_name);
    log.Detail("Deleting the service {} of the failed deployment.", name);
    if (FAILED(server_object_admin_->DeleteConfiguration(name, kSceneServer))) {
      ServerMsgMgr::LogStepErrorAsWarning(log, "Deleting the service " + name);
    }
  }
  // Goes backwards through the list, so that what was created last is deleted first. A folder that
  // cannot be deleted gives a warning and the others are still tried.
  for (auto folder = artifacts_.created_folders.rbegin(); folder != artifacts_.created_folders.rend(); ++folder) {
    if (folder->Exists() && FAILED(folder->DeleteTree())) {
      ServerMsgMgr::LogStepErrorAsWarning(log, "Deleting the folder " + folder->Text());
    }
  }
  // Cleared so that a second call finds nothing to remove.
  artifacts_ = {};
}

}  // namespace zandrel
