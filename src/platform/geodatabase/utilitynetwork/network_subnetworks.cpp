/*
 * Keeps a network's subnetworks in step in two places: the tier's subnetwork field on the
 * features, and the Subnetworks table with its dirty flag, GUID, shape and moments. Update and
 * export share one path: the graph is built, SubnetworkFeatures finds the controllers that hold
 * the name and traces from them, and what was reached goes back into the features or out to a JSON
 * file. An update needs a dirty subnetwork and runs in one transaction; an export asks for no
 * dirty flag and leaves the table to its acknowledgement. The loops over the graph's tables rely
 * on source IDs being the table's index plus one.
 */
#include <fmt/core.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/internal/network_graph.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

// The subnetworks of a utility network: their status, their update into the features' subnetwork fields, their
// export, and the is-connected flag of what the controllers reach.
namespace zandrel {
namespace {

// A feature's shape, source and attributes, as an export writes them.
HRESULT FeatureJson(const Table& table, const Row& row, int source_id, const SpatialReference* out_sr,
                    JsonObject& feature) {
  // The shape goes under `geometry`, beside the attributes; integers, reals, texts and nulls go
  // under their field's name. A null is written as a JSON null, so that an empty field still shows
  // up. One index serves both the fields and the row, so the row must hold its values in the order
  // of the table's fields.
  JsonObject attributes;
  for (size_t f = 0; f < table.GetFields().size(); ++f) {
    const FieldValue& value = row[f];
    if (const auto* shape = std::get_if<Geometry>(&value)) {
      Geometry output = *shape;
      // With no spatial reference asked for, or an unknown one, the shape keeps the coordinates it
      // was stored with.
      if (out_sr && !out_sr->IsUnknown()) RETURN_IF_FAILED(Project(*shape, *out_sr, output));
      feature.Set("geometry", ToJson(output));
      continue;
    }
    const std::string& field = table.GetFields()[f].name;
    if (const auto* i = std::get_if<int64_t>(&value)) attributes.Set(field, *i);
    if (const auto* d = std::get_if<double>(&value)) attributes.Set(field, *d);
    if (const auto* t = std::get_if<std::string>(&value)) attributes.Set(field, *t);
    if (IsNull(value)) attributes.Set(field, nullptr);
  }
  feature.Set("networkSourceId", source_id);
  feature.Set("attributes", attributes);
  return S_OK;
}

// Sets the object IDs' `field` to `value`, by source.
HRESULT SetField(Table& table, const std::vector<int64_t>& object_ids, const std::string& field,
                 const FieldValue& value) {
  // Callers pass their lists as they come, empty ones too; the filter is then never built without
  // an ID.
  if (object_ids.empty()) return S_OK;
  QueryFilter filter;
  filter.object_ids = object_ids;
  int64_t count = 0;
  return table.UpdateRows(filter, {{field, value, ""}}, Stamping::kLeave, count);
}

}  // namespace

// Finds the controllers by what their features say: a junction of a controller class of this tier
// counts when its subnetwork field holds the name, whatever its case. `graph` serves only this
// search, as Trace reads a graph of its own. The elements in `result` are looked up in the
// caller's graph afterwards, so both must come from the same state of the tables.
HRESULT UtilityNetwork::SubnetworkFeatures(const NetworkGraph& graph, std::string_view domain, std::string_view tier,
                                           std::string_view name,
                                           const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                                           bool& has_controllers) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(FindTier(domain, tier, domain_network, network_tier));
  std::vector<TraceLocation> controllers;
  for (const NetworkController& controller : definition_.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain) || !EqualsNoCase(controller.tier, tier)) continue;
    const int source = definition_.SourceId(controller.table);
    for (const auto& [element, row] : graph.rows) {
      // The graph's rows cover edges as well as junctions; only an element with junction nodes can
      // be a start that is given by its terminal.
      if (element.source_id != source || !graph.junction_nodes.contains(element)) continue;
      const FieldValue* value = graph.Value(element, network_tier->subnetwork_field);
      if (value && EqualsNoCase(TextOf(*value), name)) {
        controllers.push_back({.type = TraceLocationKind::kStartingPoint,
                               .global_id = ReadGuidText(element.global_id),
                               .terminal_id = 1});
      }
    }
  }
  // Having no controller is an answer here, not a failure: the update takes it as the end of the
  // subnetwork, the export as a deleted one. The result is emptied first, so both then see nothing
  // reached.
  has_controllers = !controllers.empty();
  result = {};
  if (!has_controllers) return S_OK;
  // The caller's filter barriers and other settings are kept, but its domain network and tier give
  // way to those the subnetwork belongs to, in the definition's spelling.
  TraceConfiguration scoped = configuration.value_or(TraceConfiguration());
  scoped.domain_network = domain_network->name;
  scoped.tier = network_tier->name;
  return Trace(TraceType::kConnected, controllers, scoped, result);
}

