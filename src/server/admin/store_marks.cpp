#include "server/admin/store_marks.h"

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

// A layer's uuid is a GUID's 32 digits, or its braced form.
constexpr size_t kLeastUuidLength = 32;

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

}  // namespace zandrel::server
