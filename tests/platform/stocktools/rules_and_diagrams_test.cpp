/*
 * Runs two tools on a small workspace, each from a connection string and a JSON definition, and
 * reads what they stored back through the workspace object the test still holds. The table and its
 * one point come first, because both definitions name the table and the diagram is expected to
 * hold one junction.
 */
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/geodatabase/table.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A rule and a diagram from their JSON definitions, over the points "Wells".
TEST(RulesAndDiagrams, AddAttributeRuleAndCreateNetworkDiagram) {
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "db.gpkg", workspace));
  const Field shape{
      .name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}};
  ASSERT_OK(workspace->CreateTable("Wells", {{"depth", FieldType::kInteger}, shape}, wells));
  ASSERT_OK(wells->AddGlobalId("GlobalID"));
  Row row = wells->NewRow();
  row[wells->ShapeIndex()] = Geometry::FromPoint({1, 2});
  ASSERT_OK(wells->InsertRow(row));
  const std::string connection = "DATABASE=" + (TestFolder() / "db.gpkg").Text() + ";USER=gvx";
  // Hands back the tool's own failure code, so that a refused definition can be compared with
  // E_INVALIDARG; the first output is looked at only after a run that succeeded.
  const auto run = [&](const char* tool_name, const std::string& definition) {
    std::vector<GPData> outputs;
    RETURN_IF_FAILED(RunTool(tool_name, {connection, definition}, &outputs));
    EXPECT_FALSE(ToText(outputs.at(0)).empty());
    return S_OK;
  };
  ASSERT_OK(run("AddAttributeRule",
                R"({"table": "Wells", "name": "deep", "type": "validation", "expression": "depth > 10"})"));
  std::vector<AttributeRule> rules;
  ASSERT_OK(ReadAttributeRules(*workspace, "Wells", rules));
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].expression, "depth > 10");
  // The type "guess" is refused although the table exists and the rule's name is new.
  EXPECT_EQ(run("AddAttributeRule", R"({"table": "Wells", "name": "x", "type": "guess", "expression": "1"})"),
            E_INVALIDARG);

  ASSERT_OK(run("CreateNetworkDiagram",
                R"({"name": "Feeder", "network": "Water", "template": "Basic", "tables": ["Wells"]})"));
  NetworkDiagram diagram;
  ASSERT_OK(FindNetworkDiagram(*workspace, "Feeder", diagram));
  ASSERT_EQ(diagram.elements.size(), 1u);
  EXPECT_EQ(diagram.elements[0].kind, DiagramElementKind::kJunction);
  // Has to follow the first run: Feeder is stored by now, and the same name is asked for again,
  // this time without a template.
  EXPECT_EQ(run("CreateNetworkDiagram", R"({"name": "Feeder", "network": "Water", "tables": ["Wells"]})"),
            E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
