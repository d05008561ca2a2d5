/*
 * Saves a network graph into SQL tables and builds one again from them, so that a trace need not
 * split the lines afresh. A node's or edge's stored ID is its place in the graph's vectors, and
 * both directions rest on that numbering. Reading fills source tables, nodes, node features and
 * edges in that order, since each step is checked against what the earlier ones filled;
 * association edges and the link index come last. Paths and rows of features stay out until
 * ReadStoredPaths and ReadControllerRows fetch them for the parts a trace needs. Rows in the
 * "Changed" table bar reading, and writing the graph clears them.
 */
#include "platform/geodatabase/utilitynetwork/internal/stored_topology.h"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

// The columns of a row of a stepped statement, read by their place as the stored topology's types are: a million
// edges are read without a value made for each column.
struct Columns {
  // Borrowed from the statement being stepped: the values are those of the current row, so a
  // visitor copies what it keeps before the next step.
  sqlite3_stmt* statement;
  int64_t Integer(int column) const { return sqlite3_column_int64(statement, column); }
  double Number(int column) const { return sqlite3_column_double(statement, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    // The text is fetched before its length, because sqlite3_column_bytes then counts the bytes of
    // that same UTF-8 form. A NULL column gives an empty string.
    return text ? std::string(text, sqlite3_column_bytes(statement, column)) : std::string();
  }
};

// Calls `visit` for each row in turn. The visitor returns nothing and cannot end the loop, which
// is why StoredTopologyReader notes a bad row in a flag instead.
template <class Visit>
HRESULT ForEachStoredRow(Database& database, std::string_view sql, Visit visit) {
  Statement statement;
  RETURN_IF_FAILED(database.Prepare(sql, {}, statement));
  HRESULT hr = S_OK;
  while ((hr = database.Step(statement.get())) == S_OK) visit(Columns{statement.get()});
  // The loop also ends on the success code that means no more rows; callers get S_OK for that, and
  // only real failures pass through.
  return FAILED(hr) ? hr : S_OK;
}

// Whether the stored nodes and edges are the default's features as they are. A post leaves no dirty area for what
// its version validated, but the nodes and edges are the default's own, so edits of the default leave a note. A
// network made before this was noted keeps no note, and is traced over its features.
HRESULT IsStoredTopologyCurrent(Database& database, const UtilityNetworkDefinition& definition, bool& current) {
  current = false;
  if (!database.HasTable(fmt::format("GDB_UN_{}_Changed", definition.name))) return S_OK;
  FieldValue changed;
  // Only the HRESULT matters here, not the value: S_OK says that a row was found, so the default
  // has changed, while another success code says that the table is empty.
  const HRESULT noted =
      database.QueryValue(fmt::format("SELECT 1 FROM {}", TopologyTable(definition, "Changed")), {}, changed);
  RETURN_IF_FAILED(noted);
  current = noted != S_OK;
  return S_OK;
}

// Reads the stored rows into the graph. The IDs are the places in the graph that the validation wrote, each edge's
// ends among them; `whole` turns false at the first that is not.
class StoredTopologyReader {
 public:
  StoredTopologyReader(Database& database, const UtilityNetworkDefinition& definition, NetworkGraph& graph)
      : database_(database), definition_(definition), graph_(graph) {}

  // Once false it stays false, since each check is joined to the result of those before it. Ask
  // only after the last read.
  bool Whole() const { return whole_; }

  // The counts serve only to allocate the vectors once; the checks on the rows do not use them.
  HRESULT Reserve() {
    FieldValue nodes, edges;
    RETURN_IF_FAILED(database_.QueryValue(fmt::format("SELECT count(*) FROM {}", Table("Nodes")), {}, nodes));
    RETURN_IF_FAILED(database_.QueryValue(fmt::format("SELECT count(*) FROM {}", Table("Edges")), {}, edges));
    graph_.nodes.reserve(IntegerOf(nodes));
    graph_.edges.reserve(IntegerOf(edges));
    return S_OK;
  }

