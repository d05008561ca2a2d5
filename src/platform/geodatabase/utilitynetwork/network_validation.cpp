#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/utilitynetwork/internal/stored_topology.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"

// A validation rebuilds the stored topology, clears the dirty areas that meet its area, writes the errors of the
// features that it validated anew, and marks dirty the subnetworks that those features were or are part of.
namespace zandrel {
namespace {

// What a validation takes from the dirty areas that meet its area.
struct DirtySelection {
  std::vector<int64_t> cleared;        // The areas' IDs.
  std::set<NetworkElement> changed;    // Their features, by source and object ID.
  std::vector<Point> places;           // Where the changed features were and are.
  std::vector<std::string> old_names;  // Of the subnetworks that deleted or moved features were part of.
};

// A subnetwork by its domain network, tier and name.
using SubnetworkKeys = std::set<std::tuple<std::string, std::string, std::string>>;

// Where the stored topology has a feature: the nodes of a junction, or the ends of a line's edges.
HRESULT StoredPlaces(Database& database, const UtilityNetworkDefinition& definition, int source, int64_t object_id,
                     std::vector<Point>& was) {
  std::vector<Row> stored;
  RETURN_IF_FAILED(database.Query(
      fmt::format("SELECT n.x, n.y FROM {0} n WHERE n.node_id IN (SELECT node_id FROM {1} WHERE source_id = ?1 AND "
                  "object_id = ?2 UNION SELECT from_node FROM {2} WHERE source_id = ?1 AND object_id = ?2 UNION "
                  "SELECT to_node FROM {2} WHERE source_id = ?1 AND object_id = ?2)",
                  TopologyTable(definition, "Nodes"), TopologyTable(definition, "NodeFeatures"),
                  TopologyTable(definition, "Edges")),
      {int64_t{source}, object_id}, stored));
  for (const Row& xy : stored) was.push_back({std::get<double>(xy[0]), std::get<double>(xy[1])});
  return S_OK;
}

// A dirty feature's area holds where it was (the stored topology) and where it is now. An empty area is everywhere.
HRESULT SelectDirtyAreas(Workspace& workspace, Database& database, const UtilityNetworkDefinition& definition,
                         const Geometry& area, DirtySelection& selection) {
  std::vector<Row> dirty;
  RETURN_IF_FAILED(database.Query(
      fmt::format("SELECT area_id, source_id, object_id, old_names FROM {}", TopologyTable(definition, "DirtyAreas")),
      {}, dirty));
  const Envelope extent = area.IsEmpty() ? Envelope() : area.Extent();
  for (const Row& row : dirty) {
    const int source = static_cast<int>(IntegerOf(row[1]));
    const int64_t object_id = IntegerOf(row[2]);
    if (source < 1 || source > static_cast<int>(definition.sources.size())) continue;
    std::vector<Point> was;
    RETURN_IF_FAILED(StoredPlaces(database, definition, source, object_id, was));
    Envelope where;
    for (const Point& p : was) where = where.Union(Envelope{p.x, p.y, p.x, p.y});
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(definition.sources[source - 1].table, table));
    Row feature;
    if (SUCCEEDED(table->GetRow(object_id, feature))) {
      if (const auto* shape = std::get_if<Geometry>(&feature[table->ShapeIndex()]); shape && !shape->IsEmpty()) {
        where = where.Union(shape->Extent());
      }
    }
    if (!area.IsEmpty() && !where.IsEmpty() && !where.Intersects(extent)) continue;
    selection.cleared.push_back(IntegerOf(row[0]));
    selection.changed.insert({source, object_id, ""});
    selection.places.insert(selection.places.end(), was.begin(), was.end());
    JsonArray names;
    if (SUCCEEDED(JsonArray::Parse(TextOf(row[3]), names))) {
      for (const JsonValue& name : names) selection.old_names.push_back(name.Text());
    }
  }
  return S_OK;
}

// The subnetworks that the element names, in each tier.
void CollectNames(const NetworkGraph& graph, const UtilityNetworkDefinition& definition, const NetworkElement& element,
                  SubnetworkKeys& names) {
  for (const DomainNetwork& domain : definition.domain_networks) {
    for (const NetworkTier& tier : domain.tiers) {
      if (const FieldValue* value = graph.Value(element, tier.subnetwork_field); value && !IsNull(*value)) {
        if (const std::string name = TextOf(*value); !name.empty()) names.insert({domain.name, tier.name, name});
      }
    }
  }
}

// The subnetworks of the changed features, and of what the features meet where they were and where they are now.
void CollectChangedNames(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                         const DirtySelection& selection, SubnetworkKeys& names) {
  std::vector<Point> places = selection.places;
  for (const NetworkElement& element : selection.changed) {
    if (const auto row = graph.rows.find(element); row != graph.rows.end()) {
      CollectNames(graph, definition, row->first, names);
    }
    if (const auto junction = graph.junction_nodes.find(element); junction != graph.junction_nodes.end()) {
      for (const int node : junction->second) places.push_back(graph.nodes[node].at);
    }
    for (const int e : graph.LineEdges(element)) {
      places.insert(places.end(), {graph.nodes[graph.edges[e].from].at, graph.nodes[graph.edges[e].to].at});
    }
  }
  for (const Point& place : places) {
    const int node = graph.Find(place);
    if (node < 0) continue;
    for (const NetworkElement& junction : graph.nodes[node].junctions) CollectNames(graph, definition, junction, names);
    for (const NetworkGraph::Link& link : graph.LinksOf(node)) {
      if (graph.edges[link.edge].line) CollectNames(graph, definition, *graph.edges[link.edge].line, names);
    }
  }
}

// A name of the old values counts in each tier that has it stored.
HRESULT CollectOldNames(Database& database, const UtilityNetworkDefinition& definition,
                        const std::vector<std::string>& old_names, SubnetworkKeys& names) {
  for (const std::string& name : old_names) {
    if (name.empty()) continue;
    for (const DomainNetwork& domain : definition.domain_networks) {
      for (const NetworkTier& tier : domain.tiers) {
        std::vector<Row> rows;
        RETURN_IF_FAILED(database.Query(
            fmt::format("SELECT name FROM {} WHERE domain = ? AND tier = ?", TopologyTable(definition, "Subnetworks")),
            {domain.name, tier.name}, rows));
        if (std::ranges::any_of(rows, [&](const Row& row) { return TextOf(row[0]) == name; })) {
          names.insert({domain.name, tier.name, name});
        }
      }
    }
  }
  return S_OK;
}

// The validated features' errors are found anew: those of mended shapes go, those of broken ones are written.
HRESULT RewriteErrors(Database& database, const UtilityNetworkDefinition& definition,
                      const std::set<NetworkElement>& changed, const TopologyErrors& errors, bool& created) {
  const std::string table = TopologyTable(definition, "Errors");
  for (const NetworkElement& element : changed) {
    RETURN_IF_FAILED(database.Execute(fmt::format("DELETE FROM {} WHERE source_id = ? AND object_id = ?", table),
                                      {int64_t{element.source_id}, element.object_id}));
  }
  for (const auto& [element, text] : errors) {
    if (!changed.contains(element)) continue;
    RETURN_IF_FAILED(database.Execute(
        fmt::format("INSERT INTO {} (source_id, object_id, global_id, description) VALUES (?, ?, ?, ?)", table),
        {int64_t{element.source_id}, element.object_id, element.global_id, text}));
    created = true;
  }
  return S_OK;
}

HRESULT ClearDirtyAreas(Database& database, const UtilityNetworkDefinition& definition,
                        const std::vector<int64_t>& cleared) {
  for (const int64_t id : cleared) {
    RETURN_IF_FAILED(database.Execute(
        fmt::format("DELETE FROM {} WHERE area_id = ?", TopologyTable(definition, "DirtyAreas")), {id}));
  }
  return S_OK;
}

}  // namespace

