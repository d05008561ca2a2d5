#pragma once

#include <vector>

#include "platform/geodatabase/utilitynetwork/internal/network_graph.h"

// The topology that a validation stores: the graph's nodes, the junctions at them, and the lines' edges, in the
// tables "GDB_UN_<name>_Nodes", "_NodeFeatures" and "_Edges" (docs/formats.md). A trace reads it whole but for the
// rows and shapes of the features, which it reads only as it needs them.
namespace zandrel {

// The nodes and edges that the last validation stored. S_FALSE, with the graph left empty, while the default's
// features have changed since, or the stored topology is not whole. The caller sees to the dirty areas.
HRESULT ReadStoredNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, NetworkGraph& graph);
// Replaces the stored nodes and edges with the graph's.
HRESULT WriteNetworkGraph(Workspace& workspace, const UtilityNetworkDefinition& definition, const NetworkGraph& graph);

// The paths of the marked edges of a stored graph: their lines read and split again at the stored nodes.
HRESULT ReadStoredPaths(const UtilityNetworkDefinition& definition, NetworkGraph& graph,
                        const std::vector<char>& edges);
// The rows of the tier's controllers, and of the junctions that share their nodes, into a stored graph.
HRESULT ReadControllerRows(const UtilityNetworkDefinition& definition, NetworkGraph& graph, const DomainNetwork& domain,
                           const NetworkTier& tier);

}  // namespace zandrel