  HRESULT ReadNodes() {
    return ForEachStoredRow(database_, fmt::format("SELECT node_id, x, y FROM {} ORDER BY node_id", Table("Nodes")),
                            [&](const Columns& row) {
                              // IDs must run 0, 1, 2 without a gap, because edges and node
                              // features refer to nodes by place. With rows 0, 1 and 3, the third
                              // finds two nodes in the graph, 3 differs from 2, and the topology
                              // is not whole.
                              whole_ = whole_ && row.Integer(0) == static_cast<int64_t>(graph_.nodes.size());
                              graph_.nodes.push_back({{row.Number(1), row.Number(2)}, {}});
                            });
  }

  // Needs ReadNodes first, as NodeOf checks against the nodes already read. The order by rowid
  // gives the junctions of a node back in the order in which they were inserted.
  HRESULT ReadNodeFeatures() {
    return ForEachStoredRow(
        database_,
        fmt::format("SELECT node_id, source_id, object_id, global_id FROM {} ORDER BY rowid", Table("NodeFeatures")),
        [&](const Columns& row) {
          const int node = NodeOf(row.Integer(0));
          const NetworkElement element{SourceOf(row.Integer(1)), row.Integer(2), row.Text(3)};
          // NodeOf and SourceOf return the number even when it is out of range, so nothing may be
          // indexed with it before this check.
          if (!whole_) return;
          graph_.nodes[node].junctions.push_back(element);
          graph_.junction_nodes[element].push_back(node);
        });
  }

  HRESULT ReadEdges() {
    return ForEachStoredRow(
        database_,
        fmt::format("SELECT edge_id, source_id, object_id, global_id, from_node, to_node, length, from_fraction, "
                    "to_fraction FROM {} ORDER BY edge_id",
                    Table("Edges")),
        [&](const Columns& row) {
          // The same rule as for nodes: an edge's ID is its place, so the edges have to be
          // numbered from 0 without gaps.
          whole_ = whole_ && row.Integer(0) == static_cast<int64_t>(graph_.edges.size());
          NetworkGraph::Edge edge{.from = NodeOf(row.Integer(4)),
                                  .to = NodeOf(row.Integer(5)),
                                  .length = row.Number(6),
                                  .line = NetworkElement{SourceOf(row.Integer(1)), row.Integer(2), row.Text(3)},
                                  .from_fraction = row.Number(7),
                                  .to_fraction = row.Number(8)};
          // After the first bad row no edge is added, so an end outside the nodes never gets into
          // the graph.
          if (whole_) graph_.AddEdge(std::move(edge));
        });
  }

 private:
  std::string Table(std::string_view part) const { return TopologyTable(definition_, part); }
  int SourceOf(int64_t source) {
    // Source IDs count from 1 and are used as `source_id - 1` in the tables: with three tables, 1
    // to 3 pass, while 0 and 4 do not.
    whole_ = whole_ && source >= 1 && source <= static_cast<int64_t>(graph_.tables.size());
    return static_cast<int>(source);
  }
  int NodeOf(int64_t node) {
    whole_ = whole_ && node >= 0 && node < static_cast<int64_t>(graph_.nodes.size());
    return static_cast<int>(node);
  }

  Database& database_;
  const UtilityNetworkDefinition& definition_;
  NetworkGraph& graph_;
  bool whole_ = true;
};

// Tables are added in the order of the definition's sources, so the table of source ID s is at
// place s - 1. The spatial reference is taken before the pointer is moved away.
HRESULT OpenSourceTables(Workspace& workspace, const UtilityNetworkDefinition& definition, NetworkGraph& graph) {
  for (const NetworkSource& source : definition.sources) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
    graph.reference = table->GetGeometryDef().spatial_reference;
    graph.tables.push_back(std::move(table));
  }
  return S_OK;
}

}  // namespace

