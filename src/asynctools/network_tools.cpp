#include "asynctools/network_tools.h"

#include <algorithm>
#include <map>
#include <utility>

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

// The version's moment as a client reads it.
double MomentOf(Version& version) {
  IgnoreFailure(version.Refresh());
  return static_cast<double>(version.Moment());
}

// A session named for a version that takes none (the default) is refused, not passed over.
HRESULT RequireSessionSupport(const Version& version, const GUID& session_id) {
  if (session_id == GUID{} || version.SupportsServiceSessions()) return S_OK;
  return Fail(GDB_E_NO_SERVICE_SESSION, "The version '{}' takes no service sessions.", version.Name());
}

// The session, when the request names one; the scopes take it themselves when they edit.
HRESULT AcquireSession(Version& version, const GUID& session_id, HRESULT refused) {
  if (session_id == GUID{}) return S_OK;
  RETURN_IF_FAILED(RequireSessionSupport(version, session_id));
  const HRESULT hr = version.AcquireServiceSession(session_id);
  if (FAILED(hr) && hr != GDB_E_SESSION_ALREADY_HELD) {
    return refused == S_OK ? hr : Fail(refused, "The session {} cannot use the version.", ToString(session_id));
  }
  return S_OK;
}

// An absent or null `outSR` is none; one that is no object is GDB_E_INVALID_REQUEST, and one that names no spatial
// reference the converter's failure.
HRESULT ReadOutSR(const JsonObject& request, std::optional<SpatialReference>& out_sr) {
  JsonObject json;
  out_sr.reset();
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kOutSR, json));
  if (!request.Has(RequestKey::kOutSR) || request[RequestKey::kOutSR].IsNull()) return S_OK;
  SpatialReference reference;
  RETURN_IF_FAILED(FromJson(json, reference));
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

// Reads the version as it was at the client's moment. A moment that no generation can be is refused like one that the
// version refuses.
HRESULT SetRequestReadMoment(Version& version, double moment) {
  int64_t generation = 0;
  RETURN_IF_FAILED(ToRequestMoment(moment, generation));
  return version.SetReadMoment(generation);
}

// Whether an update of subnetworks takes the lock plan of a named version: so when the request names a version other
// than the default by its whole name, in any case. "" and the default's own name take the default's plan, and so
// "DEFAULT" alone, which finds the default too, takes a named version's.
bool LocksAsNamedVersion(const VersionCatalog& catalog, std::string_view version_name) {
  return !version_name.empty() && !EqualsNoCase(version_name, catalog.GetDefaultVersionName());
}

// A text GUID without braces, upper case.
std::string GuidTextWithoutBraces(const GUID& guid) {
  const std::string text = ToString(guid);
  return text.substr(1, text.size() - 2);
}

}  // namespace

