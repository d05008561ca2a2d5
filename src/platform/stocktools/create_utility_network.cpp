/*
 * Creates a utility network from a JSON definition and, on request, enables its topology in the
 * same run. The tool class declares the parameters and passes the values to Create, which reads
 * the definition, opens the workspace and makes the network. The topology step then opens that
 * network by name and works inside an edit session of its own.
 */
#include "platform/framework/data/json.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kWorkspace{0, "in_workspace"};
constexpr ParameterPosition kDefinition{1, "in_definition"};
constexpr ParameterPosition kEnable{2, "enable_topology"};
constexpr ParameterPosition kNetworkName{3, "out_network_name"};

// The definition of docs/formats.md; with `enable` the topology is built at once.
HRESULT Create(IArray& values) {
  JsonObject json;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "network", json));
  UtilityNetworkDefinition definition;
  RETURN_IF_FAILED(UtilityNetworkDefinitionFromJson(json, definition));
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(UtilityNetwork::Create(*workspace, definition));
  // The parameter is optional, and a missing value counts as false: the network is then made
  // without its topology.
  if (GetBooleanValue(values, kEnable).value_or(false)) {
    UtilityNetworkPtr network;
    bool has_errors = false;
    // UtilityNetwork::Create hands back no object, so the network is opened by the feature dataset
    // and name it was just made with.
    RETURN_IF_FAILED(UtilityNetwork::Open(*workspace, definition.feature_dataset, definition.name, network));
    EditSession editing;
    RETURN_IF_FAILED(editing.Start(*workspace));
    // The call has to stand between Start and Save, which brackets its edits in one session; a
    // failure returns before Save is reached.
    RETURN_IF_FAILED(network->EnableTopology(10000, false, has_errors));
    RETURN_IF_FAILED(editing.Save());
  }
  // The name is given out last, so a failed topology step leaves this output unset.
  SetValue(values, kNetworkName, definition.name);
  return S_OK;
}

// Makes a utility network of line and point classes of an enterprise geodatabase.
class CreateUtilityNetwork final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateUtilityNetwork";

  CreateUtilityNetwork() : StockTool(kName, "Create a utility network") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return Create(values); }

  std::vector<Parameter> Parameters() const override {
    return {
        // Hidden, since a connection string can hold a password.
        {kWorkspace, {.display_name = "Enterprise Geodatabase"}, GPDataType::kHiddenString},
        {kDefinition, {.display_name = "Network Definition"}},
        {kEnable,
         {.display_name = "Enable Topology", .direction = GPDirection::kInput, .kind = GPParameterKind::kOptional},
         GPDataType::kBoolean},
        {kNetworkName,
         {.display_name = "Network Name", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
    };
  }
};

const StockToolRegistration<CreateUtilityNetwork> registration;

}  // namespace
}  // namespace zandrel
