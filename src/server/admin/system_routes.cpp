#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_store.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "server/admin/store_marks.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/published_services.h"

namespace zandrel::server {
namespace {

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

// The job that holds the mark `key` of `kind`, other than `job`, while it may still make what it marks: while it runs,
// and while a client of it that was taken as lost may live on: a client that has ended makes nothing more, though the
// server settles its run only at its next look. Empty when there is none.
std::string OtherMaker(ServerContext& server, std::string_view kind, const std::string& key, const std::string& job) {
  JsonObject record;
  if (FAILED(server.records.Get(kind, key, record))) {
    ClearErrorInfo();
    return {};
  }
  const std::string holder = record["job"].Text();
  if (holder == job || !(server.jobs.IsOpen(holder) || server.jobs.MayLiveOnInClient(holder))) return {};
  return holder;
}

// The job did not make what it marked: the mark, when it is the job's own, goes. Heard also from a client that was
// taken as lost, whose marks are kept until it ends: what it did not make is never its to delete.
HRESULT ForgetMarkOfJob(ServerContext& server, std::string_view kind, const std::string& key, const std::string& job) {
  JsonObject record;
  if (FAILED(server.records.Get(kind, key, record)) || record["job"].Text() != job) {
    ClearErrorInfo();
    return S_OK;
  }
  return server.records.Erase(kind, key);
}

// A job marks each table before it makes it; two jobs cannot make one table, and one would drop the other's.
HRESULT MarkTableInMaking(ServerContext& server, const Request& request, Response&) {
  std::string table;
  std::string job;
  RETURN_IF_FAILED(request.Require("table", table));
  RETURN_IF_FAILED(request.Require("jobId", job));
  const std::string key = ToLower(ParseTableName(table).table);
  if (request.Flag("notMade")) return ForgetMarkOfJob(server, kTableInMaking, key, job);
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  if (!server.jobs.IsOpen(job)) return S_OK;
  if (const std::string other = OtherMaker(server, kTableInMaking, key, job); !other.empty()) {
    return Fail(E_ALREADYEXISTS, "The job {} is making the table {}.", other, table);
  }
  RETURN_IF_FAILED(RefuseStandingTable(server, job, table));
  return server.records.Put(kTableInMaking, key, {{"job", job}, {"table", table}});
}

// Only a folder below the input directory is a service's input folder: no call can have the server delete another.
// Nor does a job mark a folder that stands already, or that another job makes: its loss would delete what it did not
// make.
HRESULT MarkInputFolderInMaking(ServerContext& server, const Request& request, Response&) {
  std::string folder;
  std::string job;
  RETURN_IF_FAILED(request.Require("folder", folder));
  RETURN_IF_FAILED(request.Require("jobId", job));
  const FileSystemPath path(folder);
  const FileSystemPath input = server.site.Folder(kInputDirectory);
  if (!path.IsFullPath() || path == input || !path.IsWithin(input)) {
    return Fail(E_INVALIDARG, "'{}' is not a folder below the input directory.", FirstCharacters(folder, 200));
  }
  if (request.Flag("notMade")) return ForgetMarkOfJob(server, kInputFolderInMaking, path.Text(), job);
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  if (!server.jobs.IsOpen(job)) return S_OK;
  if (const std::string other = OtherMaker(server, kInputFolderInMaking, path.Text(), job); !other.empty()) {
    return Fail(E_ALREADYEXISTS, "The job {} is making the folder {}.", other, path.Text());
  }
  JsonObject own;
  const bool marked = SUCCEEDED(server.records.Get(kInputFolderInMaking, path.Text(), own)) && own["job"].Text() == job;
  ClearErrorInfo();
  if (!marked && path.Exists()) {
    return Fail(E_ALREADYEXISTS, "The folder {} exists already: a job marks only a folder that it makes.", path.Text());
  }
  return server.records.Put(kInputFolderInMaking, path.Text(), {{"job", job}, {"folder", path.Text()}});
}

}  // namespace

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
                             {kPost, kAdministrator, "data/machine/tableInMaking", MarkTableInMaking},
                             {kPost, kAdministrator, "data/machine/inputFolderInMaking", MarkInputFolderInMaking},
                             {kPost, kAdministrator, "data/machine/clientRuns/open", OpenClientRun},
                             {kPost, kAdministrator, "data/machine/clientRuns/{jobId}/heartbeat", BeatClientRun},
                             {kPost, kAdministrator, "data/machine/clientRuns/{jobId}/close", CloseClientRun},
                         });
}

}  // namespace zandrel::server
