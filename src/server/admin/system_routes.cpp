#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/published_services.h"

namespace zandrel::server {
namespace {

// A database of the managed document store that a job is making, which no service holds yet.
constexpr std::string_view kDatabaseInMaking = "document database in making";
// A folder of caches in an object store that a job is filling, which no service may hold yet.
constexpr std::string_view kObjectsInMaking = "objects in making";
// A layer's uuid is a GUID's 32 digits, or its braced form.
constexpr size_t kLeastUuidLength = 32;

JsonObject DescribeServer(const ServerSite& site) {
  return {{"currentVersion", kServerVersion},
          {"fullVersion", kServerFullVersion},
          {"containerised", site.settings.containerised}};
}

HRESULT GetRestInfo(ServerContext& server, const Request&, Response& response) {
  JsonObject info = DescribeServer(server.site);
  info.Set("owningSystemUrl", server.site.Url(kPortalPath));
  return response.Send(info);
}

HRESULT GetAdminRoot(ServerContext& server, const Request& request, Response& response) {
  JsonObject info = DescribeServer(server.site);
  info.Set("isPortal", server.site.settings.is_portal);
  info.Set("copyDataAllowed", server.site.settings.copy_data_allowed);
  info.Set("copyUploadsBeforeUse", server.site.settings.copy_uploads);
  info.Set("portalUrl", server.site.Url(kPortalPath));
  info.Set("username", request.caller.name);
  info.Set("isAdministrator", request.caller.is_administrator);
  return response.Send(info);
}

HRESULT GetDirectories(ServerContext& server, const Request&, Response& response) {
  JsonArray directories;
  for (const ServerDirectory& directory : kServerDirectories) {
    directories.Add(JsonObject{{"name", directory.name},
                               {"directoryType", directory.type},
                               {"physicalPath", server.site.Folder(directory).Text()},
                               {"virtualPath", directory.VirtualPath()}});
  }
  JsonArray stores;
  RETURN_IF_FAILED(server.data_stores.List("/cloudStores", WithSecrets::kNo, stores));
  for (const JsonValue& json : stores) {
    const DataStoreItem store{json.Members()};
    if (store.Kind() != DataStoreKind::kCloudStore) continue;
    directories.Add(JsonObject{
        {"name", store.Name()}, {"directoryType", "CACHE"}, {"physicalPath", store.Path()}, {"virtualPath", ""}});
  }
  return response.Send({{"directories", directories}});
}

HRESULT GetProperties(ServerContext& server, const Request&, Response& response) {
  JsonObject properties = server.site.settings.properties.Clone();
  properties.Set("restURL", server.site.Url(kRestPath));
  return response.Send(properties);
}

// Descriptions and tiles are read afresh for every request, so what the caller wants is always so.
HRESULT ClearRestCache(ServerContext&, const Request&, Response&) { return S_OK; }

// This server is one cluster.
HRESULT GetClusters(ServerContext& server, const Request&, Response& response) {
  JsonArray machines;
  for (const std::string& name : server.machines.Names()) machines.Add(name);
  return response.Send({{"clusters", JsonArray{JsonObject{{"clusterName", "default"}, {"machineNames", machines}}}}});
}

HRESULT DescribeMachine(ServerContext& server, const std::string& name, JsonObject& description) {
  MachineState state = MachineState::kStopped;
  RETURN_IF_FAILED(server.machines.GetState(name, state));
  description = {{"machineName", name}, {"realTimeState", MachineStateName(state)}};
  return S_OK;
}

HRESULT GetMachines(ServerContext& server, const Request&, Response& response) {
  JsonArray machines;
  for (const std::string& name : server.machines.Names()) {
    JsonObject description;
    RETURN_IF_FAILED(DescribeMachine(server, name, description));
    machines.Add(description);
  }
  return response.Send({{"machines", machines}});
}

HRESULT GetMachine(ServerContext& server, const Request& request, Response& response) {
  JsonObject description;
  RETURN_IF_FAILED(DescribeMachine(server, request.Capture("name"), description));
  return response.Send(description);
}

HRESULT StartMachine(ServerContext& server, const Request& request, Response& response) {
  RETURN_IF_FAILED(server.machines.SetStarted(request.Capture("name"), true));
  return response.Send({{"status", "success"}});
}

HRESULT StopMachine(ServerContext& server, const Request& request, Response& response) {
  RETURN_IF_FAILED(server.machines.SetStarted(request.Capture("name"), false));
  return response.Send({{"status", "success"}});
}

// The token is shown this once; the server keeps only its hash.
HRESULT RegisterMachine(ServerContext& server, const Request& request, Response& response) {
  std::string name, token;
  RETURN_IF_FAILED(request.Require("machineName", name));
  RETURN_IF_FAILED(server.machines.Register(name, token));
  return response.Send({{"machineName", name}, {"token", token}});
}

// Where a machine joins, and the server's URLs for its workers; what it must show there is its token.
HRESULT GetMachineChannel(ServerContext& server, const Request&, Response& response) {
  JsonObject answer = server.site.Urls();
  answer.Set("channelPort", server.machines.ChannelPort());
  return response.Send(answer);
}

JsonObject DescribeUpload(const Upload& upload) {
  return {{"itemID", upload.id},
          {"itemName", upload.file.FileName()},
          {"pathOnServer", upload.file.Parent().Text()},
          {"size", upload.file.FileSize()}};
}

HRESULT AddUpload(ServerContext& server, const Request& request, Response& response) {
  UploadedFile file;
  Upload upload;
  RETURN_IF_FAILED(request.Require("itemFile", file));
  RETURN_IF_FAILED(server.uploads.Add(file, upload));
  return response.Send(DescribeUpload(upload));
}

HRESULT RegisterUpload(ServerContext& server, const Request& request, Response& response) {
  std::string name;
  Upload upload;
  RETURN_IF_FAILED(request.Require("itemName", name));
  RETURN_IF_FAILED(server.uploads.Register(name, upload));
  return response.Send({{"itemID", upload.id}, {"itemName", name}});
}

HRESULT UploadPart(ServerContext& server, const Request& request, Response& response) {
  std::string number;
  UploadedFile part;
  RETURN_IF_FAILED(request.Require("partNumber", number));
  RETURN_IF_FAILED(request.Require("partFile", part));
  RETURN_IF_FAILED(server.uploads.AddPart(request.Capture("id"), number, part));
  return response.Send({{"itemID", request.Capture("id")}, {"partNumber", number}});
}

HRESULT CommitUpload(ServerContext& server, const Request& request, Response& response) {
  Upload upload;
  RETURN_IF_FAILED(server.uploads.Commit(request.Capture("id"), upload));
  return response.Send(DescribeUpload(upload));
}

HRESULT GetUpload(ServerContext& server, const Request& request, Response& response) {
  Upload upload;
  RETURN_IF_FAILED(server.uploads.Find(request.Capture("id"), upload));
  return response.Send(DescribeUpload(upload));
}

HRESULT DownloadUpload(ServerContext& server, const Request& request, Response& response) {
  Upload upload;
  RETURN_IF_FAILED(server.uploads.Find(request.Capture("id"), upload));
  return response.SendFile(upload.file);
}

HRESULT DeleteUpload(ServerContext& server, const Request& request, Response&) {
  return server.uploads.Delete(request.Capture("id"));
}

WithSecrets SecretsWanted(const Request& request) {
  return request.Flag("decrypt") ? WithSecrets::kYes : WithSecrets::kNo;
}

HRESULT ListDataStores(ServerContext& server, const Request& request, Response& response) {
  JsonArray items;
  RETURN_IF_FAILED(server.data_stores.List(request.Parameter("parentPath"), SecretsWanted(request), items));
  return response.Send({{"items", items}});
}

HRESULT GetDataStore(ServerContext& server, const Request& request, Response& response) {
  std::string key;
  DataStoreItem item;
  RETURN_IF_FAILED(request.Require("item", key));
  RETURN_IF_FAILED(server.data_stores.Find(key, SecretsWanted(request), item));
  return response.Send(item.json);
}

HRESULT RegisterDataStore(ServerContext& server, const Request& request, Response& response) {
  JsonObject given;
  DataStoreItem item;
  RETURN_IF_FAILED(request.Require("item", given));
  RETURN_IF_FAILED(server.data_stores.Register(given, request.caller.name, item));
  return response.Send(item.json);
}

HRESULT UnregisterDataStore(ServerContext& server, const Request& request, Response&) {
  std::string key;
  RETURN_IF_FAILED(request.Require("item", key));
  return server.data_stores.Unregister(key);
}

HRESULT PrepareDocumentStore(ServerContext& server, const Request&, Response&) {
  return server.data_stores.CreateManagedDocumentStore();
}

HRESULT ConfigureReplication(ServerContext& server, const Request& request, Response&) {
  std::string database;
  RETURN_IF_FAILED(request.Require("database", database));
  return server.data_stores.AddReplicatedDatabase(database);
}

HRESULT MarkDatabaseInMaking(ServerContext& server, const Request& request, Response&) {
  std::string database;
  std::string job;
  RETURN_IF_FAILED(request.Require("database", database));
  RETURN_IF_FAILED(request.Require("jobId", job));
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  if (request.Flag("made")) return server.records.Erase(kDatabaseInMaking, database);
  // As for a service: only a job that runs has what it makes settled at its end.
  if (!server.jobs.IsOpen(job)) return S_OK;
  // What ended jobs left while the document store did not answer goes before another database is made.
  SettleDatabasesInMaking(server);
  return server.records.Put(kDatabaseInMaking, database, {{"job", job}, {"database", database}});
}

// A tool that a client runs against the server is held as a job while it runs, so that the services, databases and
// objects that it makes are settled as a job's are, also when the client dies.
HRESULT OpenClientRun(ServerContext& server, const Request& request, Response& response) {
  std::string id;
  const int process = static_cast<int>(ParseInteger(request.Parameter("process")).value_or(0));
  RETURN_IF_FAILED(server.jobs.OpenClientRun(request.caller, request.Parameter("tool"), process, id));
  return response.Send({{"jobId", id}, {"heartbeatSeconds", server.site.settings.worker_heartbeat_seconds}});
}

HRESULT BeatClientRun(ServerContext& server, const Request& request, Response&) {
  return server.jobs.BeatClientRun(request.Capture("jobId"));
}

HRESULT CloseClientRun(ServerContext& server, const Request& request, Response&) {
  return server.jobs.CloseClientRun(request.Capture("jobId"), request.Flag("succeeded"));
}

// The key of a cache folder of a store: its ID and "/tolvarcache/<one name>". Any other place is refused, so that no
// call can have the server delete what is not a cache of its own.
HRESULT ObjectsKey(const Request& request, std::string& store, std::string& prefix, std::string& key) {
  RETURN_IF_FAILED(request.Require("store", store));
  RETURN_IF_FAILED(request.Require("prefix", prefix));
  const std::string_view root = CacheUtils::kCloudCacheRoot;
  if (!prefix.starts_with(root) || !FileSystemPath::IsPlainName(std::string_view(prefix).substr(root.size()))) {
    return Fail(E_INVALIDARG, "'{}' is not a cache folder of an object store: it must be {}<name>.",
                FirstCharacters(prefix, 200), root);
  }
  key = fmt::format("{}{}", store, prefix);
  return S_OK;
}

HRESULT MarkObjectsInMaking(ServerContext& server, const Request& request, Response&) {
  std::string store;
  std::string prefix;
  std::string key;
  std::string job;
  RETURN_IF_FAILED(ObjectsKey(request, store, prefix, key));
  RETURN_IF_FAILED(request.Require("jobId", job));
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  if (!server.jobs.IsOpen(job)) return S_OK;
  SettleObjectsInMaking(server);
  // Two jobs that fill one folder would each delete the other's objects when it failed.
  if (JsonObject record; SUCCEEDED(server.records.Get(kObjectsInMaking, key, record)) && record["job"].Text() != job) {
    return Fail(E_ALREADYEXISTS, "The job {} is writing into {} of the store {}.", record["job"].Text(), prefix, store);
  }
  ClearErrorInfo();
  return server.records.Put(kObjectsInMaking, key, {{"job", job}, {"store", store}, {"prefix", prefix}});
}

// Whether a service has its cache in the folder of the store, and whether that service awaits the settling of its own
// job: jobs that end together are settled one after another, and the folder of one whose half-made service is deleted
// at its turn must stay marked until then.
struct Holder {
  bool held = false;
  bool awaits_settling = false;
};

Holder HolderOf(ServerContext& server, const JsonObject& record) {
  std::vector<Service> services;
  if (FAILED(server.services.ListAll(services))) {
    ClearErrorInfo();
    return {.held = true, .awaits_settling = true};
  }
  const auto holder = std::ranges::find_if(services, [&](const Service& service) {
    return EqualsNoCase(service.Property("cacheStoreId"), record["store"].Text()) &&
           service.Property("pathInCachedStore") == record["prefix"].Text();
  });
  if (holder == services.end()) return {};
  return {.held = true, .awaits_settling = AwaitsSettling(server, holder->Id())};
}

// A client whose run was taken as lost may live on, as one that was suspended does, and what it was writing when it
// goes on lands after what it had made was deleted. The mark of what it was making is kept, as deleted, until the
// client closes its run, when it is deleted again; or until the server starts again.
bool AwaitsItsClient(ServerContext& server, const JsonObject& record) {
  return record["deleted"].AsBool().value_or(false) && server.jobs.IsLostInClient(record["job"].Text());
}

// After what the mark's job made was deleted.
HRESULT Unmark(ServerContext& server, std::string_view kind, const std::string& key, const JsonObject& record) {
  if (!server.jobs.IsLostInClient(record["job"].Text())) return server.records.Erase(kind, key);
  JsonObject deleted = record.Clone();
  deleted.Set("deleted", true);
  return server.records.Put(kind, key, deleted);
}

// S_FALSE when the folder is not there, as after a job that failed and deleted it itself. The writes of a worker that
// died may still be on their way, and land after a first look: a second, a moment later, takes them.
HRESULT DeleteCacheFolder(const CloudStore& store, const std::string& prefix) {
  constexpr auto kLateWrites = std::chrono::seconds(1);
  bool deleted = false;
  for (const bool again : {false, true}) {
    if (again) std::this_thread::sleep_for(kLateWrites);
    bool exists = false;
    RETURN_IF_FAILED(store.DirectoryExists(prefix, exists));
    if (!exists) continue;
    RETURN_IF_FAILED(store.DeleteDirectory(prefix));
    deleted = true;
  }
  return deleted ? S_OK : S_FALSE;
}

}  // namespace

void SettleObjectsInMaking(ServerContext& server) {
  constexpr ServerLogger kLog("ObjectsInMaking");
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(kObjectsInMaking, records); FAILED(hr)) {
    kLog.LogErrorInfo("The cache folders that jobs were filling cannot be listed.", hr);
    return;
  }
  for (const JsonObject& record : records) {
    if (server.jobs.IsOpen(record["job"].Text()) || AwaitsItsClient(server, record)) continue;
    const Holder holder = HolderOf(server, record);
    if (holder.awaits_settling) continue;
    const std::string store_id = record["store"].Text();
    const std::string prefix = record["prefix"].Text();
    if (!holder.held) {
      DataStoreItem item;
      std::shared_ptr<CloudStore> store;
      HRESULT hr = server.data_stores.Find(store_id, WithSecrets::kYes, item);
      if (SUCCEEDED(hr)) hr = CloudStore::Open(item, store);
      if (SUCCEEDED(hr)) hr = DeleteCacheFolder(*store, prefix);
      if (FAILED(hr)) {
        kLog.LogErrorInfo(fmt::format("The folder {} of the store {}, which no service holds, cannot be deleted now.",
                                      prefix, store_id),
                          hr);
        continue;
      }
      if (hr == S_OK && record.Has("deletedService")) {
        kLog.Log(LogLevel::kProgress, LogCode::kStep, "{} of the store {} goes with the deleted service {}.", prefix,
                 store_id, record["deletedService"].Text());
      } else if (hr == S_OK) {
        kLog.Warning("The job {} ended before a service held {} of the store {}, which is deleted.",
                     record["job"].Text(), prefix, store_id);
      }
    }
    if (const HRESULT hr = Unmark(server, kObjectsInMaking, fmt::format("{}{}", store_id, prefix), record);
        FAILED(hr)) {
      kLog.LogErrorInfo("The mark of a cache folder in making cannot be removed.", hr);
    }
  }
}

