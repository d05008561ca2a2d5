/*
 * Runs the traces of a utility network over its graph. Locations and filter barriers become
 * starting nodes and `TraceBlocks`: nodes and edges that a search may not pass, and stops that it
 * may reach but not go beyond. Each trace marks what it finds by index in a `Reached`, whose
 * arrays must already be as long as the graph's nodes and edges, and `CollectTraceResult` turns
 * the marks into elements and shapes. The traces rest on `Distances`, which walks the links made
 * by `IndexLinks`, so that must have run before. `ControllerNodes` reads names through `Value`,
 * which sees only rows that the graph holds.
 */
#include "platform/geodatabase/utilitynetwork/internal/network_searches.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <queue>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

bool Matches(const FilterBarrier& barrier, const FieldValue& value) {
  bool equal = false;
  if (const auto* text = std::get_if<std::string>(&barrier.value)) {
    equal = std::holds_alternative<std::string>(value) && EqualsNoCase(std::get<std::string>(value), *text);
  } else if (const auto* number = std::get_if<double>(&barrier.value)) {
    // Whole numbers are compared as doubles, so a stored 5 equals a barrier value of 5.0.
    if (const auto* i = std::get_if<int64_t>(&value)) equal = static_cast<double>(*i) == *number;
    if (const auto* d = std::get_if<double>(&value)) equal = *d == *number;
  } else {
    equal = IsNull(value);
  }
  // A value of another type, or null, counts as not equal: a null field matches "notEqual" 5 and
  // becomes a barrier.
  return barrier.op == "notEqual" ? !equal : equal;
}

// Whether a feature that the graph lacks is one of the network's: a stored graph holds only what takes part in the
// topology.
HRESULT IsNetworkFeature(const NetworkGraph& graph, const std::string& global_id, bool& known) {
  // In a graph built from the features `FindElement` has already seen every feature, so the loop
  // does not run and the answer stays false.
  known = false;
  for (size_t i = 0; !known && graph.stored && i < graph.tables.size(); ++i) {
    Table& table = *graph.tables[i];
    Row row;
    const HRESULT hr = table.FindRow(table.GetFields()[table.GlobalIdIndex()].name, global_id, row);
    // A row missing from one table only sends the search on to the next; another failure ends it.
    if (hr != GDB_E_ROW_NOT_FOUND) RETURN_IF_FAILED(hr);
    known = hr == S_OK;
  }
  return S_OK;
}

// The edge of a line on which the fraction lies, else its first.
int EdgeAt(const NetworkGraph& graph, std::span<const int> line_edges, double percent_along) {
  // Both bounds count, so a fraction on a shared node goes to the earlier edge: with edges 0 to
  // 0.4 and 0.4 to 1, a fraction of 0.4 gives the first. The span must not be empty, because the
  // fallback takes its front.
  for (const int edge : line_edges) {
    const auto& segment = graph.edges[edge];
    if (percent_along >= segment.from_fraction && percent_along <= segment.to_fraction) return edge;
  }
  return line_edges.front();
}

Geometry MakePolyline(const std::vector<std::vector<Point>>& paths, const SpatialReference& reference) {
  JsonArray json_paths;
  for (const auto& path : paths) {
    JsonArray points;
    for (const Point& p : path) points.Add(JsonArray{p.x, p.y});
    json_paths.Add(points);
  }
  Geometry line;
  IgnoreFailure(FromJson(JsonObject{{"paths", json_paths}, {"spatialReference", ToJson(reference)}}, line));
  return line;
}

Geometry MakeMultipoint(const std::vector<Point>& points, const SpatialReference& reference) {
  JsonArray json_points;
  for (const Point& p : points) json_points.Add(JsonArray{p.x, p.y});
  Geometry shape;
  IgnoreFailure(FromJson(JsonObject{{"points", json_points}, {"spatialReference", ToJson(reference)}}, shape));
  return shape;
}

