#include "asynctools/network_tools.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "asynctools/network_request_steps.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

constexpr std::string_view kDefaultVersionName = "gvx.DEFAULT";

}  // namespace

// The version's moment as a client reads it.
double MomentOf(Version& version) {
  IgnoreFailure(version.Refresh());
  return static_cast<double>(version.Moment());
}

// The session, when the request names one; the scopes take it themselves when they edit. Who may not read the version
// takes no session on it, not even for the run that the read then refuses.
HRESULT AcquireSession(Version& version, const GUID& session_id, HRESULT refused, HeldSession held) {
  if (session_id == GUID{}) return S_OK;
  RETURN_IF_FAILED(version.CheckAccess(false));
  RETURN_IF_FAILED(RequireSessionSupport(version, session_id));
  const HRESULT hr = version.AcquireServiceSession(session_id);
  if (FAILED(hr) && (hr != GDB_E_SESSION_ALREADY_HELD || held == HeldSession::kRefused)) {
    return refused == S_OK ? hr : Fail(refused, "The session {} cannot use the version.", ToString(session_id));
  }
  return S_OK;
}

// An absent or null `outSR` is none; one that is no object is GDB_E_INVALID_REQUEST, and one that names no spatial
// reference the converter's failure.
HRESULT ReadOutSR(const JsonObject& request, std::optional<SpatialReference>& out_sr) {
  std::optional<JsonObject> json;
  out_sr.reset();
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, RequestKey::kOutSR, json));
  if (!json) return S_OK;
  SpatialReference reference;
  RETURN_IF_FAILED(FromJson(*json, reference));
  if (!reference.IsUnknown()) out_sr = reference;  // `{}`: the shapes stay as they are.
  return S_OK;
}

// The client's configuration, which the network refuses when it names what the network lacks: traced without it,
// the answer would be of another trace.
HRESULT CheckConfiguration(UtilityNetwork& network, const std::optional<TraceConfiguration>& configuration,
                           const ServerLogger* log) {
  if (!configuration) return S_OK;
  const HRESULT hr = network.CheckTraceConfiguration(*configuration);
  if (FAILED(hr) && log) log->Error("Cannot set the trace configuration on the subnetwork manager");
  return hr;
}

HRESULT CheckNetworkWideEdit(Version& version, const GUID& session_id) {
  RETURN_IF_FAILED(version.CheckAccess(true));
  if (session_id == GUID{} && !version.IsDefault()) RETURN_IF_FAILED(version.CheckNoOtherSession());
  return S_OK;
}

// Reads the version as it was at the client's moment. A moment that no generation can be is refused like one that the
// version refuses.
HRESULT SetRequestReadMoment(Version& version, double moment) {
  int64_t generation = 0;
  RETURN_IF_FAILED(ToRequestMoment(moment, generation));
  return version.SetReadMoment(generation);
}

HRESULT OpenNetworkContext(Workspace& workspace, const NetworkRequest& request, NetworkVersion version,
                           const ServerLogger* log, NetworkContext& context) {
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, context.catalog));
  if (version == NetworkVersion::kDefault) {
    if (const HRESULT hr = context.catalog->DefaultVersion(context.version); FAILED(hr)) {
      if (log) log->Error("Cannot find default version.");
      return hr;
    }
  } else if (const HRESULT hr = context.catalog->FindVersion(request.version_name, context.version); FAILED(hr)) {
    if (log) log->Error("Cannot find version - {}", request.version_name);
    return hr;
  }
  if (const HRESULT hr =
          UtilityNetwork::Open(workspace, request.feature_dataset, request.network_name, context.network);
      FAILED(hr)) {
    if (hr == GDB_E_DATASET_NOT_FOUND) {
      if (log) log->Error("Cannot find utility network - {}", request.network_name);
    } else if (log) {
      log->Error("Cannot open utility network - {}", request.network_name);
    }
    return hr;
  }
  return S_OK;
}

HRESULT CheckNetworkOwner(const UtilityNetwork& network, const RequestIdentity& identity, const ServerLogger& log) {
  if (EqualsNoCase(network.Owner(), identity.logged_in_user)) return S_OK;
  log.Error("User must be portal identity owner");
  return FailNotNetworkOwner(network.Definition().name);
}

namespace {

// Opens the network in the default version for its owner alone and makes `edit` to it as one edit of that version,
// after which the answer holds the version's moment.
HRESULT EditInDefaultByOwner(Workspace& workspace, const NetworkRequest& request, const RequestInput& input,
                             const ServerLogger& log, JsonObject& result,
                             const std::function<HRESULT(UtilityNetwork&)>& edit) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request, NetworkVersion::kDefault, &log, context));
  RETURN_IF_FAILED(CheckNetworkOwner(*context.network, input.identity, log));
  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(scope.Begin(context.version, {}));
  RETURN_IF_FAILED(edit(*context.network));
  RETURN_IF_FAILED(scope.Commit());
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  return S_OK;
}

}  // namespace