HRESULT OpenNetworkContext(Workspace& workspace, const NetworkRequest& request, bool default_version,
                           const ServerLogger& log, NetworkContext& context) {
  RETURN_IF_FAILED(VersionCatalog::Open(workspace, context.catalog));
  if (default_version) {
    if (const HRESULT hr = context.catalog->DefaultVersion(context.version); FAILED(hr)) {
      log.Error("Cannot find default version.");
      return hr;
    }
  } else if (const HRESULT hr = context.catalog->FindVersion(request.version_name, context.version); FAILED(hr)) {
    log.Error("Cannot find version - {}", request.version_name);
    return hr;
  }
  if (const HRESULT hr =
          UtilityNetwork::Open(workspace, request.feature_dataset, request.network_name, context.network);
      FAILED(hr)) {
    if (hr == GDB_E_DATASET_NOT_FOUND) {
      log.Error("Cannot find utility network - {}", request.network_name);
    } else {
      log.Error("Cannot open utility network - {}", request.network_name);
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

HRESULT ObjectSetFromJSON(const UtilityNetworkDefinition& definition, const JsonArray& json,
                          std::map<std::string, std::vector<std::string>>& objects) {
  objects.clear();
  for (const JsonValue& entry : json) {
    const std::optional<JsonObject> object = entry.AsObject();
    if (!object) return Fail(GDB_E_INVALID_REQUEST, "An entry of the object set is no object.");
    int source = 0;
    JsonArray ids;
    RETURN_IF_FAILED(RequireRequestMember(*object, "networkSourceId", source));
    RETURN_IF_FAILED(RequireRequestMember(*object, "globalIds", ids));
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
  JsonObject json;
  configuration.reset();
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kTraceConfiguration, json));
  if (!request.Has(RequestKey::kTraceConfiguration) || request[RequestKey::kTraceConfiguration].IsNull()) return S_OK;
  return TraceConfigurationFromJson(json, configuration.emplace());
}

HRESULT NetworkRequestTool::ReadRequest(const RequestInput& input) {
  const JsonObject& client = input.client_request;
  request_ = {};
  if (reads_version_) {
    RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kGdbVersion, request_.version_name));
    const bool absent = !client.Has(RequestKey::kGdbVersion) || client[RequestKey::kGdbVersion].IsNull();
    if ((version_default_ == VersionDefault::kWhenEmpty && request_.version_name.empty()) ||
        (version_default_ == VersionDefault::kWhenAbsent && absent)) {
      request_.version_name = version_default_ == VersionDefault::kWhenEmpty ? kDefaultVersionName : "DEFAULT";
    }
    RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kSessionId, request_.session_id));
  }
  if (reads_moment_) RETURN_IF_FAILED(ReadRequestMember(client, RequestKey::kMoment, request_.moment));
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
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, true, Log(), context));
  RETURN_IF_FAILED(CheckNetworkOwner(*context.network, input.identity, Log()));
  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(scope.Begin(context.version, {}));
  bool has_errors = false;
  if (const HRESULT hr = context.network->EnableTopology(max_errors_, only_errors_, has_errors); FAILED(hr)) {
    Log().Error("{}", DescribeFailure(hr));
    return hr;
  }
  RETURN_IF_FAILED(scope.Commit());
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  result.Set(RequestKey::kHasErrors, has_errors);
  return S_OK;
}

HRESULT GPDisableTopologyAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                     JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
  RETURN_IF_FAILED(CheckNetworkOwner(*context.network, input.identity, Log()));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, S_OK));
  RETURN_IF_FAILED(context.version->CheckAccess(true));
  if (request_.session_id == GUID{} && !context.version->IsDefault()) {
    RETURN_IF_FAILED(context.version->CheckNoOtherSession());
  }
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

// Export.

HRESULT GPExportSubnetworkAsync::ReadToolRequest(const JsonObject& request) {
  domain_.clear();
  tier_.clear();
  subnetwork_.clear();
  acknowledge_ = false;
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kDomainNetworkName, domain_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTierName, tier_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kSubnetworkName, subnetwork_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kExportAcknowledgement, acknowledge_));
  RETURN_IF_FAILED(ReadTraceConfiguration(request, configuration_));
  RETURN_IF_FAILED(ReadResultTypes(request, result_types_));
  const HRESULT hr = ReadOutSR(request, out_sr_);
  // The export's clients know a spatial reference that cannot be made by the run's failure alone.
  return FAILED(hr) && hr != GDB_E_INVALID_REQUEST ? RefuseUnanswered(hr) : hr;
}

HRESULT GPExportSubnetworkAsync::Acknowledge(Workspace& workspace, NetworkContext& context, int64_t moment) {
  bool versioned = false;
  RETURN_IF_FAILED(context.network->IsStateVersioned(versioned));
  if (versioned) {
    // The version keeps the record of its export among its own rows.
    VersionEditScope scope(workspace.shared_from_this());
    RETURN_IF_FAILED(scope.Begin(context.version, request_.session_id));
    RETURN_IF_FAILED(context.network->AcknowledgeSubnetworkExport(domain_, tier_, subnetwork_, moment));
    return scope.Commit();
  }
  // A network made before its state took part in versions has one record for all of them: it goes outside a branch
  // version's own rows, which would not keep it.
  RETURN_IF_FAILED(context.version->CheckAccess(true));
  if (request_.session_id == GUID{} && !context.version->IsDefault()) {
    RETURN_IF_FAILED(context.version->CheckNoOtherSession());
  }
  EditSession editing;
  RETURN_IF_FAILED(editing.Start(workspace));
  RETURN_IF_FAILED(context.network->AcknowledgeSubnetworkExport(domain_, tier_, subnetwork_, moment));
  return editing.Save();
}

