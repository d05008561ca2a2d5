#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/geodatabase/workspace.h"

// The graph of a utility network: nodes where its features meet, edges between them along the lines and for the
// connectivity associations. It is built from the features, or read from the topology that a validation stored, and
// written as that topology (docs/formats.md).
namespace zandrel {

struct NetworkGraph {
  struct Node {
    Point at;
    std::vector<NetworkElement> junctions;
  };
  struct Edge {
    int from = 0, to = 0;
    double length = 0;
    std::optional<NetworkElement> line;  // None for an association.
    double from_fraction = 0, to_fraction = 1;
    std::vector<Point> path;
  };
  // An edge as seen from one of its ends: the edge, the node at its other end, and its length.
  struct Link {
    double length = 0;
    int edge = 0;
    int next = 0;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  // The links of node n are links[link_starts[n]] up to links[link_starts[n + 1]], in the order of the edges; made by
  // `IndexLinks` once every edge is added.
  std::vector<int> link_starts;
  std::vector<Link> links;
  std::map<NetworkElement, std::vector<int>> junction_nodes;
  // The edges of the lines, by source and object ID: the keys in order, and for each the edge at the same place.
  std::vector<std::pair<int, int64_t>> line_keys;
  std::vector<int> line_edge_ids;
  std::map<std::string, NetworkElement> by_global_id;
  // Every feature's row; a graph read from the stored topology holds only those that a trace asked for.
  std::map<NetworkElement, Row> rows;
  std::vector<TablePtr> tables;  // By source ID less 1.
  std::map<std::pair<int64_t, int64_t>, std::vector<int>> grid;
  double tolerance = 0.001;
  SpatialReference reference;
  // Read from the stored topology: its edges get their paths, and its GlobalIDs a map, only when a trace needs them.
  bool stored = false;

  std::pair<int64_t, int64_t> Cell(Point p) const;
  // The node within the tolerance of `p`, -1 when there is none.
  int Find(Point p) const;
  int FindOrAdd(Point p);
  int AddEdge(Edge edge);
  void IndexLinks();
  // The edges of a line, in their order along it; none for an element that is no line of the graph.
  std::span<const int> LineEdges(const NetworkElement& line) const;
  std::span<const Link> LinksOf(int node) const {
    return {links.data() + link_starts[node], links.data() + link_starts[node + 1]};
  }
  std::optional<NetworkElement> FindElement(const std::string& global_id) const;
  void IndexGlobalIds();
  // The edges of a line between the nodes that lie along it, in order.
  std::vector<Edge> Split(const NetworkElement& line, const std::vector<std::vector<Point>>& paths) const;
  // Null for a field that the element's class lacks, or an element whose row was not read.
  const FieldValue* Value(const NetworkElement& element, std::string_view field) const;
};

// The SQL connection of the network's geodatabase: E_NOTIMPL for a geodatabase that is not over SQLite.
HRESULT RequireSql(Workspace& workspace, Database*& database);

// The quoted name of one of the network's tables, "GDB_UN_<name>_<part>".
std::string TopologyTable(const UtilityNetworkDefinition& definition, std::string_view part);

// From every feature as the workspace's tables show them; the errors, when asked for, are the shapes left out.
HRESULT BuildNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, NetworkGraph& graph,
                          TopologyErrors* errors);
// Connectivity associations join the features' nodes.
HRESULT AddAssociationEdges(Database& database, const UtilityNetworkDefinition& definition, NetworkGraph& graph);

// The lines of a shape, as paths of points.
std::vector<std::vector<Point>> PathsOf(const Geometry& shape);

}  // namespace zandrel