HRESULT ObjectSetFromJSON(const UtilityNetworkDefinition& definition, const JsonArray& json,
                          std::map<std::string, std::vector<std::string>>& objects) {
  objects.clear();
  for (const JsonValue& entry : json) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "An entry of the object set is no object.");
    int source = 0;
    JsonArray ids;
    RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kNetworkSourceId, source));
    RETURN_IF_FAILED(RequireRequestMember(*object, RequestKey::kGlobalIds, ids));
    if (source < 1 || source > static_cast<int>(definition.sources.size())) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "The network has no source {}.", source);
    }
    std::vector<std::string>& list = objects[definition.sources[source - 1].table];
    for (const JsonValue& id : ids) {
      if (!id.IsString()) return Fail(GDB_E_INVALID_REQUEST, "A GlobalID of the object set is no text.");
      list.push_back(id.Text());
    }
  }
  return S_OK;
}

HRESULT ReadResultTypes(const JsonObject& request, std::optional<std::vector<TraceResultType>>& types) {
  types.reset();
  const JsonValue* member = request.Find(RequestKey::kResultTypes);
  if (!member || member->IsNull()) return S_OK;
  if (member->GetKind() != JsonValue::Kind::kArray) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "The member '{}' is no array.", RequestKey::kResultTypes);
  }
  types.emplace();
  for (const JsonValue& entry : member->Elements()) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "A result type is no object.");
    RETURN_IF_FAILED(TraceResultTypeFromJson(*object, types->emplace_back()));
  }
  return S_OK;
}

HRESULT ReadTraceConfiguration(const JsonObject& request, std::optional<TraceConfiguration>& configuration) {
  std::optional<JsonObject> json;
  configuration.reset();
  RETURN_IF_FAILED(ReadOptionalObjectMember(request, RequestKey::kTraceConfiguration, json));
  return json ? TraceConfigurationFromJson(*json, configuration.emplace()) : S_OK;
}

// A version name, session or moment of another kind than the one it is written in is refused, not taken as none: the
// tool would read or edit the default, outside the client's session or at the present, where the client asked for
// another version, session or moment. Only a tool that takes a name that is no text as the default's reads it so.
HRESULT NetworkRequestTool::ReadRequest(const RequestInput& input) {
  using enum NetworkReads::VersionDefault;
  const JsonObject& client = input.client_request;
  request_ = {};
  if (reads_.version) {
    const JsonValue& version = client[RequestKey::kGdbVersion];
    if (reads_.version_default == kWhenEmptyOrNoText) {
      request_.version_name = version.IsString() ? version.Text() : "";
    } else {
      RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kGdbVersion, request_.version_name));
    }
    const bool absent = !client.Has(RequestKey::kGdbVersion) || version.IsNull();
    const bool when_empty = reads_.version_default == kWhenEmpty || reads_.version_default == kWhenEmptyOrNoText;
    if ((when_empty && request_.version_name.empty()) || (reads_.version_default == kWhenAbsent && absent)) {
      request_.version_name = when_empty ? kDefaultVersionName : "DEFAULT";
    }
    RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kSessionId, request_.session_id));
  }
  if (reads_.moment) RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kMoment, request_.moment));
  RETURN_IF_FAILED(ReadToolRequest(client));
  RETURN_IF_FAILED(
      ReadRequestMember(input.service_properties, RequestKey::kFeatureDatasetName, request_.feature_dataset));
  return ReadRequestMember(input.service_properties, RequestKey::kUtilityNetworkName, request_.network_name);
}

// Topology.

HRESULT GPEnableTopologyAsync::ReadToolRequest(const JsonObject& request) {
  max_errors_ = kDefaultMaxErrors;
  only_errors_ = false;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kMaxErrorCount, max_errors_));
  return ReadRequestMember(request, RequestKey::kOnlyGenerateErrors, only_errors_);
}

HRESULT GPEnableTopologyAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                    JsonObject& result) {
  bool has_errors = false;
  RETURN_IF_FAILED(EditInDefaultByOwner(workspace, request_, input, Log(), result, [&](UtilityNetwork& network) {
    const HRESULT hr = network.EnableTopology(max_errors_, only_errors_, has_errors);
    if (FAILED(hr)) Log().Error("{}", DescribeFailure(hr));
    return hr;
  }));
  result.Set(RequestKey::kHasErrors, has_errors);
  return S_OK;
}

HRESULT GPDisableTopologyAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                     JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, &Log(), context));
  RETURN_IF_FAILED(CheckNetworkOwner(*context.network, input.identity, Log()));
  RETURN_IF_FAILED(CheckNetworkWideEdit(*context.version, request_.session_id));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK, HeldSession::kRefused));
  // The topology is the network's, in every version: it goes outside the version's own rows, which would not keep it.
  EditSession editing;
  RETURN_IF_FAILED(editing.Start(workspace));
  if (const HRESULT hr = context.network->DisableTopology(); FAILED(hr)) {
    Log().Error("{}", DescribeFailure(hr));
    return hr;
  }
  RETURN_IF_FAILED(editing.Save());
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  context.version->ReleaseServiceSession();
  return S_OK;
}

