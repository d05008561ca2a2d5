/*
 * Creates replicas of a feature service's layers, reports changes since a generation, and
 * synchronizes replicas. The layers and wanted rows are first read into subscriptions, from the
 * request's input or the replica's record, and rows and changes are then selected through them. An
 * answer carries a generation, which the client sends back to say where to continue. A
 * synchronization applies the uploaded edits before it reads the changes, so that the outcome of a
 * contested row goes back in the same answer.
 */
#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/service_items.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/features/feature_server.h"
#include "platform/mapping/features/internal/layer_editor.h"
#include "platform/mapping/features/internal/operations.h"

namespace zandrel {
namespace {

// A layer, and which of its rows the client wants.
struct Subscription {
  ServedLayer layer;
  QueryFilter filter;
};
using Subscriptions = std::vector<Subscription>;

// A property that was never set counts as enabled, so it takes an explicit false to refuse.
HRESULT RequireSync(const FeatureRequest& request) {
  RETURN_IF_FAILED(request.Require(Capability::kSync));
  if (request.Properties()[FeatureServerProperty::kSyncEnabled].AsBool().value_or(true)) return S_OK;
  return Fail(E_ACCESSDENIED, "Sync is not enabled on the service.");
}

HRESULT Subscribe(FeatureRequest& request, const JsonValue& id, QueryFilter filter, Subscriptions& subscriptions) {
  ServedLayer layer;
  RETURN_IF_FAILED(request.OpenLayer(id, layer));
  // Service and replica match rows by GlobalID: deletions are reported by nothing else, and
  // uploaded edits name their rows by it.
  if (!layer.GetTable().Definition().replica_tracking || layer.GetTable().GlobalIdIndex() < 0) {
    return Fail(E_INVALIDARG, "The layer {} needs GlobalIDs and replica tracking.", layer.Id());
  }
  // Upload takes the first subscription with a layer's ID, so a second one would never get edits,
  // and the layer's changes would be sent twice.
  if (std::ranges::any_of(subscriptions, [&](const Subscription& other) { return other.layer.Id() == layer.Id(); })) {
    return Fail(E_INVALIDARG, "The layer {} is listed twice.", layer.Id());
  }
  subscriptions.push_back({std::move(layer), std::move(filter)});
  return S_OK;
}

// From the input's "layers", "layerQueries" and "geometry". There is at least one.
HRESULT ReadSubscriptions(FeatureRequest& request, Geometry& geometry, Subscriptions& subscriptions) {
  const JsonObject& input = request.Input();
  std::optional<JsonArray> ids;
  std::optional<JsonObject> area;
  RETURN_IF_FAILED(input.Read("layers", ids));
  RETURN_IF_FAILED(input.Read("geometry", area));
  // Without an area the caller's geometry is left alone. CreateReplica passes the replica's own,
  // so the area is stored for later synchronizations.
  if (area) RETURN_IF_FAILED(FromJson(*area, geometry));

  for (const JsonValue& id : ids.value_or(request.LayerIds())) {
    // Queries are keyed by the ID as text: layer 3 is looked up as "3". The area applies unless
    // "useGeometry" is false.
    const JsonValue& query = input["layerQueries"][id.Text()];
    const bool use_geometry = query["useGeometry"].AsBool().value_or(true);
    RETURN_IF_FAILED(Subscribe(request, id,
                               {.where = query["where"].Text(), .geometry = use_geometry ? geometry : Geometry()},
                               subscriptions));
  }
  return subscriptions.empty() ? Fail(E_INVALIDARG, "The request names no layer.") : S_OK;
}

// Uses the filters stored at creation, so those in a synchronization's input have no effect.
HRESULT ReadSubscriptions(FeatureRequest& request, const Replica& replica, Subscriptions& subscriptions) {
  for (const ReplicaLayer& layer : replica.layers) {
    const QueryFilter filter{.where = layer.where, .geometry = layer.use_geometry ? replica.geometry : Geometry()};
    RETURN_IF_FAILED(Subscribe(request, layer.id, filter, subscriptions));
    // The ID may now stand for another table, whose generations and GlobalIDs have nothing to do
    // with the rows that the client holds.
    if (!IsSameDataset(subscriptions.back().layer.GetTable().Name(), layer.dataset)) {
      return Fail(E_INVALIDARG, "The layer {} no longer shows the table that the replica holds.", layer.id);
    }
  }
  return S_OK;
}

HRESULT ReadLayers(const Subscriptions& subscriptions, JsonArray& layers) {
  for (const auto& [layer, filter] : subscriptions) {
    ObjectIds object_ids;
    JsonArray features;
    RETURN_IF_FAILED(layer.Select(filter, RowAccess::kQuery, object_ids));
    RETURN_IF_FAILED(layer.ReadFeatures(object_ids, features));
    layers.Add(JsonObject{{"id", layer.Id()}, {"features", features}});
  }
  return S_OK;
}

// The geodatabase keeps the record of its replica, naming its own copies of the layers' tables.
// What the geodatabase keeps of the service, so that it can be published again as a service of its own: the service's
// capabilities and record limit, and each layer's ID, name and kind over the table that holds its rows.
std::vector<ServiceItem> DescribeService(const FeatureRequest& request, const Subscriptions& subscriptions,
                                         const Replica& record) {
  const MapServer& map_server = request.GetMapServer();
  JsonObject service{{"serviceDescription", map_server.DefaultMap().map.description},
                     {"capabilities", Join(request.Capabilities(), ",")},
                     {"maxRecordCount", map_server.Settings().max_record_count},
                     {"spatialReference", ToJson(map_server.DefaultMap().map.spatial_reference)}};
  std::vector<ServiceItem> items{{.item_id = kServiceItemId, .item_info = service.ToString()}};
  // Pairing by position holds because CreateReplica adds one record layer for each subscription,
  // in order.
  for (size_t i = 0; i < subscriptions.size(); ++i) {
    const LayerInfo& layer = subscriptions[i].layer.Info();
    const bool is_table = layer.type == LayerType::kTable;
    const JsonObject info{{"id", layer.id},
                          {"name", layer.name},
                          {"type", is_table ? "Table" : "Feature Layer"},
                          {"capabilities", service["capabilities"]}};
    items.push_back({.item_id = layer.id, .item_info = info.ToString(), .dataset_name = record.layers[i].dataset});
  }
  return items;
}

HRESULT WriteGeodatabase(FeatureRequest& request, const Subscriptions& subscriptions, const Replica& replica,
                         std::string& url) {
  ReplicaDescription description;
  for (const auto& [layer, filter] : subscriptions) {
    ReplicaDataset& dataset = description.datasets.emplace_back(ReplicaDataset{
        .name = layer.GetTable().Name(), .type = layer.GetTable().Type(), .excluded_fields = layer.HiddenFields()});
    RETURN_IF_FAILED(layer.Select(filter, RowAccess::kQuery, dataset.selection.emplace()));
  }
  FileSystemPath file;
  WorkspacePtr target;
  RETURN_IF_FAILED(ExpandReplicaDatasets(request.GetWorkspace(), description));
  RETURN_IF_FAILED(request.NameOutputFile(".geodatabase", file, url));
  RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, target));
  RETURN_IF_FAILED(ExtractData(request.GetWorkspace(), description, *target));
  // The registered replica must go on naming the service's tables, as later synchronizations
  // compare them. This copy goes into the file and names the tables there.
  Replica record = replica;
  // Dataset i must still belong to layer i, so the expansion above may add datasets only behind
  // the subscribed ones.
  for (size_t i = 0; i < record.layers.size(); ++i) {
    record.layers[i].dataset = target->QualifyName(description.datasets[i].target_name);
    record.layers[i].type = description.datasets[i].type;
  }
  RETURN_IF_FAILED(WriteSyncReplica(*target, record));
  return WriteServiceItems(*target, DescribeService(request, subscriptions, record));
}

