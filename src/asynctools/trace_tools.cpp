#include <algorithm>
#include <map>
#include <utility>

#include "asynctools/network_request_steps.h"
#include "asynctools/network_tools.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

// The trace and the location query, which read the network in the version at the client's moment.
namespace zandrel {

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
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, Log(), context));
  std::map<std::string, std::vector<std::string>> objects;
  RETURN_IF_FAILED(ObjectSetFromJSON(context.network->Definition(), objects_, objects));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK));
  // A moment that cannot be set ends the run: data of another moment would be answered as of this one.
  if (request_.moment != 0) {
    if (const HRESULT hr = SetRequestReadMoment(*context.version, request_.moment); FAILED(hr)) {
      context.version->ReleaseServiceSession();
      return hr;
    }
  }
  LocatedFeatures located;
  {
    VersionReadScope scope;
    RETURN_IF_FAILED(scope.Begin(*context.version));
    const LocationQuery query{.with_geometry = locations_,
                              .max_geometries = max_geometries_,
                              .connectivity = connectivity_,
                              .containment = containment_,
                              .attachment = attachments_};
    if (const HRESULT hr = context.network->QueryLocations(objects, query, located); FAILED(hr)) {
      context.version->ReleaseServiceSession();
      return hr;
    }
  }
  context.version->ReleaseServiceSession();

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

HRESULT GPTraceAsync::Work(const RequestInput&, Workspace& workspace, ITrackCancel*, IGPMessages&, JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, Log(), context));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK));
  if (request_.moment > 0) {
    if (const HRESULT hr = SetRequestReadMoment(*context.version, request_.moment); FAILED(hr)) {
      Log().Error("Set read moment failure");
      context.version->ReleaseServiceSession();
      return hr;
    }
  }
  // Stored trace configurations are not kept: one named by its GlobalID is refused, not passed over.
  if (configuration_id_ && *configuration_id_ != GUID{}) {
    context.version->ReleaseServiceSession();
    return Fail(E_INVALIDARG, "There is no stored trace configuration {}.", ToString(*configuration_id_));
  }
  if (const HRESULT hr = CheckConfiguration(*context.network, configuration_, nullptr); FAILED(hr)) {
    context.version->ReleaseServiceSession();
    return hr;
  }
  TraceResult traced;
  {
    VersionReadScope scope;
    RETURN_IF_FAILED(scope.Begin(*context.version));
    // The stored topology is the default's as it is now, which a branch version or an earlier moment need not be.
    const TraceOptions options{
        .stored_topology = context.version->IsDefault() && context.version->ReadMoment() == 0,
        .geometry = std::ranges::find(result_types_, TraceResultType::kAggregatedGeometry) != result_types_.end()};
    if (const HRESULT hr = context.network->Trace(type_, locations_, configuration_, traced, options); FAILED(hr)) {
      Log().Error("{}", DescribeFailure(hr));
      context.version->ReleaseServiceSession();
      return hr;
    }
  }
  context.version->ReleaseServiceSession();
  result.Remove(RequestKey::kSuccess);
  // The answer is made here and nothing else holds it, so the result takes its members as they are.
  for (const JsonMember& member : SerializeUNTraceResponseToJSON(traced, result_types_)) {
    result.Set(member.name, member.value);
  }
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

}  // namespace zandrel
