/*
 * Runs traces over a utility network by one of two routes that meet in SearchGraph.
 * UtilityNetwork::Trace does it all in one call: it reads the graph, places the locations,
 * searches and collects. A Tracer spreads the same work over calls and keeps the graph and the
 * placed locations in between, so CreateQuery must succeed before locations are added or a trace
 * is run. SearchGraph applies the configuration, picks the search for the trace type and turns
 * what was reached into the result.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/utilitynetwork/internal/network_searches.h"
#include "platform/geodatabase/utilitynetwork/internal/stored_topology.h"
#include "platform/geodatabase/utilitynetwork/tracer.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"

// A trace: the graph read, its locations placed, one search over it, and what it reached collected; whole, or in the
// tracer's steps.
namespace zandrel {

// An empty domain network name means the definition's first one, and the tier is then looked up in
// that, so the definition must have at least one. A filter barrier passes when any one class has
// its field; the classes need not all have it.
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
  // S_FALSE passes RETURN_IF_FAILED yet is not S_OK, so it stands for "not read yet". With the
  // stored topology asked for and 2 dirty areas, it stays S_FALSE and the graph is built from the
  // features. Only an S_OK from the stored read skips that; a real failure is returned, not
  // papered over by building.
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
  // Emptied before the first check, so a trace that fails early leaves no older answer in the
  // caller's hands.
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
  return SearchGraph(graph, type, starts, blocks, locations, configuration, geometry, result);
}

// `starts` and `blocks` must have been placed on this same `graph`. Both the graph and the blocks
// may be added to on the way: filter barriers join the barriers already placed, and a stored graph
// gets the rows it still lacks.
HRESULT UtilityNetwork::SearchGraph(NetworkGraph& graph, TraceType type, const std::vector<int>& starts,
                                    TraceBlocks& blocks, const std::vector<TraceLocation>& starting_points,
                                    const std::optional<TraceConfiguration>& configuration, bool geometry,
                                    TraceResult& result) {
  result = {};
  // The configuration and the tier are read before the test for starts, so an error in them is
  // reported even when there is nowhere to start from.
  if (configuration) RETURN_IF_FAILED(ReadFilterBarriers(graph, *configuration, blocks));
  const DomainNetwork* domain = nullptr;
  const NetworkTier* tier = nullptr;
  RETURN_IF_FAILED(TraceTier(definition_, configuration, domain, tier));
  // From nowhere, a search reaches nothing.
  if (starts.empty() && type != TraceType::kShortestPath) return S_OK;
  Reached reached(graph);
  switch (type) {
    case TraceType::kConnected:
      TraceConnected(graph, blocks, starts, reached);
      break;
    case TraceType::kSubnetwork:
      // A stored graph holds only rows that were asked for, and the subnetwork search needs those
      // of the controllers; they have to be there before it starts.
      if (graph.stored) RETURN_IF_FAILED(ReadControllerRows(definition_, graph, *domain, *tier));
      RETURN_IF_FAILED(TraceSubnetwork(graph, definition_, *domain, *tier, blocks, starts, reached));
      break;
    case TraceType::kUpstream:
    case TraceType::kDownstream:
      TraceUpOrDownstream(graph, definition_, *domain, *tier, blocks, starts, type, reached);
      break;
    case TraceType::kShortestPath:
      RETURN_IF_FAILED(TraceShortestPath(graph, blocks, starting_points, reached));
      break;
  }
  // Waits until the search is done, because only then is it known which edges' paths are needed;
  // the others are never read.
  if (geometry && graph.stored) RETURN_IF_FAILED(ReadStoredPaths(definition_, graph, reached.edges));
  CollectTraceResult(graph, reached, geometry, result);
  return S_OK;
}

// The graph, with what the locations added so far placed on it.
struct Tracer::Placed {
  NetworkGraph graph;
  std::vector<int> starts;
  TraceBlocks blocks;
  // Kept as locations besides `starts`, because the shortest path search is handed these and not
  // the placed starts.
  std::vector<TraceLocation> starting_points;
};

Tracer::Tracer(UtilityNetwork& network) : network_(network) {}

// Defined here, where Placed is a complete type, as destroying `placed_` requires.
Tracer::~Tracer() = default;

HRESULT Tracer::CreateQuery(const TraceOptions& options) {
  options_ = options;
  // Drops the old graph with every location placed on it. The new one is stored only once it was
  // read in full, so after a failure Add and Trace refuse to run instead of using a stale network.
  placed_.reset();
  bool enabled = false;
  RETURN_IF_FAILED(network_.IsTopologyEnabled(enabled));
  // A disabled topology has none stored. The trace refuses it when it runs, after its locations were placed.
  TraceOptions read = options;
  read.stored_topology = options.stored_topology && enabled;
  auto placed = std::make_unique<Placed>();
  RETURN_IF_FAILED(network_.ReadTraceGraph(read, placed->graph));
  placed_ = std::move(placed);
  return S_OK;
}

HRESULT Tracer::SetConfiguration(const std::optional<TraceConfiguration>& configuration) {
  configuration_ = configuration;
  // The verdict is remembered as well as returned: a caller who ignores it gets the same failure
  // from Trace. Setting no configuration clears an earlier refusal.
  configuration_refused_ = configuration ? network_.CheckTraceConfiguration(*configuration) : S_OK;
  return configuration_refused_;
}

// Exactly one of `terminal_ids` and `percents_along` is given, the other is null; that tells
// junctions from edges. The lists run in parallel: 3 IDs with 2 numbers are refused before any is
// placed.
HRESULT Tracer::Add(TraceLocationKind kind, const std::vector<std::string>& global_ids,
                    const std::vector<int>* terminal_ids, const std::vector<double>* percents_along) {
  if (!placed_) return Fail(E_UNEXPECTED, "The tracer has read no network to place its locations on.");
  const size_t numbers = terminal_ids ? terminal_ids->size() : percents_along->size();
  if (numbers != global_ids.size()) {
    return Fail(E_INVALIDARG, "{} trace locations have {} numbers.", global_ids.size(), numbers);
  }
  for (size_t i = 0; i < global_ids.size(); ++i) {
    const TraceLocation location{.type = kind,
                                 .global_id = ReadGuidText(global_ids[i]),
                                 .terminal_id = terminal_ids ? (*terminal_ids)[i] : 0,
                                 .percent_along = percents_along ? (*percents_along)[i] : 0};
    // Locations are placed one at a time. If the third fails, the first two stay on the graph
    // until the next CreateQuery.
    RETURN_IF_FAILED(PlaceTraceLocations(placed_->graph, {location}, placed_->starts, placed_->blocks));
    if (kind == TraceLocationKind::kStartingPoint) placed_->starting_points.push_back(location);
  }
  return S_OK;
}

HRESULT Tracer::AddJunctionLocations(TraceLocationKind kind, const std::vector<std::string>& global_ids,
                                     const std::vector<int>& terminal_ids) {
  return Add(kind, global_ids, &terminal_ids, nullptr);
}

HRESULT Tracer::AddEdgeLocations(TraceLocationKind kind, const std::vector<std::string>& global_ids,
                                 const std::vector<double>& percents_along) {
  return Add(kind, global_ids, nullptr, &percents_along);
}

HRESULT Tracer::AddJunctionFilterBarriers(const std::vector<std::string>& global_ids,
                                          const std::vector<int>& terminal_ids) {
  return Add(TraceLocationKind::kBarrier, global_ids, &terminal_ids, nullptr);
}

HRESULT Tracer::AddEdgeFilterBarriers(const std::vector<std::string>& global_ids,
                                      const std::vector<double>& percents_along) {
  return Add(TraceLocationKind::kBarrier, global_ids, nullptr, &percents_along);
}

HRESULT Tracer::Trace(TraceType type) {
  result_ = {};
  if (!placed_) return Fail(E_UNEXPECTED, "The tracer has read no network to trace.");
  RETURN_IF_FAILED(network_.RequireTopology());
  // No trace configurations are stored here, so one named by its GlobalID cannot be traced with; the trace fails
  // rather than answer as if with it.
  if (configuration_id_ != GUID{}) {
    return Fail(E_INVALIDARG, "There is no stored trace configuration {}.", ToString(configuration_id_));
  }
  RETURN_IF_FAILED(configuration_refused_);
  // Lines and points are collected only if both the options and the result types ask for them,
  // which spares a stored graph the reading of paths nobody wants.
  const bool geometry = options_.geometry &&
                        std::ranges::find(result_types_, TraceResultType::kAggregatedGeometry) != result_types_.end();
  // The graph and its locations stay placed afterwards, so another call can trace from them
  // without a new CreateQuery.
  return network_.SearchGraph(placed_->graph, type, placed_->starts, placed_->blocks, placed_->starting_points,
                              configuration_, geometry, result_);
}

JsonObject SerializeUNTraceResponseToJSON(const Tracer& tracer) {
  return SerializeUNTraceResponseToJSON(tracer.Result(), tracer.ResultTypes());
}

}  // namespace zandrel