// Narrows changed rows to those that match the subscription now. If rows 4, 9 and 7 changed and 9
// no longer matches, the result is 4, 7.
HRESULT SelectAmong(const Subscription& subscription, const std::vector<ChangedRow>& rows, ObjectIds& selected) {
  QueryFilter filter = subscription.filter;
  // Filled even when nothing changed: a filter without object IDs would select the whole
  // subscription.
  filter.object_ids.emplace();
  for (const ChangedRow& row : rows) filter.object_ids->push_back(row.object_id);
  RETURN_IF_FAILED(subscription.layer.Select(filter, RowAccess::kQuery, selected));
  // ReadChanges looks rows up by binary search, which needs this order.
  std::ranges::sort(selected);
  return S_OK;
}

// {"id", "adds", "updates", "deletes"}, which is also the form in which edits are sent to the service.
HRESULT ReadChanges(const FeatureRequest& request, const Subscription& subscription, int64_t since,
                    std::string_view replica_id, JsonArray& edits) {
  const ServedLayer& layer = subscription.layer;
  TableChanges changes;
  ObjectIds added;
  ObjectIds updated;
  RETURN_IF_FAILED(GetChanges(layer.GetTable(), since, replica_id, changes));
  RETURN_IF_FAILED(SelectAmong(subscription, changes.inserts, added));
  RETURN_IF_FAILED(SelectAmong(subscription, changes.updates, updated));

  JsonArray adds;
  JsonArray updates;
  JsonArray deletes;
  RETURN_IF_FAILED(layer.ReadFeatures(added, adds));
  RETURN_IF_FAILED(layer.ReadFeatures(updated, updates));
  // A deleted row cannot be tested against the filter, so all are sent, even those that the client
  // never held.
  for (const ChangedRow& row : changes.deletes) deletes.Add(row.global_id);
  if (request.Properties()[FeatureServerProperty::kSyncRowsMovedOutsideFilter].AsBool().value_or(false)) {
    for (const ChangedRow& row : changes.updates) {
      // With updates to 4 and 9, of which only 4 was selected, the GlobalID of 9 is sent as a
      // deletion. Just the present state is tested, so a row that was never inside is sent too.
      if (!std::ranges::binary_search(updated, row.object_id)) deletes.Add(row.global_id);
    }
  }
  edits.Add(JsonObject{{"id", layer.Id()}, {"adds", adds}, {"updates", updates}, {"deletes", deletes}});
  return S_OK;
}

