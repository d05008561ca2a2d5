#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/clock.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"

// The replicas that a geodatabase has handed out.
//
// Who may see one follows from the server environment. A caller that names a service sees only that service's replicas;
// one that names a user (also the empty, anonymous one) sees only that user's, unless it is the service's owner.
namespace zandrel {

struct ReplicaLayer {
  int id = 0;  // In the service.
  std::string dataset;
  std::string where;
  bool use_geometry = true;
  int64_t generation = 0;                         // Up to which the replica has the layer's changes.
  DatasetType type = DatasetType::kFeatureClass;  // Of `dataset`, as a sync replica reads it.
};

struct Replica {
  std::string id;  // A GUID in upper case, without braces.
  std::string name;
  std::string owner;
  std::string service_url;
  int64_t creation_date = 0;
  int64_t last_sync_date = 0;
  int64_t generation = 0;  // Up to which the replica has the changes of all its layers.
  Geometry geometry;       // Null is everywhere.
  std::vector<ReplicaLayer> layers;
  JsonObject options;  // Whatever else the service wants kept; its members are added to the description.
};

// Fills in the ID and the dates, and the caller as owner and service where those are empty. Every layer's table must
// have replica tracking.
HRESULT RegisterReplica(Workspace& workspace, Replica& replica);
// The ID may be in any case, with or without braces. GDB_E_REPLICA_NOT_FOUND, GDB_E_REPLICA_ACCESS_DENIED.
HRESULT OpenReplica(Workspace& workspace, std::string_view id, Replica& replica);
HRESULT UpdateReplica(Workspace& workspace, const Replica& replica);
HRESULT UnregisterReplica(Workspace& workspace, std::string_view id);

// [{"replicaName", "replicaID"}], in the order of registration.
HRESULT ListReplicas(Workspace& workspace, JsonArray& list);
// {"replicaName", "replicaID", "replicaOwner", "serviceUrl", "creationDate", "lastSyncDate", "replicaServerGen",
//  "geometry", "layers": [{"id", "where", "useGeometry", "serverGen"}]}
HRESULT DescribeReplica(Workspace& workspace, std::string_view id, JsonObject& description);

// Whether anybody's replica holds the table.
HRESULT IsReplicated(const Table& table, bool& replicated);
// Unregisters every replica, anybody's and of whichever service, that holds the table: for a table that is to be
// dropped, since such a replica could never synchronize again.
HRESULT UnregisterReplicasHolding(const Table& table);

// A mobile geodatabase that a service handed out keeps the record of its replica, the one item of its catalog's kind
// replica, with `dataset` naming its own tables. Reading gives each layer the type of its table, and fails when the
// geodatabase lacks one. S_FALSE when it holds no replica.
HRESULT ReadSyncReplica(Workspace& geodatabase, Replica& replica);
HRESULT WriteSyncReplica(Workspace& geodatabase, const Replica& replica);

// Whether `target` can take the replica as it is now: every layer's dataset a table of `target` with GlobalIDs and
// replica tracking, no layer twice, and no replica of its ID there already.
HRESULT ValidateSyncReplica(Workspace& target, const Replica& replica);
// The replica and each layer have all changes of `target` up to its current generation, as a copy just made of the
// replica's data has.
HRESULT FixGenerationNumbers(Workspace& target, Replica& replica);
// Registers the replica under its own ID, so that the geodatabase that holds it can synchronize with `target`'s
// service. A write that fails is tried again, up to `attempts` times in all, `pause` apart.
HRESULT RegisterSyncReplica(Workspace& target, Replica& replica, int attempts, Duration pause);

}  // namespace zandrel
