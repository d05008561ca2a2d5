/*
 * Turns the features of a utility network into a graph of nodes and edges. `BuildNetworkGraph`
 * reads the sources one by one: a junction makes its node at once, while a line is set aside until
 * every source is read and is only then cut at the nodes along it. The connectivity associations
 * follow, joining nodes that exist by then, and `IndexLinks` comes last to lay out the links of
 * each node that the searches walk. Points within the tolerance of a node share it, found through
 * a grid of cells. `AddEdge` does not keep the links up to date, so edges added later need
 * `IndexLinks` again.
 */
#include "platform/geodatabase/utilitynetwork/internal/network_graph.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point PointOf(const Geometry& shape) {
  const JsonObject xy = ToJson(shape, WithReference::kNo);
  return {xy["x"].AsDouble().value_or(0), xy["y"].AsDouble().value_or(0)};
}

// A line of the network as its class holds it, before it is split at the nodes along it.
struct Line {
  NetworkElement element;
  std::vector<std::vector<Point>> paths;
};

// Each feature of one source: its row, a junction's node, or a line to be split once every line's ends are known.
HRESULT ReadSourceFeatures(Workspace& workspace, const UtilityNetworkDefinition& definition, size_t index,
                           NetworkGraph& graph, std::vector<Line>& lines, TopologyErrors* errors) {
  const NetworkSource& source = definition.sources[index];
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
  // Source IDs count from 1, and `tables[source_id - 1]` holds only because the sources are read
  // in their order, with one table pushed for each.
  graph.tables.push_back(table);
  graph.reference = table->GetGeometryDef().spatial_reference;
  Cursor cursor;
  RETURN_IF_FAILED(table->Search({}, cursor));
  const int oid = table->ObjectIdIndex(), gid = table->GlobalIdIndex(), shape_index = table->ShapeIndex();
  auto error = [&](const NetworkElement& element, std::string text) {
    if (errors) errors->emplace_back(element, std::move(text));
  };
  return cursor.ForEach([&](const Row& row) {
    NetworkElement element{static_cast<int>(index) + 1, IntegerOf(row[oid]), TextOf(row[gid])};
    // Registered before the shape is looked at: a feature without a shape can still be found by
    // its GlobalID, though it has no node and no edge.
    graph.by_global_id[ToUpper(element.global_id)] = element;
    const auto* shape = std::get_if<Geometry>(&row[shape_index]);
    graph.rows[element] = row;
    if (!shape || shape->IsEmpty()) {
      error(element, "The feature has no shape.");
      return S_OK;
    }
    if (!source.is_edge) {
      // Junctions within the tolerance of each other share a node, which keeps the position of the
      // point that came first.
      const int node = graph.FindOrAdd(PointOf(*shape));
      graph.nodes[node].junctions.push_back(element);
      graph.junction_nodes[element].push_back(node);
      return S_OK;
    }
    Line line{element, PathsOf(*shape)};
    // One path of fewer than two points drops the whole line. `SplitLines` takes the front and
    // back of each path and `Split` divides by the total length, so neither may meet an empty path
    // or a line without length.
    bool zero_length = shape->Length() <= definition.xy_tolerance;
    for (const auto& path : line.paths) zero_length = zero_length || path.size() < 2;
    if (zero_length) {
      error(element, "The line has no length.");
      return S_OK;
    }
    lines.push_back(std::move(line));
    return S_OK;
  });
}

// Line ends are nodes; a vertex is one where a junction or another line's end lies.
void SplitLines(const std::vector<Line>& lines, NetworkGraph& graph) {
  // The ends of all lines become nodes before any line is split; otherwise a line split early
  // would miss the end of a later one that touches its vertex.
  for (const Line& line : lines) {
    for (const auto& path : line.paths) {
      graph.FindOrAdd(path.front());
      graph.FindOrAdd(path.back());
    }
  }
  for (const Line& line : lines) {
    for (NetworkGraph::Edge& edge : graph.Split(line.element, line.paths)) graph.AddEdge(std::move(edge));
  }
}

}  // namespace

