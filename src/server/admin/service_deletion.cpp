#include "server/admin/service_deletion.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/copy/replica_description_file.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/warehouse.h"
#include "server/admin/data_store_registry.h"
#include "server/admin/service_marks.h"
#include "server/rest/hosted_features.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/configuration_defaults.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

// A definition names its data store by its path, its name or its ID.
bool IsRelationalOnManaged(DataStoreRegistry& stores, const Service& service) {
  if (service.Type() != ServiceType::kFeatureServer || !EqualsNoCase(service.configuration["provider"].Text(), "ZDS")) {
    return false;
  }
  DataStoreItem store;
  if (FAILED(stores.Find(HostedFeatures::DataStoreOf(service), WithSecrets::kNo, store))) {
    ClearErrorInfo();
    return false;
  }
  return EqualsNoCase(store.Path(), kManagedDatabasePath);
}

// The names of the managed tables that a relational feature service's definition lists.
std::vector<std::string> ListedTables(DataStoreRegistry& stores, const Service& service) {
  std::vector<std::string> names;
  if (!IsRelationalOnManaged(stores, service)) return names;
  const JsonValue& definition = service.configuration["jsonProperties"];
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : definition[list].Elements()) {
      const std::string name = entry["adminLayerInfo"]["tableName"].AsString().value_or(entry["name"].Text());
      if (!name.empty()) names.push_back(ParseTableName(name).table);
    }
  }
  return names;
}

// The managed tables that the definitions of the services on the server list, but for `except`'s.
HRESULT TablesOfOtherServices(ServerContext& server, const std::optional<ServiceId>& except,
                              std::set<std::string, LessNoCase>& names) {
  std::vector<Service> services;
  RETURN_IF_FAILED(server.services.ListAll(services));
  for (const Service& other : services) {
    if (except && EqualsNoCase(other.Id().AdminPath(), except->AdminPath())) continue;
    for (std::string& name : ListedTables(server.data_stores, other)) names.insert(std::move(name));
  }
  return S_OK;
}

// The tables into which a relational feature service on the managed database was published, as its definition lists
// them, but for those that another service's definition lists too: those are still in use. A service over another
// store has none: its tables are its owner's, and stay.
HRESULT OpenManagedTables(ServerContext& server, const Service& service,
                          const std::set<std::string, LessNoCase>& in_use, WorkspacePtr& workspace,
                          std::vector<TablePtr>& tables) {
  const std::vector<std::string> names = ListedTables(server.data_stores, service);
  if (names.empty()) return S_FALSE;
  RETURN_IF_FAILED(OpenManagedDatabase(server, workspace));
  for (const std::string& name : names) {
    if (in_use.contains(name)) continue;
    TablePtr table;
    const HRESULT hr = workspace->OpenTable(name, table);
    if (hr == GDB_E_DATASET_NOT_FOUND) continue;  // Gone already.
    RETURN_IF_FAILED(hr);
    if (std::ranges::find(tables, table) == tables.end()) tables.push_back(table);  // Shared by two entries.
  }
  return S_OK;
}

// The service's replicas go with it, and then its tables. A replica of a table that another service still uses
// stays with that table.
HRESULT DeleteManagedTables(const Service& service, Workspace& workspace,
                            const std::set<std::string, LessNoCase>& in_use, std::vector<TablePtr>& tables) {
  JsonArray replicas;
  RETURN_IF_FAILED(AppendReplicasOf(workspace, service, replicas));
  for (const JsonValue& entry : replicas) {
    Replica replica;
    RETURN_IF_FAILED(OpenReplica(workspace, entry["replicaID"].Text(), replica));
    const bool used = std::ranges::any_of(replica.layers, [&](const ReplicaLayer& layer) {
      return in_use.contains(ParseTableName(layer.dataset).table);
    });
    if (!used) RETURN_IF_FAILED(UnregisterReplica(workspace, replica.id));
  }
  for (const TablePtr& table : tables) {
    DatasetName found;
    if (workspace.FindDataset(table->StoredName(), DatasetType::kAny, found) == S_OK) {
      // Also a replica that names the service by a name it had before, or another service.
      RETURN_IF_FAILED(UnregisterReplicasHolding(*table));
      RETURN_IF_FAILED(table->Delete());
    }
  }
  return S_OK;
}