HRESULT GPExportSubnetworkAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                      JsonObject& result) {
  std::string output_dir, virtual_dir;
  RETURN_IF_FAILED(ReadRequestMember(input.request_context, RequestKey::kVirtualOutputDir, virtual_dir));
  RETURN_IF_FAILED(ReadRequestMember(input.request_context, RequestKey::kOutputDir, output_dir));
  if (output_dir.empty()) return Fail(GDB_E_INVALID_REQUEST, "The request context names no output directory.");

  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
  if (request_.moment != 0) RETURN_IF_FAILED(SetRequestReadMoment(*context.version, request_.moment));
  RETURN_IF_FAILED(AcquireSession(*context.version, request_.session_id, GDB_E_SESSION_NOT_STARTED));
  RETURN_IF_FAILED(CheckConfiguration(*context.network, configuration_, &Log()));

  // The name holds a new GUID, so that exports into one folder never meet.
  const std::string name = fmt::format("_tvx{}.json", GuidTextWithoutBraces(NewGuid()));
  const FileSystemPath path(output_dir + name);
  const std::vector<TraceResultType> types = result_types_.value_or(std::vector<TraceResultType>{});
  // The export reads the version as of its read moment; the acknowledgement that follows records that moment.
  SubnetworkExport exported;
  {
    VersionReadScope scope;
    RETURN_IF_FAILED(scope.Begin(*context.version));
    if (const HRESULT hr =
            context.network->ExportSubnetwork(domain_, tier_, subnetwork_, path, configuration_, types,
                                              out_sr_ ? &*out_sr_ : nullptr, context.version->ReadMoment(), exported);
        FAILED(hr)) {
      Log().Error("{}", DescribeFailure(hr));
      return hr;
    }
  }
  if (acknowledge_) RETURN_IF_FAILED(Acknowledge(workspace, context, exported.moment));
  context.version->ReleaseServiceSession();
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  result.Set(RequestKey::kUrl, virtual_dir + name);
  result.Set(RequestKey::kSubnetworkHasBeenDeleted, exported.subnetwork_deleted);
  return S_OK;
}

// Is-connected.

HRESULT GPUpdateIsConnectedAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                       JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, true, Log(), context));
  RETURN_IF_FAILED(CheckNetworkOwner(*context.network, input.identity, Log()));
  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(scope.Begin(context.version, {}));
  RETURN_IF_FAILED(context.network->UpdateIsConnected());
  RETURN_IF_FAILED(scope.Commit());
  result.Set(RequestKey::kMoment, MomentOf(*context.version));
  return S_OK;
}

// Query locations.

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
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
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

// Trace.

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
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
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

// Update subnetwork.

HRESULT GPUpdateSubnetworkAsync::ReadToolRequest(const JsonObject& request) {
  domain_.clear();
  tier_.clear();
  subnetwork_.clear();
  all_in_tier_ = continue_on_failure_ = false;
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kDomainNetworkName, domain_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kTierName, tier_));
  const bool named = request.Has(RequestKey::kSubnetworkName) && !request[RequestKey::kSubnetworkName].IsNull();
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSubnetworkName, subnetwork_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kAllSubnetworksInTier, all_in_tier_));
  if (!all_in_tier_ && !named) return Fail(GDB_E_NO_SUBNETWORK_NAME, "The request names no subnetwork.");
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kContinueOnFailure, continue_on_failure_));
  RETURN_IF_FAILED(ReadTraceConfiguration(request, configuration_));
  Log().Detail(
      "Version name: {}, Session ID: {}\nDomain network name: {}, Tier name: {}, Subnetwork name: {}, All subnetworks "
      "in tier: {}",
      request_.version_name, ToString(request_.session_id), domain_, tier_, subnetwork_,
      all_in_tier_ ? "True" : "False");
  if (all_in_tier_ != subnetwork_.empty()) {
    return ChainError(GDB_E_INVALID_SUBNETWORK_REQUEST, "", "allSubnetworksInTier and subnetworkName");
  }
  if (continue_on_failure_ && !all_in_tier_) {
    return ChainError(GDB_E_INVALID_SUBNETWORK_REQUEST, "", "continueOnFailure and allSubnetworksInTier");
  }
  return S_OK;
}

