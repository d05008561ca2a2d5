#pragma once

#include <cstdint>

#include "platform/geodatabase/table.h"
#include "server/admin/data_store_registry.h"
#include "server/rest/layer_query.h"
#include "server/services/service.h"

namespace zandrel::server {

// A hosted feature service with its database open. Fields and extents are those that the tables have now.
// Whether synchronisation is on for a feature service of these capabilities and properties.
bool IsSyncEnabled(std::string_view capabilities, const JsonValue& sync_enabled);

// Appends the replicas of the workspace that were made of `service`, by their service URL, to `replicas`.
HRESULT AppendReplicasOf(Workspace& workspace, const Service& service, JsonArray& replicas);

class HostedFeatures {
 public:
  static constexpr int64_t kDefaultRecordCount = 1000;

  HRESULT Open(DataStoreRegistry& data_stores, const Service& service);
  // The key of the data store that holds the service's tables.
  static std::string DataStoreOf(const Service& service);

  // The REST resources: the service, a layer or table, and the administrative view of it all.
  HRESULT DescribeService(JsonObject& description) const;
  HRESULT DescribeLayer(int id, JsonObject& description) const;
  HRESULT DescribeForAdministration(JsonObject& description) const;
  // The "query" of a layer or table: only the fields that it shows, and only the rows of its definition query.
  HRESULT Query(int id, const LayerQuery& query, JsonObject& answer) const;
  // Empty when the layer's table has none.
  HRESULT GetMetadata(int id, std::string& xml) const;
  // The replicas that clients made of the service: [{"replicaName", "replicaID"}].
  HRESULT ListReplicas(JsonArray& replicas) const;

 private:
  struct HostedLayer {
    JsonObject definition;  // As it was configured.
    TablePtr table;

    int Id() const { return definition["id"].AsInt().value_or(-1); }
  };
  enum class Audience { kUser, kAdministrator };

  HRESULT ReadDefinitions(std::vector<JsonObject>& definitions) const;
  HRESULT FindLayer(int id, const HostedLayer*& layer) const;
  HRESULT Describe(const HostedLayer& layer, Audience audience, JsonObject& description) const;
  JsonObject CommonMembers() const;
  // The most rows that a query answers: the service's "maxRecordCount", 1000 when it gives none or one below 1.
  int64_t MaxRecordCount() const;

  Service service_;
  std::string data_store_;
  WorkspacePtr workspace_;
  std::vector<HostedLayer> layers_;
};

}  // namespace zandrel::server