// A replica does not get its own edits back, but for its update of a row that somebody else has changed as well: it has
// yet to see the outcome of the two.
HRESULT UploadLayer(FeatureRequest& request, const ServedLayer& layer, const Replica& replica, int64_t since,
                    const JsonObject& edits, JsonObject& results) {
  TableChanges unseen;
  std::optional<bool> all_or_nothing;
  // Must be read before the edits are applied, so that it tells what others changed without this
  // upload's own effects.
  RETURN_IF_FAILED(GetChanges(layer.GetTable(), since, replica.id, unseen));
  RETURN_IF_FAILED(request.Input().Read("rollbackOnFailure", all_or_nothing));
  std::set<int64_t> contested;
  for (const ChangedRow& row : unseen.updates) contested.insert(row.object_id);

  // The origin decides whether ReadChanges returns an edit to this replica. If somebody else has
  // updated row 12 but not row 15, the upload's update of 12 is marked with an empty origin and
  // comes back, while that of 15 carries the replica's ID and is held back.
  const auto mark_origin = [&](std::optional<int64_t> updated_row) {
    return SetEditOrigin(request.GetWorkspace(), updated_row && contested.contains(*updated_row) ? "" : replica.id);
  };
  // A client that missed an answer may send the same edits again, hence repeatable. The callback
  // refers to locals, so the options must not outlive this call.
  const EditOptions options{.all_or_nothing = all_or_nothing.value_or(true),
                            .use_global_ids = true,
                            .repeatable = true,
                            .before_change = mark_origin};
  return EditLayer(request, layer, options, edits, results);
}

// Works through the layers in the order sent and stops at the first failure. Without "edits" the
// results stay empty, as for a download.
HRESULT Upload(FeatureRequest& request, const Subscriptions& subscriptions, const Replica& replica, int64_t since,
               JsonArray& results) {
  std::optional<JsonArray> edits;
  RETURN_IF_FAILED(request.Input().Read("edits", edits));
  for (const JsonValue& layer_edits : edits.value_or(JsonArray())) {
    const auto found = std::ranges::find_if(
        subscriptions, [&](const Subscription& other) { return layer_edits["id"].AsInt() == other.layer.Id(); });
    if (found == subscriptions.end()) {
      return Fail(E_INVALIDARG, "The replica has no layer '{}'.", layer_edits["id"].Text());
    }
    JsonObject layer_results{{"id", found->layer.Id()}};
    RETURN_IF_FAILED(UploadLayer(request, found->layer, replica, since, layer_edits.Members(), layer_results));
    results.Add(layer_results);
  }
  return S_OK;
}

// The replica is up to date as of this request.
HRESULT Advance(const FeatureRequest& request, Replica& replica) {
  RETURN_IF_FAILED(GetCurrentGeneration(request.GetWorkspace(), replica.generation));
  for (ReplicaLayer& layer : replica.layers) layer.generation = replica.generation;
  return S_OK;
}

// A service's replicas are registered in the database of its first layer.
HRESULT OpenRequestedReplica(FeatureRequest& request, Replica& replica) {
  std::string id;
  ServedLayer first;
  RETURN_IF_FAILED(request.Input().Require("replicaID", id));
  RETURN_IF_FAILED(request.OpenLayer(request.LayerIds()[0], first));
  return OpenReplica(request.GetWorkspace(), id, replica);
}

JsonObject Heading(const Replica& replica) {
  return {{"replicaName", replica.name}, {"replicaID", replica.id}, {"replicaServerGen", replica.generation}};
}

}  // namespace