// Marks each node that the distances reach, and its edges but for those of a stop that the search did not start at.
void TakeReached(const NetworkGraph& graph, const TraceBlocks& blocks, const std::vector<double>& distance,
                 Reached& reached) {
  for (size_t n = 0; n < distance.size(); ++n) {
    if (!std::isfinite(distance[n])) continue;
    reached.nodes[n] = 1;
    if (blocks.stops.contains(static_cast<int>(n)) && distance[n] > 0) continue;
    for (const NetworkGraph::Link& link : graph.LinksOf(static_cast<int>(n))) {
      // The edge is marked from its reached end, even when the node beyond is a barrier. The line
      // that leads up to a barrier node is thus part of the result, while the node is not.
      if (!blocks.edges.contains(link.edge)) reached.edges[link.edge] = 1;
    }
  }
}

int OtherEnd(const NetworkGraph::Edge& edge, int node) { return edge.from == node ? edge.to : edge.from; }

}  // namespace

HRESULT LocateTraceLocation(const NetworkGraph& graph, const TraceLocation& location, std::vector<int>& nodes,
                            std::vector<int>& edges) {
  const std::string global_id = ToString(location.global_id);
  const std::optional<NetworkElement> found = graph.FindElement(global_id);
  bool known = found.has_value();
  // Asked only to choose the message: a feature that exists but is missing from the topology gets
  // a different error from a GlobalID that no feature has.
  if (!known) RETURN_IF_FAILED(IsNetworkFeature(graph, global_id, known));
  if (!known) return Fail(E_INVALIDARG, "No feature of the network has the GlobalID {}.", global_id);
  if (found) {
    if (const auto j = graph.junction_nodes.find(*found); j != graph.junction_nodes.end()) {
      nodes = j->second;
      return S_OK;
    }
    if (const std::span<const int> e = graph.LineEdges(*found); !e.empty()) {
      edges.push_back(EdgeAt(graph, e, location.percent_along));
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The feature {} takes no part in the topology.", global_id);
}

HRESULT PlaceTraceLocations(const NetworkGraph& graph, const std::vector<TraceLocation>& locations,
                            std::vector<int>& starts, TraceBlocks& blocks) {
  for (const TraceLocation& location : locations) {
    std::vector<int> nodes, edges;
    RETURN_IF_FAILED(LocateTraceLocation(graph, location, nodes, edges));
    switch (location.type) {
      case TraceLocationKind::kStartingPoint:
        starts.insert(starts.end(), nodes.begin(), nodes.end());
        // A point on a line counts as both ends of its edge, so the search leaves in both
        // directions: on an edge from node 4 to node 9, nodes 4 and 9 are the starts.
        for (const int e : edges) starts.insert(starts.end(), {graph.edges[e].from, graph.edges[e].to});
        break;
      case TraceLocationKind::kStoppingPoint:
        blocks.stops.insert(nodes.begin(), nodes.end());
        for (const int e : edges) blocks.stops.insert({graph.edges[e].from, graph.edges[e].to});
        break;
      case TraceLocationKind::kBarrier:
        blocks.nodes.insert(nodes.begin(), nodes.end());
        // A barrier on a line blocks just the edge at its fraction. The nodes at its ends stay
        // open, and the line's other edges can still be reached.
        blocks.edges.insert(edges.begin(), edges.end());
        break;
    }
  }
  return S_OK;
}

HRESULT ReadFilterBarriers(const NetworkGraph& graph, const TraceConfiguration& configuration, TraceBlocks& blocks) {
  for (const FilterBarrier& barrier : configuration.filter_barriers) {
    for (size_t i = 0; i < graph.tables.size(); ++i) {
      // The tables are searched instead of `graph.rows`, because a stored graph holds only some of
      // the rows. Each barrier adds to the same blocks, so a feature is blocked when it matches at
      // least one of them.
      Table& table = *graph.tables[i];
      const int field = table.FindField(barrier.field), oid = table.ObjectIdIndex();
      if (field < 0) continue;
      QueryFilter filter;
      filter.sub_fields = {table.GetFields()[oid].name};
      if (field != oid) filter.sub_fields.push_back(table.GetFields()[field].name);
      Cursor cursor;
      RETURN_IF_FAILED(table.Search(filter, cursor));
      RETURN_IF_FAILED(cursor.ForEach([&](const Row& row) {
        // The row is read by the table's own field positions, although the filter asks for two
        // columns at most.
        if (!Matches(barrier, row[field])) return S_OK;
        // The GlobalID is left empty, as it was not read; the lookups must go by source and object
        // ID alone. Unlike a barrier placed at a location, a match blocks all edges of the line.
        const NetworkElement element{static_cast<int>(i) + 1, IntegerOf(row[oid]), ""};
        if (const auto j = graph.junction_nodes.find(element); j != graph.junction_nodes.end()) {
          blocks.nodes.insert(j->second.begin(), j->second.end());
        }
        const std::span<const int> e = graph.LineEdges(element);
        blocks.edges.insert(e.begin(), e.end());
        return S_OK;
      }));
    }
  }
  return S_OK;
}

HRESULT TraceTier(const UtilityNetworkDefinition& definition, const std::optional<TraceConfiguration>& configuration,
                  const DomainNetwork*& domain, const NetworkTier*& tier) {
  // The first domain network and its first tier are the defaults, so the definition needs at least
  // one of each. A domain network named without a tier gives that network's first tier, and a tier
  // name is looked up only in the domain network chosen.
  domain = &definition.domain_networks.front();
  tier = &domain->tiers.front();
  if (configuration && !configuration->domain_network.empty()) {
    RETURN_IF_FAILED(definition.GetDomainNetwork(configuration->domain_network, domain));
    tier = &domain->tiers.front();
  }
  if (configuration && !configuration->tier.empty()) RETURN_IF_FAILED(domain->GetTier(configuration->tier, tier));
  return S_OK;
}

// Dijkstra's search from several nodes at once: each node gets the length of the shortest way from
// the nearest of `from`, and infinity when it cannot be reached. `via`, if given, holds the edge
// by which that way enters the node, and -1 for starts and unreached nodes.
std::vector<double> Distances(const NetworkGraph& graph, const TraceBlocks& blocks, const std::vector<int>& from,
                              std::vector<int>* via) {
  std::vector<double> distance(graph.nodes.size(), std::numeric_limits<double>::infinity());
  if (via) via->assign(graph.nodes.size(), -1);
  using Entry = std::pair<double, int>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  for (const int node : from) {
    if (blocks.nodes.contains(node)) continue;
    distance[node] = 0;
    queue.push({0, node});
  }
  while (!queue.empty()) {
    const auto [d, node] = queue.top();
    queue.pop();
    // A node is queued again whenever a shorter way is found, and the older entry stays behind. If
    // node 7 was queued at 12 and then at 9, its distance is 9 when the entry of 12 comes up, and
    // that entry is dropped.
    if (d > distance[node]) continue;
    // A stop keeps its distance but is not left. One that is itself a start has distance 0 and is
    // searched from as usual.
    if (d > 0 && blocks.stops.contains(node)) continue;
    for (const NetworkGraph::Link& link : graph.LinksOf(node)) {
      if (blocks.edges.contains(link.edge) || blocks.nodes.contains(link.next)) continue;
      // Only a strictly shorter way counts, so edges of length 0 cannot send the search round in
      // circles.
      if (d + link.length < distance[link.next]) {
        distance[link.next] = d + link.length;
        if (via) (*via)[link.next] = link.edge;
        queue.push({distance[link.next], link.next});
      }
    }
  }
  return distance;
}

std::vector<int> ControllerNodes(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                                 const DomainNetwork& domain, const NetworkTier& tier,
                                 const std::set<std::string>* names) {
  std::vector<int> nodes;
  for (const NetworkController& controller : definition.controllers) {
    if (!EqualsNoCase(controller.domain_network, domain.name) || !EqualsNoCase(controller.tier, tier.name)) continue;
    const int source = definition.SourceId(controller.table);
    for (const auto& [element, at] : graph.junction_nodes) {
      if (element.source_id != source) continue;
      const FieldValue* name = graph.Value(element, tier.subnetwork_field);
      // Without `names` every junction of the controller's table counts. With them, one whose name
      // cannot be read is left out, and an empty set lets none through.
      if (names && (!name || !names->contains(TextOf(*name)))) continue;
      nodes.insert(nodes.end(), at.begin(), at.end());
    }
  }
  return nodes;
}

void TraceConnected(const NetworkGraph& graph, const TraceBlocks& blocks, const std::vector<int>& starts,
                    Reached& reached) {
  TakeReached(graph, blocks, Distances(graph, blocks, starts), reached);
}

HRESULT TraceSubnetwork(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                        const DomainNetwork& domain, const NetworkTier& tier, const TraceBlocks& blocks,
                        const std::vector<int>& starts, Reached& reached) {
  // The first search only finds out which subnetworks the starts belong to. The result comes from
  // a second one, which starts at all controllers of those names, including those that the first
  // did not reach.
  const std::vector<double> distance = Distances(graph, blocks, starts);
  std::set<std::string> names;
  for (const int node : ControllerNodes(graph, definition, domain, tier)) {
    if (!std::isfinite(distance[node])) continue;
    for (const NetworkElement& junction : graph.nodes[node].junctions) {
      if (const FieldValue* name = graph.Value(junction, tier.subnetwork_field)) names.insert(TextOf(*name));
    }
  }
  // If no controller was reached, `names` is empty and so is `sources`, which leads to the failure
  // below.
  const std::vector<int> sources = ControllerNodes(graph, definition, domain, tier, &names);
  if (sources.empty()) return Fail(GDB_E_NO_SUBNETWORK_CONTROLLER, "The starting points reach no controller.");
  TakeReached(graph, blocks, Distances(graph, blocks, sources), reached);
  return S_OK;
}

void TraceUpOrDownstream(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                         const DomainNetwork& domain, const NetworkTier& tier, const TraceBlocks& blocks,
                         const std::vector<int>& starts, TraceType direction, Reached& reached) {
  // The level of a node is its distance from the nearest controller. With levels 3, 5 and 9 along
  // a line, a trace from the middle node goes to 3 when upstream and to 9 when downstream.
  const std::vector<double> level = Distances(graph, blocks, ControllerNodes(graph, definition, domain, tier));
  // Upstream goes towards the controllers, downstream away from them.
  const bool up = direction == TraceType::kUpstream;
  std::vector<int> pending = starts;
  std::vector<char> seen(graph.nodes.size());
  for (const int node : starts) seen[node] = 1;
  while (!pending.empty()) {
    const int node = pending.back();
    pending.pop_back();
    if (blocks.nodes.contains(node)) continue;
    reached.nodes[node] = 1;
    // A stop is marked before it ends the way, so it is part of the result; a stop that is also a
    // starting point does not end it.
    if (blocks.stops.contains(node) && !std::ranges::count(starts, node)) continue;
    for (const NetworkGraph::Link& link : graph.LinksOf(node)) {
      const int next = link.next;
      // A node that no controller reaches has an infinite level and is not entered over a link.
      if (blocks.edges.contains(link.edge) || blocks.nodes.contains(next) || !std::isfinite(level[next])) continue;
      if (up ? !(level[next] < level[node]) : !(level[next] > level[node])) continue;
      // Marked before `seen` is asked, so that where two ways meet in one node both edges are in
      // the result, while the node is queued once.
      reached.edges[link.edge] = 1;
      if (!std::exchange(seen[next], 1)) pending.push_back(next);
    }
  }
}

HRESULT TraceShortestPath(const NetworkGraph& graph, const TraceBlocks& blocks,
                          const std::vector<TraceLocation>& locations, Reached& reached) {
  // The locations are resolved here again because `PlaceTraceLocations` puts all starts into one
  // list, and the two points must be kept apart.
  std::vector<int> first, second;
  int points = 0;
  for (const TraceLocation& location : locations) {
    if (location.type != TraceLocationKind::kStartingPoint) continue;
    std::vector<int> nodes, edges;
    RETURN_IF_FAILED(LocateTraceLocation(graph, location, nodes, edges));
    for (const int e : edges) {
      nodes.insert(nodes.end(), {graph.edges[e].from, graph.edges[e].to});
      reached.edges[e] = 1;  // The path begins and ends on the edges of its points.
    }
    (points++ == 0 ? first : second) = nodes;
  }
  if (points != 2) return Fail(E_INVALIDARG, "A shortest path runs between exactly two starting points.");
  std::vector<int> via;
  const std::vector<double> distance = Distances(graph, blocks, first, &via);
  int best = -1;
  for (const int node : second) {
    // The second point may have two nodes, the ends of its edge, and the nearer one ends the path:
    // at distances 8 and 11, the one at 8.
    if (std::isfinite(distance[node]) && (best < 0 || distance[node] < distance[best])) best = node;
  }
  for (int node = best; node >= 0;) {
    reached.nodes[node] = 1;
    const int e = via[node];
    // The path is walked backwards over the edges in `via`; -1 marks a node of the first point,
    // where it ends.
    if (e < 0) break;
    reached.edges[e] = 1;
    node = OtherEnd(graph.edges[e], node);
  }
  return S_OK;
}

void CollectTraceResult(const NetworkGraph& graph, const Reached& reached, bool geometry, TraceResult& result) {
  std::set<NetworkElement> junctions;
  std::vector<Point> points;
  for (size_t node = 0; node < reached.nodes.size(); ++node) {
    if (!reached.nodes[node]) continue;
    for (const NetworkElement& junction : graph.nodes[node].junctions) {
      // A junction that has several nodes gives one element and one point, at the first of its
      // nodes reached. The point is the node's position, which may differ from the junction's own
      // by up to the tolerance.
      if (junctions.insert(junction).second) points.push_back(graph.nodes[node].at);
    }
  }
  // A line split into several edges is one element.
  std::vector<NetworkElement> lines;
  std::vector<std::vector<Point>> paths;
  for (size_t e = 0; e < reached.edges.size(); ++e) {
    if (!reached.edges[e] || !graph.edges[e].line) continue;
    lines.push_back(*graph.edges[e].line);
    // One path for each edge reached, so a line traced in part shows only that part. A stored
    // graph must have been given its paths by now.
    if (geometry) paths.push_back(graph.edges[e].path);
  }
  std::sort(lines.begin(), lines.end());
  // Sameness is judged by the order used for sorting, so that the elements `unique` merges are
  // those that the sort put side by side.
  const auto same = [](const NetworkElement& a, const NetworkElement& b) { return !(a < b) && !(b < a); };
  lines.erase(std::unique(lines.begin(), lines.end(), same), lines.end());
  result.elements.clear();
  result.elements.reserve(junctions.size() + lines.size());
  // Needs both ranges sorted, which the set and the sort above ensure, and leaves the elements in
  // order.
  std::set_union(junctions.begin(), junctions.end(), lines.begin(), lines.end(), std::back_inserter(result.elements));
  if (geometry && !paths.empty()) result.lines = MakePolyline(paths, graph.reference);
  if (geometry && !points.empty()) result.points = MakeMultipoint(points, graph.reference);
}

}  // namespace zandrel
