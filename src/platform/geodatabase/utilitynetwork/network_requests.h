#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/row.h"
#include "platform/geometry/geometry.h"

// The words of the requests about a utility network, and what their answers are made of: trace locations, trace
// configurations, result types, traced and located features, associations.
namespace zandrel {

// A feature of the network.
struct NetworkElement {
  int source_id = 0;
  int64_t object_id = 0;
  std::string global_id;  // "{...}", upper case.
  bool operator<(const NetworkElement& other) const {
    return std::tie(source_id, object_id) < std::tie(other.source_id, other.object_id);
  }
  bool operator==(const NetworkElement& other) const = default;
};

// Trace types and the other words of the requests.
enum class TraceType { kConnected = 1, kUpstream = 2, kDownstream = 3, kSubnetwork = 4, kShortestPath = 5 };
HRESULT TraceTypeFromJSON(std::string_view text, TraceType& type);  // "connected", "upstream", ...
enum class NetworkValidationType { kNormal = 1, kRebuild = 2, kForceRebuild = 3 };
HRESULT NetworkValidationTypeFromJSON(std::string_view text, NetworkValidationType& type);  // "normal", ...
enum class TraceResultType { kElements, kAggregatedGeometry };
HRESULT TraceResultTypeFromJson(const JsonObject& json, TraceResultType& type);  // {"type": "elements"}

// Where a trace starts, stops or is barred: a junction by its terminal (above 0), an edge by a fraction along it.
// The numbers are the kinds of location that a tracer is handed.
enum class TraceLocationKind { kStartingPoint = 1, kBarrier = 2, kStoppingPoint = 3 };
struct TraceLocation {
  TraceLocationKind type = TraceLocationKind::kStartingPoint;
  GUID global_id{};
  int terminal_id = 0;
  double percent_along = 0;
  bool is_filter_barrier = false;
};
HRESULT TraceLocationFromJson(const JsonObject& json, TraceLocation& location);

// A condition that bars the features that meet it: `field` compared with `value`.
struct FilterBarrier {
  std::string field;
  std::string op = "equal";  // "equal", "notEqual"
  FieldValue value;
};
// {"domainNetworkName", "tierName", "includeBarriers", "filterBarriers": [{"field", "operator", "value"}]}
struct TraceConfiguration {
  std::string domain_network;
  std::string tier;
  std::vector<FilterBarrier> filter_barriers;
  bool include_barriers = true;
};
HRESULT TraceConfigurationFromJson(const JsonObject& json, TraceConfiguration& configuration);

// Where a trace reads the network from, and what of its answer it makes.
struct TraceOptions {
  // The topology that the last validation stored, while no dirty area is left: the trace then reads only the rows of
  // the features that its configuration and answer need, where it otherwise builds the graph from every feature. That
  // topology is the default version's as it is now, so only a trace of the default at the present may ask for it;
  // with dirty areas, or elsewhere, the graph is built from the features as the tables show them.
  bool stored_topology = false;
  bool geometry = true;  // The result's lines and points.
};

struct TraceResult {
  std::vector<NetworkElement> elements;  // In source and object order.
  Geometry lines;                        // The union of the edges reached, a polyline.
  Geometry points;                       // The junctions reached, a multipoint.
};

// {"traceResults": {"elements": [...], "aggregatedGeometry": {"line", "multipoint"}}} per result type.
JsonObject SerializeUNTraceResponseToJSON(const TraceResult& result, const std::vector<TraceResultType>& types);

// The kinds of association, as the network's table of associations stores them.
enum class AssociationKind { kConnectivity = 1, kContainment = 2, kAttachment = 3 };

// A connectivity, containment or attachment association between two features.
struct NetworkAssociation {
  AssociationKind kind = AssociationKind::kConnectivity;
  std::string from_global_id;
  std::string to_global_id;
  JsonObject ToJson() const;  // {"associationType", "fromGlobalId", "toGlobalId"}
};

struct LocatedFeature {
  int source_id = 0;
  std::string global_id;
  bool is_locatable = false;
  Geometry geometry;  // Null when none was asked for.
};

// Of a subnetwork that has no platform GUID: the MD5 of its name's UTF-16LE code units, as a GUID's bytes.
GUID SubnetworkLockGuid(std::string_view name);

}  // namespace zandrel