void SettleDatabasesInMaking(ServerContext& server) {
  constexpr ServerLogger kLog("DatabasesInMaking");
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(kDatabaseInMaking, records); FAILED(hr)) {
    kLog.LogErrorInfo("The databases that jobs were making cannot be listed.", hr);
    return;
  }
  std::erase_if(records, [&](const JsonObject& record) {
    return server.jobs.IsOpen(record["job"].Text()) || AwaitsItsClient(server, record);
  });
  if (records.empty()) return;
  DataStoreItem store;
  CouchDBClient client;
  if (FAILED(server.data_stores.Find(kManagedDocumentStorePath, WithSecrets::kYes, store)) ||
      FAILED(client.Connect(store.ConnectionString()))) {
    kLog.Warning(
        "The document store does not answer. {} database(s) that ended jobs made for no service are deleted "
        "later: {}",
        records.size(), GetErrorDescription());
    ClearErrorInfo();
    return;
  }
  for (const JsonObject& record : records) {
    const std::string database = record["database"].Text();
    const HRESULT deleted = client.DeleteDB(database);
    if (FAILED(deleted)) {
      kLog.LogErrorInfo(fmt::format("The database {}, which no service holds, cannot be deleted now.", database),
                        deleted);
      continue;
    }
    if (deleted == S_OK && record.Has("deletedService")) {
      kLog.Log(LogLevel::kProgress, LogCode::kStep, "The database {} goes with the deleted service {}.", database,
               record["deletedService"].Text());
    } else if (deleted == S_OK) {
      kLog.Warning("The job {} ended before a service held the database {}, which is deleted.", record["job"].Text(),
                   database);
    }
    if (const HRESULT hr = Unmark(server, kDatabaseInMaking, database, record); FAILED(hr)) {
      kLog.LogErrorInfo("The mark of a database in making cannot be removed.", hr);
    }
  }
}

