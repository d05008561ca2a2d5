#include "platform/geodatabase/catalog/replicas.h"

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

std::string CanonicalId(std::string_view id) { return ToUpper(Trim(id, "{} ")); }

JsonObject ToItem(const Replica& replica) {
  JsonArray layers;
  for (const ReplicaLayer& layer : replica.layers) {
    layers.Add(JsonObject{{"id", layer.id},
                          {"dataset", layer.dataset},
                          {"where", layer.where},
                          {"useGeometry", layer.use_geometry},
                          {"serverGen", layer.generation},
                          {"type", static_cast<int>(layer.type)}});
  }
  return {{"replicaName", replica.name},
          {"replicaID", replica.id},
          {"replicaOwner", replica.owner},
          {"serviceUrl", replica.service_url},
          {"creationDate", replica.creation_date},
          {"lastSyncDate", replica.last_sync_date},
          {"replicaServerGen", replica.generation},
          {"geometry", replica.geometry.IsNull() ? JsonValue() : ToJson(replica.geometry)},
          {"layers", layers},
          {"options", replica.options}};
}

HRESULT FromItem(const JsonObject& item, Replica& replica) {
  replica = {.id = item["replicaID"].Text(),
             .name = item["replicaName"].Text(),
             .owner = item["replicaOwner"].Text(),
             .service_url = item["serviceUrl"].Text(),
             .creation_date = item["creationDate"].AsInt64().value_or(0),
             .last_sync_date = item["lastSyncDate"].AsInt64().value_or(0),
             .generation = item["replicaServerGen"].AsInt64().value_or(0),
             .options = item["options"].Members()};
  for (const JsonValue& layer : item["layers"].Elements()) {
    replica.layers.push_back({layer["id"].AsInt().value_or(0), layer["dataset"].Text(), layer["where"].Text(),
                              layer["useGeometry"].AsBool().value_or(true), layer["serverGen"].AsInt64().value_or(0),
                              static_cast<DatasetType>(layer["type"].AsInt().value_or(5))});
  }
  return item["geometry"].IsNull() ? S_OK : FromJson(item["geometry"].Members(), replica.geometry);
}

// One service has many addresses, which agree from "/services/" on.
std::string ServiceOf(const std::string& url) {
  const size_t start = FindNoCase(url, "/services/");
  return ToLower(Trim(start == std::string::npos ? url : url.substr(start), "/"));
}

bool IsOfCallersService(const JsonObject& item) {
  const std::string url = GetServerProperty(ServerProperty::kServiceUrl).Text();
  return url.empty() || ServiceOf(url) == ServiceOf(item["serviceUrl"].Text());
}

bool IsOpenToCaller(const JsonObject& item) {
  const Variant user = GetServerProperty(ServerProperty::kLoggedInUser);
  return user.IsNull() || GetServerProperty(ServerProperty::kIsServiceOwner).AsBool().value_or(false) ||
         EqualsNoCase(user.Text(), item["replicaOwner"].Text());
}

HRESULT ReadAsCaller(Workspace& workspace, std::string_view id, JsonObject& item) {
  const HRESULT found = workspace.Storage().ReadItem(ItemKind::kReplica, CanonicalId(id), item);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE || !IsOfCallersService(item)) {
    return Fail(GDB_E_REPLICA_NOT_FOUND, "The replica '{}' was not found.", id);
  }
  if (IsOpenToCaller(item)) return S_OK;
  return Fail(GDB_E_REPLICA_ACCESS_DENIED, "The replica '{}' belongs to another user.", id);
}

HRESULT CheckLayersAreTracked(Workspace& workspace, const Replica& replica) {
  for (const ReplicaLayer& layer : replica.layers) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(layer.dataset, table));
    if (!table->Definition().replica_tracking) {
      return Fail(E_FAIL, "The table '{}' does not have replica tracking.", table->Name());
    }
  }
  return S_OK;
}

}  // namespace

HRESULT RegisterReplica(Workspace& workspace, Replica& replica) {
  RETURN_IF_FAILED(RequireCatalog(workspace, "replicas"));
  RETURN_IF_FAILED(CheckLayersAreTracked(workspace, replica));
  replica.id = CanonicalId(ToString(NewGuid()));
  replica.creation_date = replica.last_sync_date = UtcNow();
  if (replica.owner.empty()) replica.owner = GetServerProperty(ServerProperty::kLoggedInUser).Text();
  if (replica.service_url.empty()) replica.service_url = GetServerProperty(ServerProperty::kServiceUrl).Text();
  return workspace.Storage().WriteItem(ItemKind::kReplica, replica.id, ToItem(replica));
}

HRESULT OpenReplica(Workspace& workspace, std::string_view id, Replica& replica) {
  JsonObject item;
  RETURN_IF_FAILED(ReadAsCaller(workspace, id, item));
  return FromItem(item, replica);
}

HRESULT UpdateReplica(Workspace& workspace, const Replica& replica) {
  JsonObject item;
  RETURN_IF_FAILED(ReadAsCaller(workspace, replica.id, item));
  return workspace.Storage().WriteItem(ItemKind::kReplica, CanonicalId(replica.id), ToItem(replica));
}

HRESULT UnregisterReplica(Workspace& workspace, std::string_view id) {
  JsonObject item;
  RETURN_IF_FAILED(ReadAsCaller(workspace, id, item));
  return workspace.Storage().DeleteItem(ItemKind::kReplica, CanonicalId(id));
}