HRESULT CreateReplica(FeatureRequest& request, JsonObject& answer) {
  Replica replica{.name = request.Input()["replicaName"].Text()};
  std::string format;
  ServedLayer first;
  Subscriptions subscriptions;
  RETURN_IF_FAILED(RequireSync(request));
  RETURN_IF_FAILED(request.ReadChoice("dataFormat", {"json", "sqlite"}, format));
  RETURN_IF_FAILED(request.OpenLayer(request.LayerIds()[0], first));  // Its database is where replicas are sought.
  RETURN_IF_FAILED(ReadSubscriptions(request, replica.geometry, subscriptions));

  for (const auto& [layer, filter] : subscriptions) {
    // The flag is false both for a layer that declined the area and for a request without one.
    replica.layers.push_back({layer.Id(), layer.GetTable().Name(), filter.where, !filter.geometry.IsNull()});
  }
  // Taken before the rows are read: a change made in between is sent again later rather than lost.
  RETURN_IF_FAILED(Advance(request, replica));
  RETURN_IF_FAILED(RegisterReplica(request.GetWorkspace(), replica));

  answer = Heading(replica);
  if (format == "sqlite") {
    std::string url;
    RETURN_IF_FAILED(WriteGeodatabase(request, subscriptions, replica, url));
    answer.Set("URL", url);
  } else {
    JsonArray layers;
    RETURN_IF_FAILED(ReadLayers(subscriptions, layers));
    answer.Set("layers", layers);
  }
  return S_OK;
}

// Needs no replica: the client itself keeps the generation and names the layers and filters on
// each call.
HRESULT ExtractChanges(FeatureRequest& request, JsonObject& answer) {
  int64_t since = 0;
  Geometry geometry;
  Subscriptions subscriptions;
  RETURN_IF_FAILED(request.Require(Capability::kChangeTracking));
  RETURN_IF_FAILED(request.Input().Require("serverGen", since));
  RETURN_IF_FAILED(ReadSubscriptions(request, geometry, subscriptions));

  int64_t generation = 0;
  JsonArray edits;
  // Read first, so that the next call overlaps with this one rather than leaving a gap.
  RETURN_IF_FAILED(GetCurrentGeneration(request.GetWorkspace(), generation));
  for (const Subscription& subscription : subscriptions) {
    RETURN_IF_FAILED(ReadChanges(request, subscription, since, /*replica_id=*/"", edits));
  }
  answer = {{"serverGen", generation}, {"edits", edits}};
  return S_OK;
}

HRESULT SynchronizeReplica(FeatureRequest& request, JsonObject& answer) {
  std::string direction;
  std::optional<int64_t> client_generation;
  Replica replica;
  Subscriptions subscriptions;
  RETURN_IF_FAILED(RequireSync(request));
  RETURN_IF_FAILED(request.ReadChoice("syncDirection", {"bidirectional", "upload", "download"}, direction));
  RETURN_IF_FAILED(request.Input().Read("replicaServerGen", client_generation));
  RETURN_IF_FAILED(OpenRequestedReplica(request, replica));
  RETURN_IF_FAILED(ReadSubscriptions(request, replica, subscriptions));

  // A client that has missed an answer asks from an earlier generation.
  const int64_t since = client_generation.value_or(replica.generation);
  // With the replica at 40, a client may ask from 35 and get those changes again, but 41 is
  // refused.
  if (since > replica.generation) return Fail(E_INVALIDARG, "The replica was never sent the generation {}.", since);
  if (direction == "download" && !request.Input()["edits"].Elements().IsEmpty()) {
    return Fail(E_INVALIDARG, "A download cannot carry edits.");
  }

  JsonArray results;
  JsonArray edits;
  // Runs for each direction, since a download was found above to carry no edits.
  RETURN_IF_FAILED(Upload(request, subscriptions, replica, since, results));
  if (direction != "upload") {
    for (const Subscription& subscription : subscriptions) {
      RETURN_IF_FAILED(ReadChanges(request, subscription, since, replica.id, edits));
    }
    // An upload does not advance the replica: the client has not been given what others changed
    // and must still be able to fetch it.
    RETURN_IF_FAILED(Advance(request, replica));
  }
  replica.last_sync_date = UtcNow();
  RETURN_IF_FAILED(UpdateReplica(request.GetWorkspace(), replica));

  answer = Heading(replica);
  // The client keeps its own generation. If it sent 35 and the record says 40, the answer says 35,
  // so its next download still includes what came after 35.
  if (direction == "upload") answer.Set("replicaServerGen", since);
  answer.Set("editResults", results);
  answer.Set("edits", edits);
  return S_OK;
}

}  // namespace zandrel
