#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/geodatabase/utilitynetwork/network_requests.h"

// A trace made step by step, as a feature service's trace request hands it over: the graph that it searches is read
// first, then the tracer takes its configuration, its locations by kind and place, and the result types, and it runs.
namespace zandrel {

class UtilityNetwork;

class Tracer {
 public:
  explicit Tracer(UtilityNetwork& network);
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  ~Tracer();

  // Reads the graph that the trace searches: the stored topology where the options allow it and it is current, else
  // the network's features as the workspace's tables show them. The locations are placed on it as they are added.
  HRESULT CreateQuery(const TraceOptions& options);
  // A stored configuration by its GlobalID; the zero GUID is none.
  void SetConfigurationId(const GUID& id) { configuration_id_ = id; }
  // The client's configuration, or none. One that names what the network lacks is refused here, and the trace then
  // fails with that refusal: traced without it, the answer would be of another trace.
  HRESULT SetConfiguration(const std::optional<TraceConfiguration>& configuration);
  // Locations of one kind: junctions at a terminal, edges at a fraction along them. The GlobalIDs ("{...}") and the
  // numbers are parallel lists. E_INVALIDARG for a GlobalID of no feature that takes part in the topology.
  HRESULT AddJunctionLocations(TraceLocationKind kind, const std::vector<std::string>& global_ids,
                               const std::vector<int>& terminal_ids);
  HRESULT AddEdgeLocations(TraceLocationKind kind, const std::vector<std::string>& global_ids,
                           const std::vector<double>& percents_along);
  // Barriers that the client marked as filter barriers. They bar the trace as the other barriers do.
  HRESULT AddJunctionFilterBarriers(const std::vector<std::string>& global_ids, const std::vector<int>& terminal_ids);
  HRESULT AddEdgeFilterBarriers(const std::vector<std::string>& global_ids, const std::vector<double>& percents_along);
  // What the answer holds; none is every kind but the geometry.
  void PutResultTypes(std::vector<TraceResultType> types) { result_types_ = std::move(types); }
  const std::vector<TraceResultType>& ResultTypes() const { return result_types_; }

  // Runs the trace over what the steps before gave it. Without a starting point it reaches nothing, but for a
  // shortest path, which runs between exactly two.
  HRESULT Trace(TraceType type);
  const TraceResult& Result() const { return result_; }

 private:
  struct Placed;
  HRESULT Add(TraceLocationKind kind, const std::vector<std::string>& global_ids, const std::vector<int>* terminal_ids,
              const std::vector<double>* percents_along);

  UtilityNetwork& network_;
  std::unique_ptr<Placed> placed_;
  TraceOptions options_;
  GUID configuration_id_{};
  std::optional<TraceConfiguration> configuration_;
  HRESULT configuration_refused_ = S_OK;
  std::vector<TraceResultType> result_types_;
  TraceResult result_;
};

// The answer of a trace as its request reads it, from the tracer's result and result types.
JsonObject SerializeUNTraceResponseToJSON(const Tracer& tracer);

}  // namespace zandrel