// Is-connected.

HRESULT GPUpdateIsConnectedAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                       JsonObject& result) {
  return EditInDefaultByOwner(workspace, request_, input, Log(), result,
                              [](UtilityNetwork& network) { return network.UpdateIsConnected(); });
}

// Validation.

HRESULT GPValidateNetworkTopologyAsync::ReadToolRequest(const JsonObject& request) {
  std::string type;
  type_ = NetworkValidationType::kNormal;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kValidationType, type));
  if (!type.empty()) RETURN_IF_FAILED(NetworkValidationTypeFromJSON(type, type_));
  JsonObject area;
  // An area of another kind is refused, not taken as none, which would validate everywhere.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kValidateArea, area));
  area_ = Geometry();
  if (!area.IsEmpty()) RETURN_IF_FAILED(FromJson(area, area_));
  set_json_ = JsonArray();
  set_.reset();
  if (request.Has(RequestKey::kValidationSet) && !request[RequestKey::kValidationSet].IsNull()) {
    RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kValidationSet, set_json_));
    set_.emplace();
  }
  return S_OK;
}

// A forced rebuild is everywhere; a set adds the place of its features, as the version shows them, to the area.
HRESULT GPValidateNetworkTopologyAsync::AreaToValidate(UtilityNetwork& network, Geometry& area,
                                                       bool& nothing_to_validate) const {
  area = type_ == NetworkValidationType::kForceRebuild ? Geometry() : area_;
  nothing_to_validate = false;
  if (!set_ || type_ == NetworkValidationType::kForceRebuild) return S_OK;
  LocatedFeatures located;
  RETURN_IF_FAILED(network.QueryLocations(*set_, {.with_geometry = true, .max_geometries = INT32_MAX}, located));
  Envelope extent = area_.IsEmpty() ? Envelope() : area_.Extent();
  for (const LocatedFeature& feature : located.features) {
    if (!feature.geometry.IsEmpty()) extent = extent.Union(feature.geometry.Extent());
  }
  // A set of which no feature is found, without an area, names no place: validating everywhere would clear every
  // dirty area.
  nothing_to_validate = extent.IsEmpty();
  if (!extent.IsEmpty()) area = Geometry::FromEnvelope(extent.Grown(1e-9, 1e-9));
  return S_OK;
}

HRESULT GPValidateNetworkTopologyAsync::Work(const RequestInput&, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                             JsonObject& result) {
  NetworkContext context;
  // Its clients learn of a failure from the answer alone.
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, nullptr, context));
  // A branch version keeps what its validation clears and marks only where the network's state takes part in
  // versions; in a network made before it did, the validation would answer as cleared what stays dirty.
  bool versioned = false;
  RETURN_IF_FAILED(context.network->IsStateVersioned(versioned));
  if (!context.version->IsDefault() && !versioned) {
    return Fail(E_INVALIDARG, "The topology of the utility network '{}' is validated in the default version only.",
                request_.network_name);
  }
  RETURN_IF_FAILED(RequireSessionSupport(*context.version, request_.session_id));
  if (set_) RETURN_IF_FAILED(ObjectSetFromJSON(context.network->Definition(), set_json_, *set_));
  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(scope.Begin(context.version, request_.session_id));
  Geometry area;
  bool nothing_to_validate = false;
  RETURN_IF_FAILED(AreaToValidate(*context.network, area, nothing_to_validate));
  ValidationOutcome outcome;
  if (nothing_to_validate) {
    bool enabled = false;
    RETURN_IF_FAILED(context.network->IsTopologyEnabled(enabled));
    if (!enabled) return Fail(GDB_E_TOPOLOGY_NOT_ENABLED, "The topology of the network is not enabled.");
    RETURN_IF_FAILED(context.network->DirtyAreaCount(outcome.dirty_area_count));
  } else {
    RETURN_IF_FAILED(context.network->Validate(area, outcome));
  }
  RETURN_IF_FAILED(scope.Commit());
  RETURN_IF_FAILED(scope.ReleaseSession());

  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  result.Set(RequestKey::kValidateErrorsCreated, outcome.errors_created);
  result.Set(RequestKey::kDirtyAreaCount, outcome.dirty_area_count);
  result.Set(RequestKey::kFullUpdate, outcome.full_update);
  JsonArray discovered;
  for (const ValidationOutcome::Named& named : outcome.subnetworks) {
    JsonObject entry;
    entry.Set(RequestKey::kDomain, named.domain);
    entry.Set(RequestKey::kTier, named.tier);
    entry.Set(RequestKey::kSubnetwork, named.subnetwork);
    discovered.Add(entry);
  }
  result.Set(RequestKey::kDiscoveredSubnetworks, discovered);
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

}  // namespace zandrel
