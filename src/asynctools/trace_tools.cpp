#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "asynctools/network_request_steps.h"
#include "asynctools/network_tools.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/utilitynetwork/tracer.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

// The trace and the location query, which read the network in the version at the client's moment.
namespace zandrel {
// A flag of another kind than a boolean is refused, not taken as false: the answer would lack the shapes or the
// associations that the client asked for, and say nothing of it.
HRESULT GPQueryLocationsAsync::ReadToolRequest(const JsonObject& request) {
  locations_ = attachments_ = containment_ = connectivity_ = false;
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kMaxGeometryCount, max_geometries_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kObjects, objects_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kLocations, locations_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kAttachmentAssociations, attachments_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kContainmentAssociations, containment_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kConnectivityAssociations, connectivity_));
  return ReadOutSR(request, out_sr_);
}

HRESULT GPQueryLocationsAsync::Work(const RequestInput&, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                    JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, &Log(), context));
  std::map<std::string, std::vector<std::string>> objects;
  RETURN_IF_FAILED(ObjectSetFromJSON(context.network->Definition(), objects_, objects));
  // Only a request that names a session needs a version that takes sessions: the default takes none, and is queried
  // without one.
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK));
  // A moment that cannot be set ends the run: data of another moment would be answered as of this one.
  if (request_.moment != 0) RETURN_IF_FAILED(SetRequestReadMoment(*context.version, request_.moment));
  LocatedFeatures located;
  {
    VersionReadScope scope;
    RETURN_IF_FAILED(scope.Begin(*context.version));
    const LocationQuery query{.with_geometry = locations_,
                              .max_geometries = max_geometries_,
                              .connectivity = connectivity_,
                              .containment = containment_,
                              .attachment = attachments_};
    RETURN_IF_FAILED(context.network->QueryLocations(objects, query, located));
  }
  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kExceededTransferLimit, located.exceeded_limit);
  JsonArray objects_json;
  for (const LocatedFeature& feature : located.features) {
    JsonObject entry;
    entry.Set(RequestKey::kSourceId, feature.source_id);
    entry.Set(RequestKey::kGlobalId, feature.global_id);
    entry.Set(RequestKey::kIsLocatable, feature.is_locatable);
    if (locations_ && !feature.geometry.IsEmpty()) {
      Geometry shape = feature.geometry;
      if (out_sr_) RETURN_IF_FAILED(Project(feature.geometry, *out_sr_, shape));
      entry.Set(RequestKey::kGeometry, ToJson(shape));
    }
    objects_json.Add(entry);
  }
  result.Set(RequestKey::kObjects, objects_json);
  JsonArray associations_json;
  for (const NetworkAssociation& association : located.associations) associations_json.Add(association.ToJson());
  result.Set(RequestKey::kAssociations, associations_json);
  return S_OK;
}

// The trace type, the configuration and its GlobalID are refused when they come in another kind, not passed over:
// traced without them, the answer would be of another trace than the one asked for.
HRESULT GPTraceAsync::ReadToolRequest(const JsonObject& request) {
  std::string type;
  type_ = TraceType::kConnected;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kTraceType, type));
  const bool has_type = request.Has(RequestKey::kTraceType) && !request[RequestKey::kTraceType].IsNull();
  if (has_type) RETURN_IF_FAILED(TraceTypeFromJSON(type, type_));
  JsonArray locations;
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTraceLocations, locations));
  locations_.clear();
  for (const JsonValue& entry : locations) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "A trace location is no object.");
    RETURN_IF_FAILED(TraceLocationFromJson(*object, locations_.emplace_back()));
  }
  configuration_id_.reset();
  if (request.Has(RequestKey::kTraceConfigurationGlobalId) &&
      !request[RequestKey::kTraceConfigurationGlobalId].IsNull()) {
    GUID id{};
    RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kTraceConfigurationGlobalId, id));
    configuration_id_ = id;
  }
  if (!has_type && !configuration_id_) {
    return Fail(GDB_E_INVALID_REQUEST, "The request names neither a trace type nor a trace configuration.");
  }
  RETURN_IF_FAILED(ReadTraceConfiguration(request, configuration_));
  std::optional<std::vector<TraceResultType>> types;
  RETURN_IF_FAILED(ReadResultTypes(request, types));
  result_types_ = types.value_or(std::vector<TraceResultType>{});
  return S_OK;
}