HRESULT AddAssociationEdges(Database& database, const UtilityNetworkDefinition& definition, NetworkGraph& graph) {
  std::vector<Row> associations;
  RETURN_IF_FAILED(database.Query(fmt::format("SELECT from_global_id, to_global_id FROM {} WHERE kind = ?",
                                              TopologyTable(definition, "Associations")),
                                  {int64_t{static_cast<int>(AssociationKind::kConnectivity)}}, associations));
  // Without the map, `FindElement` would scan the nodes and edges of a stored graph for both ends
  // of each association.
  if (graph.stored && !associations.empty()) graph.IndexGlobalIds();
  // A junction is joined at its first node, a line at the start of its first edge. An element that
  // is unknown or has no place in the graph gives -1, and its association is passed over.
  auto node_of = [&](const std::string& global_id) -> int {
    const std::optional<NetworkElement> found = graph.FindElement(global_id);
    if (!found) return -1;
    if (const auto j = graph.junction_nodes.find(*found); j != graph.junction_nodes.end()) return j->second[0];
    if (const std::span<const int> e = graph.LineEdges(*found); !e.empty()) return graph.edges[e.front()].from;
    return -1;
  };
  for (const Row& association : associations) {
    const int from = node_of(TextOf(association[0])), to = node_of(TextOf(association[1]));
    if (from >= 0 && to >= 0 && from != to) graph.AddEdge({.from = from, .to = to});
  }
  return S_OK;
}

// The graph's own operations.

std::pair<int64_t, int64_t> NetworkGraph::Cell(Point p) const {
  // Rounding down keeps the cells equally wide across zero: with a tolerance of 0.001, -0.0005
  // falls in cell -1, where a bare cast would put it in cell 0.
  return {static_cast<int64_t>(std::floor(p.x / tolerance)), static_cast<int64_t>(std::floor(p.y / tolerance))};
}

int NetworkGraph::Find(Point p) const {
  const auto [cx, cy] = Cell(p);
  // A cell is as wide as the tolerance, so a near node may lie in a neighbouring cell but no
  // further. With a tolerance of 0.001, x = 0.0019 is in cell 1 and x = 0.0021 in cell 2, though
  // they are only 0.0002 apart.
  for (int64_t dx = -1; dx <= 1; ++dx) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      const auto found = grid.find({cx + dx, cy + dy});
      if (found == grid.end()) continue;
      for (const int node : found->second) {
        if (Distance(nodes[node].at, p) <= tolerance) return node;
      }
    }
  }
  return -1;
}

int NetworkGraph::FindOrAdd(Point p) {
  if (const int found = Find(p); found >= 0) return found;
  nodes.push_back({p, {}});
  grid[Cell(p)].push_back(static_cast<int>(nodes.size()) - 1);
  return static_cast<int>(nodes.size()) - 1;
}

int NetworkGraph::AddEdge(Edge edge) {
  edges.push_back(std::move(edge));
  const int index = static_cast<int>(edges.size()) - 1;
  if (const auto& line = edges.back().line) {
    // The lines come in their order, so each goes at the end.
    const std::pair key{line->source_id, line->object_id};
    if (line_keys.empty() || !(key < line_keys.back())) {
      line_keys.push_back(key);
      line_edge_ids.push_back(index);
    } else {
      // Equal keys keep the order in which they were added, which is the order of the edges along
      // the line. Both vectors take the insertion at the same place, or keys and edges would no
      // longer match.
      const auto at = std::upper_bound(line_keys.begin(), line_keys.end(), key) - line_keys.begin();
      line_keys.insert(line_keys.begin() + at, key);
      line_edge_ids.insert(line_edge_ids.begin() + at, index);
    }
  }
  return index;
}

std::span<const int> NetworkGraph::LineEdges(const NetworkElement& line) const {
  const auto [first, last] =
      std::equal_range(line_keys.begin(), line_keys.end(), std::pair{line.source_id, line.object_id});
  // The span looks into `line_edge_ids`, so adding an edge of a line may leave it dangling.
  return {line_edge_ids.data() + (first - line_keys.begin()), static_cast<size_t>(last - first)};
}

void NetworkGraph::IndexLinks() {
  // Each count goes one place to the right, so that the running sum gives the starts. For three
  // nodes with edges 0-1 and 1-2 the counts are 0, 1, 2, 1 and the starts 0, 1, 3, 4: node 1 owns
  // links 1 and 2.
  link_starts.assign(nodes.size() + 1, 0);
  for (const Edge& edge : edges) {
    ++link_starts[edge.from + 1];
    ++link_starts[edge.to + 1];
  }
  for (size_t n = 1; n < link_starts.size(); ++n) link_starts[n] += link_starts[n - 1];
  links.resize(link_starts.back());
  // The next free place of each node; a copy, because `link_starts` must stay as it is for
  // `LinksOf`.
  std::vector<int> filled(link_starts.begin(), link_starts.end() - 1);
  for (size_t e = 0; e < edges.size(); ++e) {
    const Edge& edge = edges[e];
    const int index = static_cast<int>(e);
    links[filled[edge.from]++] = {edge.length, index, edge.to};
    links[filled[edge.to]++] = {edge.length, index, edge.from};
  }
}