HRESULT GPUpdateSubnetworkAsync::PlanLocks(const NetworkContext& context, LockPlan& plan) const {
  plan.on_default = !LocksAsNamedVersion(*context.catalog, request_.version_name);
  const DomainNetwork* domain = nullptr;
  const NetworkTier* tier = nullptr;
  RETURN_IF_FAILED(context.network->Definition().GetDomainNetwork(domain_, domain));
  RETURN_IF_FAILED(domain->GetTier(tier_, tier));
  plan.shared_version_lock = plan.on_default && tier->edit_mode_for_default == DefaultVersionEditMode::kSideBySide;
  return S_OK;
}

// A branch version keeps edits of archived classes only: those of any other class would be dropped unseen.
HRESULT GPUpdateSubnetworkAsync::RequireArchivedClasses(Workspace& workspace, const NetworkContext& context) const {
  if (context.version->IsDefault()) return S_OK;
  for (const NetworkSource& source : context.network->Definition().sources) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(source.table, table));
    if (!table->Definition().archiving) {
      return Fail(E_INVALIDARG,
                  "The class '{}' is not archived, so its subnetworks cannot be updated in a branch version.",
                  source.table);
    }
  }
  return S_OK;
}

// Updates of one named version follow each other; on the default, updates of one subnetwork do.
HRESULT GPUpdateSubnetworkAsync::LockVersion(Workspace& workspace, const NetworkContext& context, const LockPlan& plan,
                                             AutoApplock& lock) {
  if (plan.on_default && !plan.shared_version_lock) return S_OK;
  const std::string guid = ToString(context.version->Guid());
  if (plan.on_default) {
    Log().Detail("StartApplockOnVersion(Session, Shared) on DEFAULT - version GUID: {}", guid);
  } else {
    Log().Detail("StartApplockOnVersion (Session, Exclusive) on named version - version GUID: {}", guid);
  }
  const HRESULT hr = lock.StartApplock(workspace, context.version->Guid(), !plan.on_default);
  if (FAILED(hr) && plan.on_default) {
    Log().Detail("Failure in StartApplockOnVersion(Session, Shared) on DEFAULT - version GUID: {}", guid);
  } else if (FAILED(hr)) {
    Log().Detail("Failure in StartApplockOnVersion (Session, Exclusive) on named version - version GUID: {}", guid);
  }
  return hr;
}

// The request's one subnetwork, which must be dirty, or the tier's dirty ones.
HRESULT GPUpdateSubnetworkAsync::ListSubnetworks(const NetworkContext& context, Subnetworks& subnetworks) {
  if (all_in_tier_) {
    if (const HRESULT hr = context.network->GetDistinctSubnetworkNameAndGUIDs(domain_, tier_, subnetworks);
        FAILED(hr)) {
      Log().Error("Cannot obtain distinct subnetwork names");
      return hr;
    }
    Log().Detail("Number of dirty subnetworks: {}", subnetworks.size());
    return S_OK;
  }
  SubnetworkStatus status;
  GUID guid;
  if (const HRESULT hr = context.network->GetSubnetworkStatus(domain_, tier_, subnetwork_, status, guid); FAILED(hr)) {
    Log().Detail("GetSubnetworkStatus failure");
    return hr;
  }
  if (status == SubnetworkStatus::kClean) {
    Log().Log(LogLevel::kProgress, LogCode::kDetail, "The subnetwork is not dirty");
    return Fail(GDB_E_SUBNETWORK_NOT_DIRTY, "The subnetwork '{}' is not dirty.", subnetwork_);
  }
  subnetworks.emplace_back(subnetwork_, guid);
  return S_OK;
}

// On the default, one subnetwork is updated by one request at a time: under its GUID, or one made from its name.
HRESULT GPUpdateSubnetworkAsync::LockSubnetwork(Workspace& workspace, const std::string& name, const GUID& guid,
                                                AutoApplock& lock) {
  const GUID lock_guid = guid != GUID{} ? guid : SubnetworkLockGuid(name);
  if (guid != GUID{}) {
    Log().Detail("StartApplock (Session, Exclusive) - Subnetwork GUID: {}", ToString(lock_guid));
  } else {
    Log().Detail("StartApplock (Session, Exclusive) - Generated subnetwork GUID: {}", ToString(lock_guid));
  }
  const HRESULT hr = lock.StartApplock(workspace, lock_guid, true);
  if (FAILED(hr))
    Log().Detail("Failure in StartApplock (Session, Exclusive) - Subnetwork GUID: {}", ToString(lock_guid));
  return hr;
}