namespace {

// The locations of one group, in the request's order: GlobalIDs, and the terminals of junctions or the fractions along
// edges.
struct LocationGroup {
  std::vector<std::string> global_ids;
  std::vector<int> terminal_ids;
  std::vector<double> percents_along;
};

// The groups, in the order in which the tracer takes them, and the line that tells of a group that it refuses. A
// location at a terminal above 0 is a junction's, any other an edge's; a barrier may be a filter barrier.
struct GroupKind {
  bool junction;
  TraceLocationKind kind;
  bool filter;
  std::string_view refused;
};
constexpr std::string_view kStartsRefused = "Unable to add starting point trace locations";
constexpr std::string_view kStopsRefused = "Unable to add stopping point trace locations";
constexpr std::string_view kBarriersRefused = "Unable to add barrier point trace locations";
constexpr GroupKind kGroups[] = {
    {true, TraceLocationKind::kStartingPoint, false, kStartsRefused},
    {true, TraceLocationKind::kStoppingPoint, false, kStopsRefused},
    {true, TraceLocationKind::kBarrier, false, kBarriersRefused},
    {false, TraceLocationKind::kStartingPoint, false, kStartsRefused},
    {false, TraceLocationKind::kStoppingPoint, false, kStopsRefused},
    {false, TraceLocationKind::kBarrier, false, kBarriersRefused},
    {true, TraceLocationKind::kBarrier, true, kBarriersRefused},
    {false, TraceLocationKind::kBarrier, true, kBarriersRefused},
};
using LocationGroups = std::array<LocationGroup, std::size(kGroups)>;

LocationGroups GroupLocations(const std::vector<TraceLocation>& locations) {
  LocationGroups groups;
  for (const TraceLocation& location : locations) {
    const bool junction = location.terminal_id > 0;
    const bool filter = location.type == TraceLocationKind::kBarrier && location.is_filter_barrier;
    for (size_t g = 0; g < std::size(kGroups); ++g) {
      if (kGroups[g].junction != junction || kGroups[g].kind != location.type || kGroups[g].filter != filter) continue;
      groups[g].global_ids.push_back(ToString(location.global_id));
      if (junction) groups[g].terminal_ids.push_back(location.terminal_id);
      if (!junction) groups[g].percents_along.push_back(location.percent_along);
    }
  }
  return groups;
}

HRESULT AddGroup(Tracer& tracer, const GroupKind& kind, const LocationGroup& group) {
  if (kind.filter) {
    return kind.junction ? tracer.AddJunctionFilterBarriers(group.global_ids, group.terminal_ids)
                         : tracer.AddEdgeFilterBarriers(group.global_ids, group.percents_along);
  }
  return kind.junction ? tracer.AddJunctionLocations(kind.kind, group.global_ids, group.terminal_ids)
                       : tracer.AddEdgeLocations(kind.kind, group.global_ids, group.percents_along);
}

}  // namespace

// Hands the groups that hold a location to the tracer, in their order.
HRESULT GPTraceAsync::AddLocations(Tracer& tracer) const {
  const LocationGroups groups = GroupLocations(locations_);
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    if (groups[g].global_ids.empty()) continue;
    if (const HRESULT hr = AddGroup(tracer, kGroups[g], groups[g]); FAILED(hr)) {
      Log().Error("{}", kGroups[g].refused);
      return hr;
    }
  }
  return S_OK;
}

HRESULT GPTraceAsync::Work(const RequestInput&, Workspace& workspace, ITrackCancel*, IGPMessages&, JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, &Log(), context));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK));
  if (request_.moment > 0) {
    if (const HRESULT hr = SetRequestReadMoment(*context.version, request_.moment); FAILED(hr)) {
      Log().Error("Set read moment failure");
      return hr;
    }
  }
  VersionReadScope scope;
  RETURN_IF_FAILED(scope.Begin(*context.version));
  Tracer tracer(*context.network);
  // The stored topology is the default's as it is now, which a branch version or an earlier moment need not be.
  if (const HRESULT hr =
          tracer.CreateQuery({.stored_topology = context.version->IsDefault() && context.version->ReadMoment() == 0});
      FAILED(hr)) {
    Log().Error("CreateQuery failure");
    // Its clients know the failure by this code, whatever kept the network from being read.
    return Fail(GDB_E_SESSION_NOT_STARTED, "The network cannot be read for the trace. {}", DescribeFailure(hr));
  }
  if (configuration_id_) tracer.SetConfigurationId(*configuration_id_);
  // A configuration that the tracer refuses is not the run's end here: the trace answers with the refusal.
  IgnoreFailure(tracer.SetConfiguration(configuration_));
  RETURN_IF_FAILED(AddLocations(tracer));
  // The tracer takes any list of result types that the request could give.
  tracer.PutResultTypes(result_types_);
  if (const HRESULT hr = tracer.Trace(type_); FAILED(hr)) {
    Log().Error("{}", DescribeFailure(hr));
    return hr;
  }
  result.Remove(RequestKey::kSuccess);
  // The answer is made here and nothing else holds it, so the result takes its members as they are. Writing it
  // cannot fail: the trace has read all that it holds.
  for (const JsonMember& member : SerializeUNTraceResponseToJSON(tracer)) result.Set(member.name, member.value);
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

}  // namespace zandrel
