#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/geodatabase/utilitynetwork/internal/network_graph.h"

// The searches of a trace over a network's graph, which they leave as it is.
namespace zandrel {

// What a search may not pass, and the nodes where it stops.
struct TraceBlocks {
  std::set<int> nodes, edges, stops;
};

// By node and by edge: whether the trace reached it.
struct Reached {
  explicit Reached(const NetworkGraph& graph) : nodes(graph.nodes.size()), edges(graph.edges.size()) {}
  std::vector<char> nodes, edges;
};

// Where a location lies: the nodes of a junction, or the edge of a line at the location's fraction along it.
// E_INVALIDARG for a GlobalID of no feature, or of one that takes no part in the topology.
HRESULT LocateTraceLocation(const NetworkGraph& graph, const TraceLocation& location, std::vector<int>& nodes,
                            std::vector<int>& edges);
// The starting points' nodes, and the stopping points and barriers as blocks.
HRESULT PlaceTraceLocations(const NetworkGraph& graph, const std::vector<TraceLocation>& locations,
                            std::vector<int>& starts, TraceBlocks& blocks);
// What the configuration's filter barriers bar: the features that meet one, read by the barrier's field alone.
HRESULT ReadFilterBarriers(const NetworkGraph& graph, const TraceConfiguration& configuration, TraceBlocks& blocks);
// The domain network and tier that the configuration names, by default the network's first.
HRESULT TraceTier(const UtilityNetworkDefinition& definition, const std::optional<TraceConfiguration>& configuration,
                  const DomainNetwork*& domain, const NetworkTier*& tier);

// Distances by length from a set of nodes, over what the blocks let pass; infinite where the search does not reach.
// `via`, when given, is the edge by which each node was reached, -1 for none.
std::vector<double> Distances(const NetworkGraph& graph, const TraceBlocks& blocks, const std::vector<int>& from,
                              std::vector<int>* via = nullptr);
// The nodes of the tier's controllers, of every subnetwork or of those named.
std::vector<int> ControllerNodes(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                                 const DomainNetwork& domain, const NetworkTier& tier,
                                 const std::set<std::string>* names = nullptr);

// What the starting points reach.
void TraceConnected(const NetworkGraph& graph, const TraceBlocks& blocks, const std::vector<int>& starts,
                    Reached& reached);
// What the controllers of the subnetworks that the starting points reach, reach in their turn.
// GDB_E_NO_SUBNETWORK_CONTROLLER when they reach no controller.
HRESULT TraceSubnetwork(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                        const DomainNetwork& domain, const NetworkTier& tier, const TraceBlocks& blocks,
                        const std::vector<int>& starts, Reached& reached);
// Towards the tier's controllers (upstream) or away from them (downstream), by the distance from them.
void TraceUpOrDownstream(const NetworkGraph& graph, const UtilityNetworkDefinition& definition,
                         const DomainNetwork& domain, const NetworkTier& tier, const TraceBlocks& blocks,
                         const std::vector<int>& starts, TraceType direction, Reached& reached);
// The shortest path between exactly two starting points, or E_INVALIDARG.
HRESULT TraceShortestPath(const NetworkGraph& graph, const TraceBlocks& blocks,
                          const std::vector<TraceLocation>& locations, Reached& reached);

// The elements reached, in source and object order, and with `geometry` their lines and points; the edges of a
// stored graph need their paths read first.
void CollectTraceResult(const NetworkGraph& graph, const Reached& reached, bool geometry, TraceResult& result);

}  // namespace zandrel