HRESULT ListReplicas(Workspace& workspace, JsonArray& list) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(workspace.Storage().ReadItems(ItemKind::kReplica, items));
  list = JsonArray();
  for (const JsonObject& item : items) {
    if (!IsOfCallersService(item) || !IsOpenToCaller(item)) continue;
    list.Add(JsonObject{{"replicaName", item["replicaName"]}, {"replicaID", item["replicaID"]}});
  }
  return S_OK;
}

HRESULT DescribeReplica(Workspace& workspace, std::string_view id, JsonObject& description) {
  RETURN_IF_FAILED(ReadAsCaller(workspace, id, description));
  const JsonObject options = description["options"].Members();
  description.Remove("options");
  for (const JsonValue& layer : description["layers"].Elements()) {
    layer.Members().Remove("dataset");
    layer.Members().Remove("type");
  }
  for (const auto& [name, value] : options) {
    if (!description.Has(name)) description.Set(name, value);
  }
  return S_OK;
}

HRESULT IsReplicated(const Table& table, bool& replicated) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(table.GetWorkspace().Storage().ReadItems(ItemKind::kReplica, items));
  replicated = false;
  for (const JsonObject& item : items) {
    for (const JsonValue& layer : item["layers"].Elements()) {
      if (IsSameDataset(layer["dataset"].Text(), table.StoredName())) replicated = true;
    }
  }
  return S_OK;
}

HRESULT UnregisterReplicasHolding(const Table& table) {
  Workspace& workspace = table.GetWorkspace();
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(workspace.Storage().ReadItems(ItemKind::kReplica, items));
  for (const JsonObject& item : items) {
    const JsonArray layers = item["layers"].Elements();
    const bool holds = std::ranges::any_of(
        layers, [&](const JsonValue& layer) { return IsSameDataset(layer["dataset"].Text(), table.StoredName()); });
    if (holds) RETURN_IF_FAILED(workspace.Storage().DeleteItem(ItemKind::kReplica, item["replicaID"].Text()));
  }
  return S_OK;
}

HRESULT ReadSyncReplica(Workspace& geodatabase, Replica& replica) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(geodatabase.Storage().ReadItems(ItemKind::kReplica, items));
  if (items.empty()) return S_FALSE;
  RETURN_IF_FAILED(FromItem(items.front(), replica));
  for (ReplicaLayer& layer : replica.layers) {
    DatasetName found;
    const HRESULT hr = geodatabase.FindDataset(layer.dataset, DatasetType::kAny, found);
    RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) {
      return Fail(GDB_E_DATASET_NOT_FOUND, "The replica '{}' holds the table '{}', which '{}' lacks.", replica.name,
                  layer.dataset, geodatabase.Path().Text());
    }
    layer.type = found.type;
  }
  return S_OK;
}

HRESULT WriteSyncReplica(Workspace& geodatabase, const Replica& replica) {
  RETURN_IF_FAILED(RequireCatalog(geodatabase, "replicas"));
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(geodatabase.Storage().ReadItems(ItemKind::kReplica, items));
  for (const JsonObject& item : items) {
    RETURN_IF_FAILED(geodatabase.Storage().DeleteItem(ItemKind::kReplica, item["replicaID"].Text()));
  }
  return geodatabase.Storage().WriteItem(ItemKind::kReplica, CanonicalId(replica.id), ToItem(replica));
}

HRESULT ValidateSyncReplica(Workspace& target, const Replica& replica) {
  RETURN_IF_FAILED(RequireCatalog(target, "replicas"));
  if (CanonicalId(replica.id).empty()) return Fail(E_INVALIDARG, "The replica '{}' has no ID.", replica.name);
  std::set<int> ids;
  for (const ReplicaLayer& layer : replica.layers) {
    if (!ids.insert(layer.id).second) {
      return Fail(E_INVALIDARG, "The replica '{}' lists the layer {} twice.", replica.name, layer.id);
    }
    TablePtr table;
    RETURN_IF_FAILED(target.OpenTable(layer.dataset, table));
    if (table->GlobalIdIndex() < 0 || !table->Definition().replica_tracking) {
      return Fail(E_FAIL, "The table '{}' of the replica '{}' needs GlobalIDs and replica tracking.", table->Name(),
                  replica.name);
    }
  }
  JsonObject existing;
  const HRESULT found = target.Storage().ReadItem(ItemKind::kReplica, CanonicalId(replica.id), existing);
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The replica '{}' is registered already.", replica.id);
  return S_OK;
}

HRESULT FixGenerationNumbers(Workspace& target, Replica& replica) {
  RETURN_IF_FAILED(GetCurrentGeneration(target, replica.generation));
  for (ReplicaLayer& layer : replica.layers) layer.generation = replica.generation;
  return S_OK;
}

HRESULT RegisterSyncReplica(Workspace& target, Replica& replica, int attempts, Duration pause) {
  RETURN_IF_FAILED(ValidateSyncReplica(target, replica));
  replica.id = CanonicalId(replica.id);
  if (replica.creation_date == 0) replica.creation_date = UtcNow();
  replica.last_sync_date = UtcNow();
  HRESULT hr = S_OK;
  for (int attempt = 1;; ++attempt) {
    hr = target.Storage().WriteItem(ItemKind::kReplica, replica.id, ToItem(replica));
    if (SUCCEEDED(hr) || attempt >= attempts) return hr;
    Sleep(pause);
  }
}

}  // namespace zandrel
