#include "platform/framework/data/json.h"
#include "platform/geodatabase/utilitynetwork/utility_network.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

enum Param { kWorkspace, kDefinition, kEnable, kName };

// The definition of docs/formats.md; with `enable` the topology is built at once.
HRESULT Create(IArray& values) {
  JsonObject json;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "network", json));
  UtilityNetworkDefinition definition;
  RETURN_IF_FAILED(UtilityNetworkDefinitionFromJson(json, definition));
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(UtilityNetwork::Create(*workspace, definition));
  if (GetBooleanValue(values, kEnable).value_or(false)) {
    UtilityNetworkPtr network;
    bool has_errors = false;
    RETURN_IF_FAILED(UtilityNetwork::Open(*workspace, definition.feature_dataset, definition.name, network));
    EditSession editing;
    RETURN_IF_FAILED(editing.Start(*workspace));
    RETURN_IF_FAILED(network->EnableTopology(10000, false, has_errors));
    RETURN_IF_FAILED(editing.Save());
  }
  SetValue(values, kName, definition.name);
  return S_OK;
}

// Makes a utility network of line and point classes of an enterprise geodatabase.
class CreateUtilityNetwork final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateUtilityNetwork";

  CreateUtilityNetwork() : StockTool(kName, "Create a utility network") {}

  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) override {
    RETURN_IF_FAILED(DialogStartup(cancel, messages));
    return CheckForErrors(Create(values), messages);
  }

 private:
  std::vector<Parameter> Parameters() const override {
    return {
        // Hidden, since a connection string can hold a password.
        {{"in_workspace", "Enterprise Geodatabase"}, GPDataType::kHiddenString},
        {{"in_definition", "Network Definition"}},
        {{"enable_topology", "Enable Topology", GPDirection::kInput, GPParameterKind::kOptional}, GPDataType::kBoolean},
        {{"out_network_name", "Network Name", GPDirection::kOutput, GPParameterKind::kDerived}},
    };
  }
};

const StockToolRegistration<CreateUtilityNetwork> registration;

}  // namespace
}  // namespace zandrel