// The views and materialized views that were made in a warehouse for the layers of a feature service, which the
// layers list as owned: they go with the service, while the warehouse's own tables stay. Only objects named as the
// system names them, from the service's data ID, are dropped. The service is gone by then, so a failure is logged.
void DropWarehouseObjectsOf(ServerContext& server, const Service& service) {
  constexpr ServerLogger kLog("DeleteService");
  if (service.Type() != ServiceType::kFeatureServer) return;
  const JsonValue& definition = service.configuration["jsonProperties"];
  const std::string data_id = definition["adminServiceInfo"]["serviceDataId"].Text();
  if (data_id.empty()) return;
  const std::string prefix = "tvx___svc" + data_id + "_lyr";
  std::vector<std::string> names;
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& layer : definition[list].Elements()) {
      for (const JsonValue& owned : layer["adminLayerInfo"]["ownedDatasets"].Elements()) {
        const std::string type = owned["type"].Text();
        const std::string name = owned["name"].Text();
        std::string object = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
        std::erase(object, '"');
        if ((EqualsNoCase(type, "dbView") || EqualsNoCase(type, "dbMaterializedView")) &&
            StartsWithNoCase(object, prefix)) {
          names.push_back(name);
        }
      }
    }
  }
  if (names.empty()) return;
  const PreservedErrorInfo preserved;
  WorkspacePtr warehouse;
  if (FAILED(server.data_stores.OpenDatabase(HostedFeatures::DataStoreOf(service), warehouse))) {
    kLog.Warning("The views of the service {} in its warehouse were not dropped: {}", service.Id().FullName(),
                 GetErrorDescription());
    return;
  }
  for (const std::string& name : names) {
    if (FAILED(DropWarehouseView(*warehouse, name))) {
      kLog.Warning("The view {} of the service {} was not dropped: {}", name, service.Id().FullName(),
                   GetErrorDescription());
    }
  }
}

// The names of the copies that the description files of a service's input folder list.
std::vector<std::string> CopiesListedIn(const FileSystemPath& input_folder) {
  const FileSystemPath folder = input_folder / "extracted" / "gvxTables";
  std::vector<FileSystemPath> files;
  std::vector<std::string> names;
  if (!folder.IsDirectory() || FAILED(folder.List(files, "*.xml"))) {
    ClearErrorInfo();
    return names;
  }
  for (const FileSystemPath& file : files) {
    ReplicaDescription description;
    if (ReadReplicaDescriptionFile(file, description) != S_OK) continue;
    for (const ReplicaDataset& dataset : description.datasets) {
      const std::string name = ParseTableName(dataset.target_name.empty() ? dataset.name : dataset.target_name).table;
      if (!name.empty() &&
          std::ranges::none_of(names, [&](const auto& listed) { return EqualsNoCase(listed, name); })) {
        names.push_back(name);
      }
    }
  }
  ClearErrorInfo();
  return names;
}

// The tables that a map document draws from: the "dataset" of each of its data connections, at any depth.
void CollectDatasets(const JsonValue& value, std::set<std::string, LessNoCase>& tables) {
  if (const std::optional<JsonObject> members = value.AsObject()) {
    for (const JsonMember& member : *members) {
      if (member.name == "dataset" && member.value.IsString()) tables.insert(ParseTableName(member.value.Text()).table);
      CollectDatasets(member.value, tables);
    }
  } else if (const std::optional<JsonArray> elements = value.AsArray()) {
    for (const JsonValue& element : *elements) CollectDatasets(element, tables);
  }
}

// The managed tables that standing services use: the relational ones that their definitions list, the copies that
// their input folders list, and those that their documents draw from. A layer that is only called like a table does
// not hold it.
HRESULT TablesOfStandingServices(ServerContext& server, const std::optional<ServiceId>& except,
                                 std::set<std::string, LessNoCase>& tables) {
  RETURN_IF_FAILED(TablesOfOtherServices(server, except, tables));
  std::vector<Service> services;
  RETURN_IF_FAILED(server.services.ListAll(services));
  for (const Service& service : services) {
    if (except && EqualsNoCase(service.Id().AdminPath(), except->AdminPath())) continue;
    for (std::string& name : CopiesListedIn(NamedInputFolder(server.site, service.Id()))) tables.insert(name);
    JsonObject document;
    if (const FileSystemPath file(service.Property("filePath"));
        file.IsFile() && SUCCEEDED(JsonObject::ReadFile(file, document))) {
      CollectDatasets(JsonValue(document), tables);
    }
    ClearErrorInfo();
  }
  return S_OK;
}

}  // namespace