namespace {

// The uuids of the layers of a scene cache in the document store, which end the names of their databases: the root's
// and each sublayer's.
std::vector<std::string> SceneLayerUuids(const FileSystemPath& cache_folder) {
  std::vector<FileSystemPath> configurations = {cache_folder / "cache_config.json"};
  std::vector<FileSystemPath> sublayers;
  if (SUCCEEDED((cache_folder / "sublayers").List(sublayers))) {
    for (const FileSystemPath& sublayer : sublayers) configurations.push_back(sublayer / "cache_config.json");
  }
  ClearErrorInfo();
  std::vector<std::string> uuids;
  for (const FileSystemPath& configuration : configurations) {
    JsonObject cache;
    if (FAILED(JsonObject::ReadFile(configuration, cache))) continue;
    for (const JsonValue& layer : cache["layers"].Elements()) {
      if (const std::string uuid = layer["uuid"].Text(); uuid.size() >= kLeastUuidLength) uuids.push_back(uuid);
    }
  }
  ClearErrorInfo();
  return uuids;
}

// A mark that a job holds stays as it is: its job's settling deletes what it marks, and, for a client that may live
// on, keeps the mark until then.
HRESULT MarkUnlessMarked(ServerContext& server, std::string_view kind, const std::string& key, JsonObject mark) {
  if (JsonObject held; SUCCEEDED(server.records.Get(kind, key, held))) return S_OK;
  ClearErrorInfo();
  return server.records.Put(kind, key, std::move(mark));
}

// The store is waited for only briefly: a deletion holds its caller, which, when it takes back a deployment that the
// store failed, has already waited the store's full silence once.
HRESULT MarkSceneDatabases(ServerContext& server, const Service& service, const std::vector<std::string>& uuids) {
  DataStoreItem store;
  CouchDBClient client;
  std::vector<std::string> databases;
  RETURN_IF_FAILED(server.data_stores.Find(kManagedDocumentStorePath, WithSecrets::kYes, store));
  RETURN_IF_FAILED(client.Connect(store.ConnectionString(), CouchDBClient::Patience::kBrief));
  RETURN_IF_FAILED(client.ListDBs(databases));
  for (const std::string& database : databases) {
    if (std::ranges::none_of(uuids, [&](const std::string& uuid) { return database.ends_with(uuid); })) continue;
    RETURN_IF_FAILED(MarkUnlessMarked(server, kDatabaseInMaking, database,
                                      {{"database", database}, {"deletedService", service.Id().FullName()}}));
  }
  return S_OK;
}

// Only a tree that a deployment made, "/tolvarcache/" and a new GUID's digits, is the service's own: a scene package's
// begins with an "a", a tile or vector tile package's does not.
bool IsDeployedTree(std::string_view prefix) {
  constexpr size_t kGuidDigits = 32;
  const std::string_view root = CacheUtils::kCloudCacheRoot;
  if (!prefix.starts_with(root)) return false;
  std::string_view name = prefix.substr(root.size());
  if (name.size() == kGuidDigits + 1 && name[0] == 'a') name.remove_prefix(1);
  return name.size() == kGuidDigits &&
         std::ranges::all_of(name, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The hosted services that a package is deployed to: scene, tile and vector tile packages.
bool IsOfADeployedPackage(const Service& service) {
  if (!service.IsHosted() || service.IsExtractedCache()) return false;
  const std::string type = service.Type();
  return type == kSceneServer || type == ServiceType::kMapServer || type == ServiceType::kImageServer ||
         type == ServiceType::kVectorTileServer;
}

}  // namespace

DeployedDataOfService DeployedDataOf(const Service& service) {
  DeployedDataOfService data;
  if (!IsOfADeployedPackage(service)) return data;
  const std::string store = service.Property("cacheStoreId");
  const std::string prefix = service.Property("pathInCachedStore");
  if (!store.empty()) {
    if (IsDeployedTree(prefix)) data.objects = {store, prefix};
    return data;
  }
  if (service.Type() != kSceneServer) return data;
  const PreservedErrorInfo preserved;
  if (FindSceneCache(service, data.cache_folder) == S_OK) data.layer_uuids = SceneLayerUuids(data.cache_folder);
  return data;
}

void DeleteDeployedDataOf(ServerContext& server, const Service& service, const DeployedDataOfService& data) {
  constexpr ServerLogger kLog("DeleteService");
  const PreservedErrorInfo preserved;
  if (!data.layer_uuids.empty()) {
    // A store that does not answer now is not asked again to settle: the end of the next job settles the marks.
    if (const HRESULT hr = MarkSceneDatabases(server, service, data.layer_uuids); FAILED(hr)) {
      kLog.LogErrorInfo(fmt::format("The databases of the scene service {} cannot be found.", service.Id().FullName()),
                        hr);
    } else {
      SettleDatabasesInMaking(server);
    }
  }
  if (!data.cache_folder.IsEmpty()) IgnoreFailure(data.cache_folder.DeleteTree());
  if (const auto& [store, prefix] = data.objects; !store.empty()) {
    const HRESULT hr =
        MarkUnlessMarked(server, kObjectsInMaking, fmt::format("{}{}", store, prefix),
                         {{"store", store}, {"prefix", prefix}, {"deletedService", service.Id().FullName()}});
    if (FAILED(hr)) kLog.LogErrorInfo("The objects of a deleted service cannot be marked for deletion.", hr);
    SettleObjectsInMaking(server);
  }
}

void AddSystemRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(kRestPath, {{kGetOrPost, kAnyone, "info", GetRestInfo}});
  router.Add(kAdminPath, {
                             {kGetOrPost, kUser, "", GetAdminRoot},
                             {kGetOrPost, kAdministrator, "system/directories", GetDirectories},
                             {kGetOrPost, kAdministrator, "system/properties", GetProperties},
                             {kGetOrPost, kAdministrator, "system/handlers/rest/cache/clear", ClearRestCache},
                             {kGetOrPost, kAdministrator, "clusters", GetClusters},
                             {kGetOrPost, kAdministrator, "clusters/default/machines", GetMachines},
                             {kGetOrPost, kAnyone, "machines/join", GetMachineChannel},
                             {kPost, kAdministrator, "machines/register", RegisterMachine},
                             {kGetOrPost, kAdministrator, "machines", GetMachines},
                             {kGetOrPost, kAdministrator, "machines/{name}", GetMachine},
                             {kPost, kAdministrator, "machines/{name}/start", StartMachine},
                             {kPost, kAdministrator, "machines/{name}/stop", StopMachine},
                             {kPost, kAdministrator, "uploads/upload", AddUpload},
                             {kPost, kAdministrator, "uploads/register", RegisterUpload},
                             {kPost, kAdministrator, "uploads/{id}/uploadPart", UploadPart},
                             {kPost, kAdministrator, "uploads/{id}/commit", CommitUpload},
                             {kGetOrPost, kAdministrator, "uploads/{id}", GetUpload},
                             {kGetOrPost, kAdministrator, "uploads/{id}/download", DownloadUpload},
                             {kPost, kAdministrator, "uploads/{id}/delete", DeleteUpload},
                             {kGetOrPost, kAdministrator, "data/items", ListDataStores},
                             {kGetOrPost, kAdministrator, "data/item", GetDataStore},
                             {kPost, kAdministrator, "data/registerItem", RegisterDataStore},
                             {kPost, kAdministrator, "data/unregisterItem", UnregisterDataStore},
                             {kPost, kAdministrator, "data/machine/prepareNoSQLDB", PrepareDocumentStore},
                             {kPost, kAdministrator, "data/machine/configNosqlDBRepl", ConfigureReplication},
                             {kPost, kAdministrator, "data/machine/databaseInMaking", MarkDatabaseInMaking},
                             {kPost, kAdministrator, "data/machine/objectsInMaking", MarkObjectsInMaking},
                             {kPost, kAdministrator, "data/machine/clientRuns/open", OpenClientRun},
                             {kPost, kAdministrator, "data/machine/clientRuns/{jobId}/heartbeat", BeatClientRun},
                             {kPost, kAdministrator, "data/machine/clientRuns/{jobId}/close", CloseClientRun},
                         });
}

}  // namespace zandrel::server