HRESULT ReadStoredNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, NetworkGraph& graph) {
  // Places are compared with stored IDs, so the vectors must start empty whatever the caller
  // passed in.
  graph = NetworkGraph();
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(workspace, database));
  bool current = false;
  RETURN_IF_FAILED(IsStoredTopologyCurrent(*database, definition, current));
  if (!current) return S_FALSE;
  graph.stored = true;
  graph.tolerance = definition.xy_tolerance;
  // Before the reader runs, because SourceOf takes the number of open tables as its upper limit.
  RETURN_IF_FAILED(OpenSourceTables(workspace, definition, graph));
  StoredTopologyReader reader(*database, definition, graph);
  RETURN_IF_FAILED(reader.Reserve());
  RETURN_IF_FAILED(reader.ReadNodes());
  RETURN_IF_FAILED(reader.ReadNodeFeatures());
  RETURN_IF_FAILED(reader.ReadEdges());
  // Half a graph would give wrong traces, so it is dropped. S_FALSE is no failure: it tells the
  // caller that there is no usable stored topology.
  if (!reader.Whole()) {
    graph = NetworkGraph();
    return S_FALSE;
  }
  // Edges without a line are not stored, so associations are added here, after the stored edges,
  // whose places must stay equal to their IDs.
  RETURN_IF_FAILED(AddAssociationEdges(*database, definition, graph));
  graph.IndexLinks();
  return S_OK;
}

HRESULT WriteNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, const NetworkGraph& graph) {
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(workspace, database));
  // The new rows use IDs from 0 again, so the old ones must go first.
  for (const std::string_view part : {"Nodes", "NodeFeatures", "Edges"}) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable(definition, part))));
  }
  // Emptying the notes is what makes IsStoredTopologyCurrent accept the stored topology again. A
  // network made without this table is passed over.
  if (database->HasTable(fmt::format("GDB_UN_{}_Changed", definition.name))) {
    RETURN_IF_FAILED(database->Execute(fmt::format("DELETE FROM {}", TopologyTable(definition, "Changed"))));
  }
  // Each statement is parsed once for all its rows.
  Statement node_insert, feature_insert, edge_insert;
  RETURN_IF_FAILED(database->Prepare(fmt::format("INSERT INTO {} VALUES (?, ?, ?)", TopologyTable(definition, "Nodes")),
                                     {}, node_insert));
  RETURN_IF_FAILED(
      database->Prepare(fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?)", TopologyTable(definition, "NodeFeatures")),
                        {}, feature_insert));
  RETURN_IF_FAILED(database->Prepare(
      fmt::format("INSERT INTO {} VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", TopologyTable(definition, "Edges")), {},
      edge_insert));
  for (size_t n = 0; n < graph.nodes.size(); ++n) {
    const auto& node = graph.nodes[n];
    RETURN_IF_FAILED(database->Run(node_insert.get(), {static_cast<int64_t>(n), node.at.x, node.at.y}));
    for (const NetworkElement& junction : node.junctions) {
      RETURN_IF_FAILED(database->Run(feature_insert.get(), {static_cast<int64_t>(n), int64_t{junction.source_id},
                                                            junction.object_id, junction.global_id}));
    }
  }
  for (size_t e = 0; e < graph.edges.size(); ++e) {
    const auto& edge = graph.edges[e];
    // Edges without a line are left out but still use up a place. The reader wants IDs without
    // gaps, so line edges have to come before them in the graph: with an association at place 2
    // and a line at 3, ID 2 would be missing.
    if (!edge.line) continue;
    RETURN_IF_FAILED(database->Run(
        edge_insert.get(),
        {static_cast<int64_t>(e), int64_t{edge.line->source_id}, edge.line->object_id, edge.line->global_id,
         int64_t{edge.from}, int64_t{edge.to}, edge.length, edge.from_fraction, edge.to_fraction}));
  }
  return S_OK;
}