HRESULT DropCopiesListedIn(ServerContext& server, const FileSystemPath& input_folder,
                           const std::optional<ServiceId>& except) {
  constexpr ServerLogger kLog("DeleteService");
  const std::vector<std::string> names = CopiesListedIn(input_folder);
  if (names.empty()) return S_FALSE;
  std::set<std::string, LessNoCase> in_use;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(TablesOfStandingServices(server, except, in_use));
  RETURN_IF_FAILED(OpenManagedDatabase(server, workspace));
  for (const std::string& name : names) {
    if (in_use.contains(name)) continue;
    TablePtr table;
    HRESULT hr = workspace->OpenTable(name, table);
    if (hr == GDB_E_DATASET_NOT_FOUND) {
      ClearErrorInfo();
      continue;  // Gone with its service already.
    }
    if (SUCCEEDED(hr)) hr = table->Delete();
    if (FAILED(hr)) {
      kLog.LogErrorInfo(fmt::format("The copy {} of a replaced service's data stays in the managed database.", name),
                        hr);
    }
  }
  return S_OK;
}

HRESULT ManagedTablesInUse(ServerContext& server, std::set<std::string, LessNoCase>& names) {
  return TablesOfOtherServices(server, std::nullopt, names);
}

HRESULT ManagedTablesOfStandingServices(ServerContext& server, std::set<std::string, LessNoCase>& names) {
  return TablesOfStandingServices(server, std::nullopt, names);
}

HRESULT OpenManagedDatabase(ServerContext& server, WorkspacePtr& workspace) {
  DataStoreItem store;
  RETURN_IF_FAILED(server.data_stores.Find(kManagedDatabasePath, WithSecrets::kYes, store));
  return GetEgdbWithDSID(store, workspace, WorkspaceAccess::kReadWrite);
}

HRESULT DropManagedTablesOf(ServerContext& server, const Service& service, const std::optional<ServiceId>& except,
                            const std::function<HRESULT()>& while_locked) {
  std::set<std::string, LessNoCase> in_use;
  WorkspacePtr workspace;
  std::vector<TablePtr> tables;
  std::deque<ExclusiveSchemaLockScope> locks;
  if (!ListedTables(server.data_stores, service).empty()) {
    RETURN_IF_FAILED(TablesOfOtherServices(server, except, in_use));
  }
  // Nothing is deleted while another connection uses a table.
  RETURN_IF_FAILED(OpenManagedTables(server, service, in_use, workspace, tables));
  for (const TablePtr& table : tables) RETURN_IF_FAILED(locks.emplace_back().Acquire(*table));
  if (while_locked) RETURN_IF_FAILED(while_locked());
  locks.clear();
  return workspace ? DeleteManagedTables(service, *workspace, in_use, tables) : S_OK;
}

HRESULT DeleteService(ServerContext& server, const ServiceId& id, bool keep_portal_items, bool keep_tables) {
  Service service;
  RETURN_IF_FAILED(server.services.Get(id, service));
  const auto delete_service = [&] {
    RETURN_IF_FAILED(server.services.Delete(id, keep_portal_items, keep_tables));
    // A service made again under its name is not the job's.
    RETURN_IF_FAILED(server.records.Erase(kServiceStoppedForJob, id.AdminPath()));
    return server.records.Erase(kServiceInMaking, id.AdminPath());
  };
  // The tables and the item information stay for the service itself, when it is to be put back, and so does what a
  // deployed package keeps in the stores.
  if (keep_tables) return delete_service();
  const DeployedDataOfService deployed = DeployedDataOf(service);
  RETURN_IF_FAILED(DropManagedTablesOf(server, service, id, delete_service));
  DropWarehouseObjectsOf(server, service);
  DeleteDeployedDataOf(server, service, deployed);
  return S_OK;
}
}  // namespace zandrel::server
