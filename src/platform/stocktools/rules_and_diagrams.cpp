#include "platform/framework/data/json.h"
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

enum Param { kWorkspace, kDefinition, kName };

// {"table", "name", "type", "expression", "field", "errorMessage"} (docs/formats.md).
HRESULT AddRule(IArray& values) {
  JsonObject json;
  AttributeRule rule;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "rule", json));
  RETURN_IF_FAILED(AttributeRuleFromJson(json, rule));
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(AddAttributeRule(*workspace, rule));
  SetValue(values, kName, rule.name);
  return S_OK;
}

// {"name", "network", "template", "stored", "tables", "tolerance"} (docs/formats.md).
HRESULT CreateDiagram(IArray& values) {
  JsonObject json;
  DiagramDefinition definition;
  NetworkDiagram diagram;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "diagram", json));
  RETURN_IF_FAILED(DiagramDefinitionFromJson(json, definition));
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(CreateNetworkDiagram(*workspace, definition, diagram));
  SetValue(values, kName, diagram.name);
  return S_OK;
}

// Adds an attribute rule to a table of a geodatabase.
class AddAttributeRuleTool final : public StockTool {
 public:
  static constexpr std::string_view kName = "AddAttributeRule";

  AddAttributeRuleTool() : StockTool(kName, "Add an attribute rule") {}

  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) override {
    RETURN_IF_FAILED(DialogStartup(cancel, messages));
    return CheckForErrors(AddRule(values), messages);
  }

 private:
  std::vector<Parameter> Parameters() const override {
    return {
        // Hidden, since a connection string can hold a password.
        {{"in_workspace", "Geodatabase"}, GPDataType::kHiddenString},
        {{"in_definition", "Rule Definition"}},
        {{"out_rule_name", "Rule Name", GPDirection::kOutput, GPParameterKind::kDerived}},
    };
  }
};

// Makes a network diagram of the features of a geodatabase's tables.
class CreateNetworkDiagramTool final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateNetworkDiagram";

  CreateNetworkDiagramTool() : StockTool(kName, "Create a network diagram") {}

  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) override {
    RETURN_IF_FAILED(DialogStartup(cancel, messages));
    return CheckForErrors(CreateDiagram(values), messages);
  }

 private:
  std::vector<Parameter> Parameters() const override {
    return {
        {{"in_workspace", "Geodatabase"}, GPDataType::kHiddenString},
        {{"in_definition", "Diagram Definition"}},
        {{"out_diagram_name", "Diagram Name", GPDirection::kOutput, GPParameterKind::kDerived}},
    };
  }
};

const StockToolRegistration<AddAttributeRuleTool> rule_registration;
const StockToolRegistration<CreateNetworkDiagramTool> diagram_registration;

}  // namespace
}  // namespace zandrel