// S_FALSE when the update failed and the run goes on: a tier's failure that is recorded, or one that is none.
HRESULT GPUpdateSubnetworkAsync::UpdateOne(const NetworkContext& context, VersionEditScope& scope,
                                           const std::string& name, JsonArray& failures) {
  const HRESULT hr = context.network->UpdateSubnetwork(domain_, tier_, name, configuration_);
  if (SUCCEEDED(hr)) {
    Log().Log(LogLevel::kScope, LogCode::kDetail, "[UpdateSubnetwork-\"{}\"] StopEditOperation", name);
    return S_OK;
  }
  const std::string description = Join(GetChainedErrorDescription(true, !all_in_tier_), "; ");
  Log().Warning("Warning on subnetwork \"{}\" - {}", name, description);
  // A subnetwork that lost its controllers, or that another request updated meanwhile, is no failure of a tier.
  const bool benign = hr == GDB_E_NO_SUBNETWORK_CONTROLLER || hr == GDB_E_SUBNETWORK_NO_LONGER_DIRTY;
  if (all_in_tier_ && (benign || continue_on_failure_)) {
    if (!benign) {
      JsonObject failure;
      failure.Set(RequestKey::kSubnetworkName, name);
      failure.Set(RequestKey::kExtendedCode, static_cast<int32_t>(hr.code));
      failure.Set(RequestKey::kMessage, description);
      failures.Add(failure);
    }
    return S_FALSE;
  }
  if (IsSaveEditRequiredOnUpdateSubnetworkFailure(hr)) RETURN_IF_FAILED(scope.Commit());
  return hr;
}

HRESULT GPUpdateSubnetworkAsync::Work(const RequestInput&, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                      JsonObject& result) {
  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
  LockPlan plan;
  RETURN_IF_FAILED(PlanLocks(context, plan));
  RETURN_IF_FAILED(RequireSessionSupport(*context.version, request_.session_id));
  RETURN_IF_FAILED(RequireArchivedClasses(workspace, context));
  RETURN_IF_FAILED(CheckConfiguration(*context.network, configuration_, &Log()));

  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(scope.Begin(context.version, request_.session_id));
  AutoApplock version_lock;
  RETURN_IF_FAILED(LockVersion(workspace, context, plan, version_lock));
  Subnetworks subnetworks;
  RETURN_IF_FAILED(ListSubnetworks(context, subnetworks));
  JsonArray failures;
  for (const auto& [name, guid] : subnetworks) {
    AutoApplock subnetwork_lock;
    if (plan.on_default) RETURN_IF_FAILED(LockSubnetwork(workspace, name, guid, subnetwork_lock));
    RETURN_IF_FAILED(UpdateOne(context, scope, name, failures));
  }
  version_lock.StopApplock();
  RETURN_IF_FAILED(scope.Commit());
  if (all_in_tier_) {
    Log().Log(LogLevel::kScope, LogCode::kDetail, "[UpdateSubnetwork] StopEditing");
  } else {
    Log().Log(LogLevel::kScope, LogCode::kDetail, "[UpdateSubnetwork-\"{}\"] StopEditing", subnetwork_);
  }
  result.Remove(RequestKey::kSuccess);
  // A tier without dirty subnetworks answers the moment 0: nothing was updated.
  result.Set(RequestKey::kMoment, subnetworks.empty() ? 0.0 : MomentOf(*context.version));
  if (!failures.IsEmpty()) result.Set(RequestKey::kFailures, failures);
  result.Set(RequestKey::kSuccess, true);
  return S_OK;
}

// Validation.

HRESULT GPValidateNetworkTopologyAsync::ReadToolRequest(const JsonObject& request) {
  std::string type;
  type_ = NetworkValidationType::kNormal;
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kValidationType, type));
  if (!type.empty()) RETURN_IF_FAILED(NetworkValidationTypeFromJSON(type, type_));
  JsonObject area;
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
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, false, Log(), context));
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
