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

// The update of one subnetwork or of a tier's dirty ones, under the locks that keep concurrent updates apart.
namespace zandrel {
namespace {

// Whether an update of subnetworks takes the lock plan of a named version: so when the request names a version other
// than the default by its whole name, in any case. "" and the default's own name take the default's plan, and so
// "DEFAULT" alone, which finds the default too, takes a named version's.
bool LocksAsNamedVersion(const VersionCatalog& catalog, std::string_view version_name) {
  return !version_name.empty() && !EqualsNoCase(version_name, catalog.GetDefaultVersionName());
}

}  // namespace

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
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, &Log(), context));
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

}  // namespace zandrel