HRESULT UtilityNetwork::Validate(const Geometry& area, ValidationOutcome& outcome) {
  outcome = {};
  RETURN_IF_FAILED(RequireTopology());
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(*workspace_, database));
  DirtySelection selection;
  RETURN_IF_FAILED(SelectDirtyAreas(*workspace_, *database, definition_, area, selection));
  NetworkGraph graph;
  TopologyErrors errors;
  RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, &errors));
  SubnetworkKeys names;
  CollectChangedNames(graph, definition_, selection, names);
  RETURN_IF_FAILED(CollectOldNames(*database, definition_, selection.old_names, names));

  RETURN_IF_FAILED(WriteNetworkGraph(*workspace_, definition_, graph));
  RETURN_IF_FAILED(RewriteErrors(*database, definition_, selection.changed, errors, outcome.errors_created));
  RETURN_IF_FAILED(ClearDirtyAreas(*database, definition_, selection.cleared));
  for (const auto& [domain, tier, name] : names) {
    RETURN_IF_FAILED(MarkSubnetworkDirty(domain, tier, name));
    outcome.subnetworks.push_back({domain, tier, name});
  }
  RETURN_IF_FAILED(DirtyAreaCount(outcome.dirty_area_count));
  outcome.full_update = area.IsEmpty();
  return S_OK;
}

}  // namespace zandrel