// Collects the names from the controllers' features, not from the Subnetworks table, so a name
// turns up here even before it has a row there. Names are added to what the set already holds. The
// set tells case apart: "North" and "NORTH" stay two entries, though the comparisons elsewhere in
// these methods take them for one.
HRESULT UtilityNetwork::ReadSubnetworkNames(std::string_view domain, std::string_view tier,
                                            std::set<std::string>& names) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(FindTier(domain, tier, domain_network, network_tier));
  for (const NetworkController& controller : definition_.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain) || !EqualsNoCase(controller.tier, tier)) continue;
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(controller.table, table));
    const int field = table->FindField(network_tier->subnetwork_field);
    Cursor cursor;
    RETURN_IF_FAILED(table->Search({}, cursor));
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
      if (const std::string name = TextOf(row[field]); !name.empty()) names.insert(name);
      return S_OK;
    }));
  }
  return S_OK;
}

// Traces once per controller entry from all junctions of its class, whatever subnetwork they name,
// and without a configuration, so no filter barrier narrows what counts as connected. The union of
// the traces gets 1 and every other row of the graph gets 0; flags are rewritten in full, not only
// where they changed.
HRESULT UtilityNetwork::UpdateIsConnected() {
  RETURN_IF_FAILED(RequireTopology());
  NetworkGraph graph;
  RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, nullptr));
  std::set<NetworkElement> connected;
  for (const NetworkController& controller : definition_.controllers) {
    const int source = definition_.SourceId(controller.table);
    std::vector<TraceLocation> starts;
    for (const auto& [element, nodes] : graph.junction_nodes) {
      if (element.source_id == source) {
        starts.push_back({.global_id = ReadGuidText(element.global_id), .terminal_id = 1});
      }
    }
    if (starts.empty()) continue;
    TraceResult reached;
    RETURN_IF_FAILED(Trace(TraceType::kConnected, starts, std::nullopt, reached));
    connected.insert(reached.elements.begin(), reached.elements.end());
  }
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    std::vector<int64_t> on, off;
    for (const auto& [element, row] : graph.rows) {
      // The table at index 0 is source 1, the one at index 1 is source 2, and so on.
      if (element.source_id == static_cast<int>(i) + 1) {
        (connected.contains(element) ? on : off).push_back(element.object_id);
      }
    }
    RETURN_IF_FAILED(SetField(*graph.tables[i], on, std::string(kIsConnectedField), int64_t{1}));
    RETURN_IF_FAILED(SetField(*graph.tables[i], off, std::string(kIsConnectedField), int64_t{0}));
  }
  return S_OK;
}

// `columns` and `condition` go into the SQL text as they are, so callers pass only fixed text
// there and hand over anything variable in `values`. The domain and tier fill the first two
// placeholders: with the condition "AND name = ?" and one value, the name is bound third. Looking
// up the tier first makes an unknown one fail instead of giving no rows.
HRESULT UtilityNetwork::QueryTierSubnetworks(std::string_view domain, std::string_view tier, std::string_view columns,
                                             std::string_view condition, const std::vector<FieldValue>& values,
                                             std::vector<Row>& rows) {
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(FindTier(domain, tier, domain_network, network_tier));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  std::vector<FieldValue> bound{std::string(domain), std::string(tier)};
  bound.insert(bound.end(), values.begin(), values.end());
  return database->Query(fmt::format("SELECT {} FROM {} WHERE domain = ? AND tier = ? {}", columns,
                                     TopologyTable("Subnetworks"), condition),
                         bound, rows);
}

HRESULT UtilityNetwork::GetSubnetworkStatus(std::string_view domain, std::string_view tier, std::string_view name,
                                            SubnetworkStatus& status, GUID& guid) {
  std::vector<Row> rows;
  RETURN_IF_FAILED(QueryTierSubnetworks(domain, tier, "dirty, guid", "AND name = ?", {std::string(name)}, rows));
  // The `&&` binds tighter than the `?:`, so a subnetwork without a row is clean and its GUID is
  // all zeros. An update of such a name is therefore refused as not dirty.
  status = !rows.empty() && IntegerOf(rows[0][0]) ? SubnetworkStatus::kDirty : SubnetworkStatus::kClean;
  guid = rows.empty() ? GUID{} : ReadGuidText(TextOf(rows[0][1]));
  return S_OK;
}