// `edges` holds a flag for each edge by its place. The marked edges are gathered into the object
// IDs of their lines, so each source table is searched at most once, and each line found is split
// again to give the paths.
HRESULT ReadStoredPaths(const UtilityNetworkDefinition& definition, NetworkGraph& graph,
                        const std::vector<char>& edges) {
  std::vector<std::vector<int64_t>> lines(graph.tables.size());
  for (size_t e = 0; e < edges.size(); ++e) {
    if (!edges[e]) continue;
    const auto& edge = graph.edges[e];
    // An edge that already has its path is skipped, so a later call reads only what is still
    // lacking. Association edges have no line to read.
    if (edge.line && edge.path.empty()) lines[edge.line->source_id - 1].push_back(edge.line->object_id);
  }
  // Places the nodes in the grid by their cells, once per graph, before the lines are split at
  // them.
  if (graph.grid.empty()) {
    for (size_t n = 0; n < graph.nodes.size(); ++n) {
      graph.grid[graph.Cell(graph.nodes[n].at)].push_back(static_cast<int>(n));
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    // A line with three marked edges is listed three times. std::unique drops only neighbours that
    // are equal, so the sort has to come first.
    std::ranges::sort(lines[i]);
    lines[i].erase(std::unique(lines[i].begin(), lines[i].end()), lines[i].end());
    const TablePtr& table = graph.tables[i];
    QueryFilter filter;
    filter.object_ids = lines[i];
    Cursor cursor;
    RETURN_IF_FAILED(table->Search(filter, cursor));
    const int oid = table->ObjectIdIndex(), shape_index = table->ShapeIndex();
    RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
      const NetworkElement line{static_cast<int>(i) + 1, IntegerOf(row[oid]), ""};
      const auto* shape = std::get_if<Geometry>(&row[shape_index]);
      std::vector<NetworkGraph::Edge> split;
      if (shape && !shape->IsEmpty()) split = graph.Split(line, PathsOf(*shape));
      const std::span<const int> stored = graph.LineEdges(line);
      // Pieces are matched to stored edges by order alone, so the counts must agree: three pieces
      // against two stored edges fail. A line with no shape yields no pieces and fails too.
      if (stored.empty() || stored.size() != split.size()) {
        return Fail(E_UNEXPECTED, "The stored topology of '{}' does not match the line {} of '{}'.", definition.name,
                    line.object_id, definition.sources[i].table);
      }
      // All edges of the line get their paths, also those not marked, since the split yields them
      // together.
      for (size_t k = 0; k < split.size(); ++k) graph.edges[stored[k]].path = std::move(split[k].path);
      return S_OK;
    }));
  }
  return S_OK;
}

HRESULT ReadControllerRows(const UtilityNetworkDefinition& definition, NetworkGraph& graph, const DomainNetwork& domain,
                           const NetworkTier& tier) {
  // A set, since several controllers may share a node, and its junctions need only one visit.
  std::set<int> nodes;
  for (const NetworkController& controller : definition.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain.name) || !EqualsNoCase(controller.tier, tier.name)) continue;
    // A table that is no source gives 0, which matches no junction read from storage, as those IDs
    // start at 1.
    const int source = definition.SourceId(controller.table);
    for (const auto& [element, at] : graph.junction_nodes) {
      if (element.source_id == source) nodes.insert(at.begin(), at.end());
    }
  }
  for (const int node : nodes) {
    for (const NetworkElement& junction : graph.nodes[node].junctions) {
      // Rows read earlier, for another tier or through another shared node, are kept and not
      // fetched again.
      if (graph.rows.contains(junction)) continue;
      Row row;
      RETURN_IF_FAILED(graph.tables[junction.source_id - 1]->GetRow(junction.object_id, row));
      graph.rows.emplace(junction, std::move(row));
    }
  }
  return S_OK;
}

}  // namespace zandrel
