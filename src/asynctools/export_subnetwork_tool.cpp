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

// The export of a subnetwork into a file of the output directory, and the record that it was exported.
namespace zandrel {
namespace {

// A text GUID without braces, upper case.
std::string GuidTextWithoutBraces(const GUID& guid) {
  const std::string text = ToString(guid);
  return text.substr(1, text.size() - 2);
}
}  // namespace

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
  RETURN_IF_FAILED(CheckNetworkWideEdit(*context.version, request_.session_id));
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
  // Without one the file would land in the server process's working folder, where no URL reaches it.
  if (output_dir.empty()) return Fail(GDB_E_INVALID_REQUEST, "The request context names no output directory.");

  NetworkContext context;
  RETURN_IF_FAILED(OpenNetworkContext(workspace, request_, NetworkVersion::kRequested, &Log(), context));
  // A moment that cannot be set ends the run: the export would be of another moment than the one asked for.
  if (request_.moment != 0) RETURN_IF_FAILED(SetRequestReadMoment(*context.version, request_.moment));
  RETURN_IF_FAILED(
      AcquireSession(*context.version, request_.session_id, GDB_E_SESSION_NOT_STARTED, HeldSession::kRefused));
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

}  // namespace zandrel