HRESULT UtilityNetwork::GetDistinctSubnetworkNameAndGUIDs(std::string_view domain, std::string_view tier,
                                                          std::vector<std::pair<std::string, GUID>>& subnetworks) {
  std::vector<Row> rows;
  RETURN_IF_FAILED(QueryTierSubnetworks(domain, tier, "name, guid", "AND dirty = 1 ORDER BY name", {}, rows));
  // Emptied only after the query succeeded, so a failure leaves the caller's list as it was. The
  // list holds dirty subnetworks alone, sorted by name.
  subnetworks.clear();
  for (const Row& row : rows) subnetworks.emplace_back(TextOf(row[0]), ReadGuidText(TextOf(row[1])));
  return S_OK;
}

HRESULT UtilityNetwork::UpdateSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                                         const std::optional<TraceConfiguration>& configuration) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // A failed update takes back what it wrote, so that a tier's request that goes on keeps no half of it; a subnetwork
  // without controllers keeps what its failure tells of.
  ScopedTransaction update(*database);
  RETURN_IF_FAILED(update.Begin());
  // The result is kept rather than returned at once, because one of the failures still has to be
  // committed.
  const HRESULT hr = WriteSubnetworkUpdate(domain, tier, name, configuration);
  // When the last controller is gone, the cleared names and the deleted row are the outcome and
  // must stay. After the commit the caller still gets the failure code and learns that the
  // subnetwork ended.
  if (SUCCEEDED(hr) || IsSaveEditRequiredOnUpdateSubnetworkFailure(hr)) RETURN_IF_FAILED(update.Commit());
  return hr;
}

// The name goes into what is reached and out of what is not, controllers aside, which name their subnetwork.
HRESULT UtilityNetwork::WriteSubnetworkNames(const NetworkGraph& graph, const NetworkTier& tier, std::string_view name,
                                             const TraceResult& reached) {
  // Works out the difference, so that rows already right are not written. If features 1 and 2 are
  // reached while 2 and 3 hold the name, 1 gets it, 2 is left alone and 3 is set to null. With
  // nothing reached, the name is cleared from every class that has no controllers.
  const std::set<NetworkElement> members(reached.elements.begin(), reached.elements.end());
  const std::string& field = tier.subnetwork_field;
  std::set<int> controller_sources;
  for (const NetworkController& c : definition_.controllers) controller_sources.insert(definition_.SourceId(c.table));
  for (size_t i = 0; i < graph.tables.size(); ++i) {
    std::vector<int64_t> add, clear;
    const int source = static_cast<int>(i) + 1;
    for (const auto& [element, row] : graph.rows) {
      if (element.source_id != source) continue;
      const FieldValue* value = graph.Value(element, field);
      const bool holds = value && EqualsNoCase(TextOf(*value), name);
      if (members.contains(element) && !holds) add.push_back(element.object_id);
      // The exception covers the whole class of a controller, of any tier, not just the features
      // that serve as controllers. Clearing the field there would erase the very value by which
      // SubnetworkFeatures finds its starts.
      if (!members.contains(element) && holds && !controller_sources.contains(source)) {
        clear.push_back(element.object_id);
      }
    }
    RETURN_IF_FAILED(SetField(*graph.tables[i], add, field, std::string(name)));
    RETURN_IF_FAILED(SetField(*graph.tables[i], clear, field, FieldValue()));
  }
  return S_OK;
}

HRESULT UtilityNetwork::PresentMoment(int64_t& moment) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  FieldValue value;
  RETURN_IF_FAILED(database->QueryValue("SELECT generation FROM GDB_State WHERE id = 1", {}, value));
  moment = IntegerOf(value);
  return S_OK;
}

