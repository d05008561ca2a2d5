/*
 * Applies a named layout to a network diagram and saves the result as one version edit.
 * ReadRequest checks the client's request and keeps its values in members; Work uses them, so it
 * must run after ReadRequest has succeeded. Work starts the edit, finds the diagram, lays it out,
 * stores it and commits, and only then fills the result.
 */
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "asynctools/rule_tools.h"
#include "asynctools/version_steps.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/request_keys.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"

// The layout of a network diagram, stored in the version that the request names.
namespace zandrel {

HRESULT GPApplyDiagramLayoutAsync::ReadRequest(const RequestInput& input) {
  const JsonObject& request = input.client_request;
  // Optional members are reset first, so that a value from an earlier request cannot remain when
  // this one leaves it out.
  version_name_.clear();
  session_ = {};
  parameters_ = {};
  selection_ = {};
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kGdbVersion, version_name_));
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kSessionId, session_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kDiagram, diagram_));
  RETURN_IF_FAILED(RequireRequestMember(request, RequestKey::kDiagramLayoutName, layout_));
  // Parameters or object IDs of another kind are refused, not passed over: the layout would be another one, or of the
  // whole diagram.
  RETURN_IF_FAILED(ReadRequestMember(request, RequestKey::kDiagramLayoutParams, parameters_));
  // Each list is an optional so that a list left out stays distinct from an empty one: null or
  // absent leaves it unset, while `[]` sets it to an empty vector.
  const std::pair<std::string_view, std::optional<std::vector<int64_t>>*> arrays[] = {
      {RequestKey::kDiagramJunctionObjectIDs, &selection_.junctions},
      {RequestKey::kDiagramContainerObjectIDs, &selection_.containers},
      {RequestKey::kDiagramEdgeObjectIDs, &selection_.edges},
  };
  for (const auto& [key, ids] : arrays) {
    if (request[key].IsNull()) continue;
    RETURN_IF_FAILED(ReadRequestMember(request, key, ids->emplace()));
  }
  return S_OK;
}

HRESULT GPApplyDiagramLayoutAsync::Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
                                        JsonObject& result) {
  std::string feature_dataset;
  std::string network;
  RETURN_IF_FAILED(ReadRequestMember(input.service_properties, RequestKey::kFeatureDatasetName, feature_dataset));
  RETURN_IF_FAILED(ReadRequestMember(input.service_properties, RequestKey::kUtilityNetworkName, network));
  // The edit begins before the network and the diagram are read. Each early return below leaves
  // without reaching Commit.
  VersionEditScope scope(workspace.shared_from_this());
  RETURN_IF_FAILED(BeginVersionEdit(workspace, version_name_, session_, scope));
  // The service's network, which the diagram must show.
  if (!network.empty()) {
    UtilityNetworkPtr opened;
    // Opened only to make sure that the network exists; the handle is not used further.
    RETURN_IF_FAILED(UtilityNetwork::Open(workspace, feature_dataset, network, opened));
  }

  NetworkDiagram diagram;
  // A failed lookup, a diagram without a template name and a diagram of another network all give
  // the same error. Network names are compared without regard to case, and not at all when the
  // service names none.
  if (FAILED(FindNetworkDiagram(workspace, diagram_, diagram)) || diagram.template_name.empty() ||
      (!network.empty() && !EqualsNoCase(network, diagram.network))) {
    return Fail(GDB_E_DIAGRAM_NOT_FOUND, "The network '{}' has no diagram '{}'.", network, diagram_);
  }
  bool inconsistent = false;
  // Tested before the layout, so an inconsistent diagram is refused with nothing changed or
  // stored.
  RETURN_IF_FAILED(IsDiagramInconsistent(workspace, diagram, inconsistent));
  if (inconsistent) {
    return Fail(GDB_E_DIAGRAM_INCONSISTENT, "The network changed under the diagram '{}'.", diagram.name);
  }
  RETURN_IF_FAILED(ApplyDiagramLayout(workspace, diagram, layout_, parameters_, selection_));
  // Into the version's rows of the diagram's table.
  RETURN_IF_FAILED(StoreNetworkDiagram(workspace, diagram));
  // The result is filled after the commit, so it reports a layout only once that has been
  // committed.
  RETURN_IF_FAILED(scope.Commit());

  result.Remove(RequestKey::kSuccess);
  result.Set(RequestKey::kDiagramInfo, QueryJsonDiagramInfo(diagram));
  // The moment is that of the edited version, and is given only for a stored diagram.
  if (diagram.stored) result.Set(RequestKey::kMoment, static_cast<double>(scope.GetVersion()->Moment()));
  return S_OK;
}

}  // namespace zandrel