std::optional<NetworkElement> NetworkGraph::FindElement(const std::string& global_id) const {
  // A graph built from the features has its map from the start, so a miss there is final. A stored
  // one is scanned until `IndexGlobalIds` has filled the map.
  if (!stored || !by_global_id.empty()) {
    const auto found = by_global_id.find(ToUpper(global_id));
    if (found == by_global_id.end()) return std::nullopt;
    return found->second;
  }
  for (const Node& node : nodes) {
    for (const NetworkElement& junction : node.junctions) {
      if (EqualsNoCase(junction.global_id, global_id)) return junction;
    }
  }
  for (const Edge& edge : edges) {
    if (edge.line && EqualsNoCase(edge.line->global_id, global_id)) return edge.line;
  }
  return std::nullopt;
}

void NetworkGraph::IndexGlobalIds() {
  for (const Node& node : nodes) {
    for (const NetworkElement& junction : node.junctions) by_global_id[ToUpper(junction.global_id)] = junction;
  }
  for (const Edge& edge : edges) {
    if (edge.line) by_global_id[ToUpper(edge.line->global_id)] = *edge.line;
  }
}

std::vector<NetworkGraph::Edge> NetworkGraph::Split(const NetworkElement& line,
                                                    const std::vector<std::vector<Point>>& paths) const {
  std::vector<Edge> split;
  // The fractions run over all paths together: if the first of two paths is 4 long and the second
  // 6, the second starts at 0.4.
  double total = 0;
  for (const auto& path : paths) {
    for (size_t k = 1; k < path.size(); ++k) total += Distance(path[k - 1], path[k]);
  }
  double walked = 0;
  for (const auto& path : paths) {
    Edge edge{.from = Find(path.front()), .line = line, .from_fraction = walked / total, .path = {path.front()}};
    for (size_t k = 1; k < path.size(); ++k) {
      const double step = Distance(path[k - 1], path[k]);
      walked += step;
      edge.length += step;
      edge.path.push_back(path[k]);
      const int node = Find(path[k]);
      // Only vertices are tested, so a node between two vertices does not cut the line. An inner
      // vertex still within the tolerance of the starting node makes no tiny edge of its own, but
      // the last vertex closes the edge even then.
      if (node < 0 || (k + 1 < path.size() && node == edge.from && edge.length <= tolerance)) continue;
      edge.to = node;
      edge.to_fraction = walked / total;
      split.push_back(std::move(edge));
      edge = Edge{.from = node, .line = line, .from_fraction = walked / total, .path = {path[k]}};
    }
  }
  return split;
}

const FieldValue* NetworkGraph::Value(const NetworkElement& element, std::string_view field) const {
  const TablePtr& table = tables[element.source_id - 1];
  const int index = table->FindField(field);
  const auto row = rows.find(element);
  return index >= 0 && row != rows.end() ? &row->second[index] : nullptr;
}

// Building, reading and writing.

HRESULT RequireSql(Workspace& workspace, Database*& database) {
  database = workspace.Storage().Sql();
  if (!database) return Fail(E_NOTIMPL, "A utility network lives only in a geodatabase over SQLite.");
  return S_OK;
}

std::string TopologyTable(const UtilityNetworkDefinition& definition, std::string_view part) {
  return QuoteIdentifier(fmt::format("GDB_UN_{}_{}", definition.name, part));
}

std::vector<std::vector<Point>> PathsOf(const Geometry& shape) {
  std::vector<std::vector<Point>> paths;
  const JsonObject json = ToJson(shape, WithReference::kNo);
  for (const JsonValue& path : json["paths"].Elements()) {
    std::vector<Point>& points = paths.emplace_back();
    for (const JsonValue& xy : path.Elements()) {
      points.push_back({xy.Elements()[0].AsDouble().value_or(0), xy.Elements()[1].AsDouble().value_or(0)});
    }
  }
  return paths;
}

HRESULT BuildNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, NetworkGraph& graph,
                          TopologyErrors* errors) {
  graph = NetworkGraph();
  // Set before the first point is added, since the grid cells are measured by it.
  graph.tolerance = definition.xy_tolerance;
  Database* database = nullptr;
  RETURN_IF_FAILED(RequireSql(workspace, database));
  std::vector<Line> lines;
  for (size_t i = 0; i < definition.sources.size(); ++i) {
    RETURN_IF_FAILED(ReadSourceFeatures(workspace, definition, i, graph, lines, errors));
  }
  SplitLines(lines, graph);
  RETURN_IF_FAILED(AddAssociationEdges(*database, definition, graph));
  graph.IndexLinks();
  return S_OK;
}

}  // namespace zandrel
