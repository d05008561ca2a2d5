#include <algorithm>
#include <optional>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/utilitynetwork/internal/network_searches.h"
#include "platform/geodatabase/utilitynetwork/internal/stored_topology.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"

// A trace: the graph read, its locations placed, one search over it, and what it reached collected.
namespace zandrel {

HRESULT UtilityNetwork::CheckTraceConfiguration(const TraceConfiguration& configuration) {
  const DomainNetwork* domain = &definition_.domain_networks.front();
  const NetworkTier* tier = nullptr;
  if (!configuration.domain_network.empty()) {
    RETURN_IF_FAILED(definition_.GetDomainNetwork(configuration.domain_network, domain));
  }
  if (!configuration.tier.empty()) RETURN_IF_FAILED(domain->GetTier(configuration.tier, tier));
  std::vector<TablePtr> tables;
  for (const NetworkSource& source : definition_.sources) {
    RETURN_IF_FAILED(workspace_->OpenTable(source.table, tables.emplace_back()));
  }
  for (const FilterBarrier& barrier : configuration.filter_barriers) {
    const bool found =
        std::any_of(tables.begin(), tables.end(), [&](const TablePtr& t) { return t->FindField(barrier.field) >= 0; });
    if (!found) {
      return Fail(GDB_E_FIELD_NOT_FOUND, "No class of the utility network '{}' has the field '{}' of a filter barrier.",
                  definition_.name, barrier.field);
    }
  }
  return S_OK;
}

HRESULT UtilityNetwork::ReadTraceGraph(const TraceOptions& options, NetworkGraph& graph) {
  HRESULT read = S_FALSE;
  if (options.stored_topology) {
    int dirty = 0;
    RETURN_IF_FAILED(DirtyAreaCount(dirty));
    if (dirty == 0) read = ReadStoredNetworkGraph(*workspace_, definition_, graph);
    RETURN_IF_FAILED(read);
  }
  if (read != S_OK) RETURN_IF_FAILED(BuildNetworkGraph(*workspace_, definition_, graph, nullptr));
  return S_OK;
}

HRESULT UtilityNetwork::Trace(TraceType type, const std::vector<TraceLocation>& locations,
                              const std::optional<TraceConfiguration>& configuration, TraceResult& result,
                              const TraceOptions& options) {
  result = {};
  RETURN_IF_FAILED(RequireTopology());
  NetworkGraph graph;
  RETURN_IF_FAILED(ReadTraceGraph(options, graph));
  return TraceGraph(graph, type, locations, configuration, options.geometry, result);
}

HRESULT UtilityNetwork::TraceGraph(NetworkGraph& graph, TraceType type, const std::vector<TraceLocation>& locations,
                                   const std::optional<TraceConfiguration>& configuration, bool geometry,
                                   TraceResult& result) {
  TraceBlocks blocks;
  std::vector<int> starts;
  RETURN_IF_FAILED(PlaceTraceLocations(graph, locations, starts, blocks));
  if (configuration) RETURN_IF_FAILED(ReadFilterBarriers(graph, *configuration, blocks));
  if (starts.empty()) return Fail(E_INVALIDARG, "A trace needs a starting point.");
  const DomainNetwork* domain = nullptr;
  const NetworkTier* tier = nullptr;
  RETURN_IF_FAILED(TraceTier(definition_, configuration, domain, tier));
  Reached reached(graph);
  switch (type) {
    case TraceType::kConnected:
      TraceConnected(graph, blocks, starts, reached);
      break;
    case TraceType::kSubnetwork:
      if (graph.stored) RETURN_IF_FAILED(ReadControllerRows(definition_, graph, *domain, *tier));
      RETURN_IF_FAILED(TraceSubnetwork(graph, definition_, *domain, *tier, blocks, starts, reached));
      break;
    case TraceType::kUpstream:
    case TraceType::kDownstream:
      TraceUpOrDownstream(graph, definition_, *domain, *tier, blocks, starts, type, reached);
      break;
    case TraceType::kShortestPath:
      RETURN_IF_FAILED(TraceShortestPath(graph, blocks, locations, reached));
      break;
  }
  if (geometry && graph.stored) RETURN_IF_FAILED(ReadStoredPaths(definition_, graph, reached.edges));
  CollectTraceResult(graph, reached, geometry, result);
  return S_OK;
}

}  // namespace zandrel
