/*
 * Two tools that each take a geodatabase and a JSON definition, create what the definition
 * describes, and give back its name. Both follow the same path: the definition is read and parsed
 * into a structure, the workspace is opened, the creating call is made, and the name goes into the
 * output parameter. Each step returns its failure at once, so the later ones do not run.
 */
#include "platform/framework/data/json.h"
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/stocktools/geodatabase_input.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kWorkspace{0, "in_workspace"};
constexpr ParameterPosition kDefinition{1, "in_definition"};
// This and the next constant share position 2 because they belong to different tools; positions
// need to be distinct only within one tool's list.
constexpr ParameterPosition kRuleName{2, "out_rule_name"};
constexpr ParameterPosition kDiagramName{2, "out_diagram_name"};

// {"table", "name", "type", "expression", "field", "errorMessage"} (docs/formats.md).
HRESULT AddRule(IArray& values) {
  JsonObject json;
  AttributeRule rule;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(ReadDefinition(values, kDefinition, "rule", json));
  // Parsed before the workspace is opened, so a faulty definition fails without a connection being
  // made.
  RETURN_IF_FAILED(AttributeRuleFromJson(json, rule));
  RETURN_IF_FAILED(OpenGeodatabase(GetTextValue(values, kWorkspace), workspace));
  RETURN_IF_FAILED(AddAttributeRule(*workspace, rule));
  // Set last, so a failed run leaves the output parameter as it was.
  SetValue(values, kRuleName, rule.name);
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
  // The name comes from the diagram that the call filled in, not from the definition.
  SetValue(values, kDiagramName, diagram.name);
  return S_OK;
}

// Adds an attribute rule to a table of a geodatabase.
class AddAttributeRuleTool final : public StockTool {
 public:
  // Read both by the constructor below and by the registration at the end of the namespace, so the
  // name that the tool gives and the one it is registered under cannot differ.
  static constexpr std::string_view kName = "AddAttributeRule";

  AddAttributeRuleTool() : StockTool(kName, "Add an attribute rule") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override { return AddRule(values); }

  std::vector<Parameter> Parameters() const override {
    // The entries must stand in the order of their positions, 0, 1, 2, or get_ParameterInfo
    // refuses the list. The last two state no type and so are strings.
    return {
        // Hidden, since a connection string can hold a password.
        {kWorkspace, {.display_name = "Geodatabase"}, GPDataType::kHiddenString},
        {kDefinition, {.display_name = "Rule Definition"}},
        {kRuleName,
         {.display_name = "Rule Name", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
    };
  }
};

// Makes a network diagram of the features of a geodatabase's tables.
class CreateNetworkDiagramTool final : public StockTool {
 public:
  static constexpr std::string_view kName = "CreateNetworkDiagram";

  CreateNetworkDiagramTool() : StockTool(kName, "Create a network diagram") {}

 private:
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) override {
    return CreateDiagram(values);
  }

  std::vector<Parameter> Parameters() const override {
    // The same rule of order holds here, and the workspace is hidden for the same reason as in the
    // tool above.
    return {
        {kWorkspace, {.display_name = "Geodatabase"}, GPDataType::kHiddenString},
        {kDefinition, {.display_name = "Diagram Definition"}},
        {kDiagramName,
         {.display_name = "Diagram Name", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}},
    };
  }
};

// The constructors of these two objects do the registering while the program's static objects are
// set up; nothing reads the objects afterwards.
const StockToolRegistration<AddAttributeRuleTool> rule_registration;
const StockToolRegistration<CreateNetworkDiagramTool> diagram_registration;

}  // namespace
}  // namespace zandrel