// Runs inside the transaction of UpdateSubnetwork, which decides by the returned code whether the
// writes stay. The dirty check comes before the graph is built, so a subnetwork that is already up
// to date costs no reading of the network.
HRESULT UtilityNetwork::WriteSubnetworkUpdate(std::string_view domain, std::string_view tier, std::string_view name,
                                              const std::optional<TraceConfiguration>& configuration) {
  RETURN_IF_FAILED(RequireTopology());
  SubnetworkStatus status;
  GUID guid;
  RETURN_IF_FAILED(GetSubnetworkStatus(domain, tier, name, status, guid));
  if (status != SubnetworkStatus::kDirty) {
    return Fail(GDB_E_SUBNETWORK_NO_LONGER_DIRTY, "The subnetwork '{}' is not dirty.", name);
  }
  const DomainNetwork* domain_network = nullptr;
  const NetworkTier* network_tier = nullptr;
  RETURN_IF_FAILED(FindTier(domain, tier, domain_network, network_tier));
  NetworkGraph graph;
  RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, nullptr));
  TraceResult reached;
  bool has_controllers = false;
  RETURN_IF_FAILED(SubnetworkFeatures(graph, domain, tier, name, configuration, reached, has_controllers));
  // Comes before the test for controllers on purpose: without any, `reached` is empty and this
  // step takes the name out of the features before the row goes.
  RETURN_IF_FAILED(WriteSubnetworkNames(graph, *network_tier, name, reached));
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  // Uses the names as the definition spells them, not as the caller did; the DELETE and the UPDATE
  // below share this key.
  const std::vector<FieldValue> key{domain_network->name, network_tier->name, std::string(name)};
  if (!has_controllers) {
    RETURN_IF_FAILED(database->Execute(
        fmt::format("DELETE FROM {} WHERE domain = ? AND tier = ? AND name = ?", TopologyTable("Subnetworks")), key));
    return Fail(GDB_E_NO_SUBNETWORK_CONTROLLER, "The subnetwork '{}' has no controller left.", name);
  }
  // Read after the names were written, so `last_update` is the generation as it stands after those
  // writes.
  int64_t moment = 0;
  RETURN_IF_FAILED(PresentMoment(moment));
  // The values follow the placeholders: moment, shape, then the three parts of the key. A
  // subnetwork that reached no edge stores a null shape, not an empty one.
  return database->Execute(
      fmt::format("UPDATE {} SET dirty = 0, last_update = ?, shape = ? WHERE domain = ? AND tier = ? AND name = ?",
                  TopologyTable("Subnetworks")),
      {moment, reached.lines.IsEmpty() ? FieldValue() : FieldValue(reached.lines.ToWkt()), key[0], key[1], key[2]});
}

// `moment` is only recorded in the file and in `exported`; it does not choose what is read, which
// is what the workspace shows. A subnetwork without controllers still gets its file, with no
// features and marked as deleted.
HRESULT UtilityNetwork::ExportSubnetwork(std::string_view domain, std::string_view tier, std::string_view name,
                                         const FileSystemPath& path,
                                         const std::optional<TraceConfiguration>& configuration,
                                         const std::vector<TraceResultType>& types, const SpatialReference* out_sr,
                                         int64_t moment, SubnetworkExport& exported) {
  RETURN_IF_FAILED(RequireTopology());
  NetworkGraph graph;
  RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, nullptr));
  TraceResult reached;
  bool has_controllers = false;
  RETURN_IF_FAILED(SubnetworkFeatures(graph, domain, tier, name, configuration, reached, has_controllers));
  exported.subnetwork_deleted = !has_controllers;
  exported.moment = moment;
  // A moment of 0 stands for the present and is replaced by the current generation, so the file
  // carries the number that an acknowledgement can pass back.
  if (moment == 0) RETURN_IF_FAILED(PresentMoment(exported.moment));

  JsonObject file = SerializeUNTraceResponseToJSON(reached, types);
  file.Set("domainNetworkName", std::string(domain));
  file.Set("tierName", std::string(tier));
  file.Set("subnetworkName", std::string(name));
  file.Set("moment", exported.moment);
  file.Set("subnetworkHasBeenDeleted", exported.subnetwork_deleted);
  JsonArray features;
  // The features are written whatever `types` asks for; the types shape only the trace results
  // above. Each element must have its row in `graph`, as `at` throws for one that is missing.
  for (const NetworkElement& element : reached.elements) {
    JsonObject feature;
    RETURN_IF_FAILED(
        FeatureJson(*graph.tables[element.source_id - 1], graph.rows.at(element), element.source_id, out_sr, feature));
    features.Add(feature);
  }
  file.Set("features", features);
  // Written last, so a failure in the trace or in a projection leaves no partial file behind.
  return path.Write(file.ToString());
}

// Sets only `last_export`; the dirty flag and `last_update` stay as they are. A name without a row
// matches nothing, and no row is made for it.
HRESULT UtilityNetwork::AcknowledgeSubnetworkExport(std::string_view domain, std::string_view tier,
                                                    std::string_view name, int64_t moment) {
  RETURN_IF_FAILED(RequireTopology());
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  return database->Execute(fmt::format("UPDATE {} SET last_export = ? WHERE domain = ? AND tier = ? AND name = ?",
                                       TopologyTable("Subnetworks")),
                           {moment, std::string(domain), std::string(tier), std::string(name)});
}

// Holds for a single failure, the one that WriteSubnetworkUpdate returns after it deleted the row.
// Adding another code here would also make UpdateSubnetwork commit what was written before that
// failure.
bool IsSaveEditRequiredOnUpdateSubnetworkFailure(HRESULT hr) { return hr == GDB_E_NO_SUBNETWORK_CONTROLLER; }

}  // namespace zandrel
