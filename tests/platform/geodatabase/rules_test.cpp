/*
 * Tests attribute rules and network diagrams on a geodatabase that holds three sample wells. The
 * rule tests register a calculation and a validation, run them in an edit session, and read back
 * the labels, the error table and the returned statistics; errors get their floor in a separate
 * later step. The diagram tests build a diagram from wells and pipes, move its elements with
 * layouts, and compare their places with shapes worked out by hand.
 */
#include "platform/geodatabase/diagrams/network_diagram.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/rules/attribute_rules.h"
#include "platform/geodatabase/rules/floor_levels.h"
#include "platform/geometry/geometry_json.h"
#include "sample_geodatabase.h"

namespace zandrel {
namespace {

// The sample's wells with a label, and the floors "L1" around well 1 and "L2" around wells 2 and 3.
class AttributeRulesTest : public SampleGeodatabase {
 protected:
  // The base SetUp must come first, because it makes workspace_ and wells_. The label field must
  // exist before the calculation rule that writes it, since a rule with a missing field is
  // refused.
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(wells_->AddField({"label", FieldType::kString, 20}));
    ASSERT_OK(workspace_->CreateTable(
        "Floors", {{"LEVEL_ID", FieldType::kString, 10}, ShapeField(GeometryType::kPolygon)}, floors_));
    for (const auto& [level, wkt] : {std::pair{"L1", "POLYGON((0 0,1.5 0,1.5 1.5,0 1.5,0 0))"},
                                     std::pair{"L2", "POLYGON((1.5 1.5,4 1.5,4 4,1.5 4,1.5 1.5))"}}) {
      Row row = floors_->NewRow();
      row[1] = std::string(level);
      row[2] = Shape(wkt);
      ASSERT_OK(floors_->InsertRow(row));
    }
    // Joins the upper-case name to the depth, so well 1, with name a and depth 10, gets A10.
    ASSERT_OK(AddAttributeRule(*workspace_, {.table = "Wells",
                                             .name = "label",
                                             .type = AttributeRuleType::kCalculation,
                                             .expression = "upper(name) || depth",
                                             .field = "label"}));
    // The expression states what a good row satisfies: 10 > 15 is false, so well 1 gets an error,
    // while 20 and 30 pass.
    ASSERT_OK(AddAttributeRule(*workspace_, {.table = "Wells",
                                             .name = "deep enough",
                                             .type = AttributeRuleType::kValidation,
                                             .expression = "depth > 15",
                                             .error_message = "Too shallow."}));
  }

  // Runs the request in an edit session of its own. The caller's tables are replaced by Wells, and
  // empty rule types stand for both kinds. Failures are recorded without ending the run, because
  // gtest's fatal assertions can't be used in a function that returns a value.
  EvaluationStatistics Evaluate(EvaluationRequest request) {
    if (request.rule_types.empty())
      request.rule_types = {AttributeRuleType::kCalculation, AttributeRuleType::kValidation};
    request.tables = {"Wells"};
    EvaluationStatistics statistics;
    // Some tests call Evaluate repeatedly on one workspace, so this must also succeed when the
    // error tables already exist.
    EXPECT_OK(PrepareErrorTables(*workspace_));
    EditSession session;
    EXPECT_OK(session.Start(*workspace_));
    EXPECT_OK(EvaluateAttributeRules(*workspace_, request, statistics));
    // A session that ends without Save is rolled back, and the labels and errors would go with it.
    EXPECT_OK(session.Save());
    return statistics;
  }

  TablePtr PointErrors() {
    TablePtr errors;
    EXPECT_EQ(OpenErrorTable(*workspace_, ValidationErrorType::kPoint, errors), S_OK);
    return errors;
  }

  TablePtr floors_;
};

TEST_F(AttributeRulesTest, RulesAreCheckedAgainstTheirTable) {
  // An expression may not hold a subquery, name an unknown field or call load_extension; a
  // calculation needs an existing target field, and a slash in the name is refused.
  const struct {
    AttributeRule rule;
    HRESULT expected;
  } cases[] = {
      {{.table = "Wells", .name = "a", .expression = "(SELECT 1 FROM Floors)"}, GDB_E_INVALID_SQL},
      {{.table = "Wells", .name = "b", .expression = "nosuchfield > 1"}, GDB_E_INVALID_SQL},
      {{.table = "Wells", .name = "c", .expression = "load_extension('x')"}, GDB_E_INVALID_SQL},
      {{.table = "Wells", .name = "d", .type = AttributeRuleType::kCalculation, .expression = "1", .field = "gone"},
       GDB_E_FIELD_NOT_FOUND},
      {{.table = "Nowhere", .name = "e", .expression = "1"}, GDB_E_DATASET_NOT_FOUND},
      {{.table = "Wells", .name = "f/g", .expression = "1"}, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.name);
    EXPECT_EQ(AddAttributeRule(*workspace_, c.rule), c.expected);
  }
  std::vector<AttributeRule> rules;
  // The table name is matched in any case. Finding just the two rules of SetUp shows that the
  // refused ones left nothing behind.
  ASSERT_OK(ReadAttributeRules(*workspace_, "wells", rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "label");
  EXPECT_EQ(rules[1].error_message, "Too shallow.");
}

TEST_F(AttributeRulesTest, EvaluationCalculatesAndWritesErrorsWithTheirFloors) {
  const EvaluationStatistics statistics = Evaluate({});
  EXPECT_EQ(statistics.rules_evaluated, 2);
  EXPECT_EQ(statistics.rows_evaluated, 3);
  EXPECT_EQ(statistics.rows_calculated, 3);
  EXPECT_EQ(statistics.errors_identified, 1);
  EXPECT_EQ(ValuesOf(*wells_, "label"), (Values{"A10", "B20", "C30"}));

  const TablePtr errors = PointErrors();
  ASSERT_TRUE(errors);
  EXPECT_EQ(ValuesOf(*errors, "ORIGINOBJECTID"), (Values{int64_t{1}}));
  EXPECT_EQ(ValuesOf(*errors, "ERRORMESSAGE"), (Values{"Too shallow."}));
  EXPECT_EQ(ValuesOf(*errors, "LEVEL_ID"), (Values{FieldValue{}}));  // Floor-aware, not yet filled.

  auto layer = std::make_shared<FloorAwareErrorLayer::FloorAwareErrorLayerInfo>();
  layer->error_type = ValidationErrorType::kPoint;
  layer->error_table = errors;
  auto floors = std::make_shared<FloorAwareErrorLayer::FloorAwareLayerInfo>();
  floors->feature_class = floors_;
  floors->floor_field = "LEVEL_ID";
  // The error belongs to well 1 at (1 1), inside the polygon of L1, which spans 0 to 1.5 both
  // ways, so L1 is written into the error table.
  ASSERT_OK(FloorAwareErrorLayer::ProcessErrorLayer(layer, {floors}));
  EXPECT_EQ(ValuesOf(*errors, "LEVEL_ID"), (Values{"L1"}));

  // A second run writes only what changed, and the mended well loses its error.
  ASSERT_OK(Rename(1, "z"));
  int64_t count = 0;
  ASSERT_OK(
      wells_->UpdateRows({.object_ids = std::vector<int64_t>{1}}, {{"depth", int64_t{40}}}, Stamping::kStamp, count));
  // Well 1 is now z with depth 40: its label becomes Z40, and 40 > 15 removes its error. The other
  // labels already hold their computed values, so one row counts as calculated.
  const EvaluationStatistics again = Evaluate({});
  EXPECT_EQ(again.rows_calculated, 1);
  EXPECT_EQ(again.errors_identified, 0);
  EXPECT_EQ(again.errors_cleared, 1);
  EXPECT_EQ(ValuesOf(*wells_, "label"), (Values{"Z40", "B20", "C30"}));
  EXPECT_TRUE(ValuesOf(*errors, "ORIGINOBJECTID").empty());
}

TEST_F(AttributeRulesTest, EvaluationKeepsToTheAreaTheSelectionAndTheTypes) {
  // The cases run in order on one geodatabase. The area holds wells 2 and 3, both deep enough; the
  // selection includes well 1, whose depth of 10 fails. A selection that names only another table
  // leaves no well to evaluate, and changed_rows limits the run to well 2.
  const struct {
    const char* name;
    EvaluationRequest request;
    int64_t rows;
    int errors;
  } cases[] = {
      {"area", {.area = {1.5, 1.5, 4, 4}}, 2, 0},
      {"selection", {.selection = {{"WELLS", {1, 3}}}}, 2, 1},
      {"other table selected", {.selection = {{"Floors", {1}}}}, 0, 0},
      {"changes in version", {.changes_in_version = true, .changed_rows = RowSelection{{"Wells", {2}}}}, 1, 0},
      {"validation only", {.rule_types = {AttributeRuleType::kValidation}}, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EvaluationStatistics statistics = Evaluate(c.request);
    EXPECT_EQ(statistics.rows_evaluated, c.rows);
    EXPECT_EQ(statistics.errors_identified, c.errors);
  }
  EXPECT_EQ(ValuesOf(*wells_, "label"), (Values{"A10", "B20", "C30"}));
}

// Wells 1, 2 and 3 joined by the pipes 1 from (1 1) to (2 2) and 2 from (2 2) to (3 3).
class NetworkDiagramTest : public SampleGeodatabase {
 protected:
  // Only coinciding coordinates link a pipe's ends to its wells. Global ids are added before the
  // diagram is created, so that its elements can carry them.
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(wells_->AddGlobalId("GlobalID"));
    ASSERT_OK(workspace_->CreateTable("Pipes", {ShapeField(GeometryType::kPolyline)}, pipes_));
    ASSERT_OK(pipes_->AddGlobalId("GlobalID"));
    for (const char* wkt : {"LINESTRING(1 1,1.5 1.2,2 2)", "LINESTRING(2 2,3 3)"}) {
      Row row = pipes_->NewRow();
      row[pipes_->ShapeIndex()] = Shape(wkt);
      ASSERT_OK(pipes_->InsertRow(row));
    }
    ASSERT_OK(CreateNetworkDiagram(
        *workspace_, {.name = "Feeder", .network = "Water", .template_name = "Basic", .tables = {"Wells", "Pipes"}},
        diagram_));
  }

  // The coordinates of an element's place, as those of the shape of `wkt`.
  bool IsAt(DiagramElementKind kind, int64_t id, std::string_view wkt) {
    // Leaves out the spatial reference, so only coordinates count. A mismatch is reported here
    // with both texts, and again by the caller's EXPECT_TRUE, which shows which call failed.
    const std::string place = ToJson(diagram_.Find(kind, id)->place, WithReference::kNo).ToString();
    EXPECT_EQ(place, ToJson(Shape(wkt), WithReference::kNo).ToString());
    return place == ToJson(Shape(wkt), WithReference::kNo).ToString();
  }

  TablePtr pipes_;
  NetworkDiagram diagram_;
};

TEST_F(NetworkDiagramTest, TreeAndGeographicLayouts) {
  // Three junctions and two edges. Lookups need the kind as well as the id, because a junction and
  // an edge can both have id 1.
  ASSERT_EQ(diagram_.elements.size(), 5u);
  EXPECT_EQ(diagram_.Find(DiagramElementKind::kEdge, 1)->from, 1);
  EXPECT_EQ(diagram_.Find(DiagramElementKind::kEdge, 1)->to, 2);

  // The root stays at (2 2) and its neighbours go one level down, to y = 2 - 5 = -3, at x = 2 - 5
  // and 2 + 5. Edge 1 loses its bend at (1.5 1.2) and runs straight between its ends.
  ASSERT_OK(
      ApplyDiagramLayout(*workspace_, diagram_, "Tree", JsonObject{{"rootJunction", 2}, {"levelSpacing", 5}}, {}));
  EXPECT_TRUE(IsAt(DiagramElementKind::kJunction, 2, "POINT (2 2)"));
  EXPECT_TRUE(IsAt(DiagramElementKind::kJunction, 1, "POINT (-3 -3)"));  // Level 1: two siblings 10 apart.
  EXPECT_TRUE(IsAt(DiagramElementKind::kJunction, 3, "POINT (7 -3)"));
  EXPECT_TRUE(IsAt(DiagramElementKind::kEdge, 1, "LINESTRING (-3 -3,2 2)"));

  // Only junction 3 goes back to its well; the edge that meets it is not selected and stays.
  ASSERT_OK(ApplyDiagramLayout(
      *workspace_, diagram_, "geographic", {},
      {.junctions = std::vector<int64_t>{3}, .containers = std::vector<int64_t>{}, .edges = std::vector<int64_t>{}}));
  EXPECT_TRUE(IsAt(DiagramElementKind::kJunction, 3, "POINT (3 3)"));
  EXPECT_TRUE(IsAt(DiagramElementKind::kJunction, 1, "POINT (-3 -3)"));
  // A selection left unset means everything, unlike the empty lists above, which select none of
  // their kind. Edge 1 gets back the bend of its pipe.
  ASSERT_OK(ApplyDiagramLayout(*workspace_, diagram_, "Geographic", {}, {}));
  EXPECT_TRUE(IsAt(DiagramElementKind::kEdge, 1, "LINESTRING (1 1,1.5 1.2,2 2)"));

  ASSERT_OK(StoreNetworkDiagram(*workspace_, diagram_));
  NetworkDiagram found;
  ASSERT_OK(FindNetworkDiagram(*workspace_, "feeder", found));
  EXPECT_EQ(found.Find(DiagramElementKind::kEdge, 1)->place, diagram_.Find(DiagramElementKind::kEdge, 1)->place);
  EXPECT_EQ(found.Find(DiagramElementKind::kEdge, 2)->from, 2);
  EXPECT_EQ(found.Find(DiagramElementKind::kJunction, 1)->network_shape, Shape("POINT (1 1)"));
  // The elements are the rows of the diagram's feature table, each with the GlobalID of its feature.
  TablePtr elements;
  ASSERT_OK(workspace_->OpenTable("Feeder_Diagram", elements));
  Row row;
  ASSERT_OK(elements->GetRow(found.Find(DiagramElementKind::kJunction, 3)->row_id, row));
  EXPECT_EQ(row[elements->FindField("ElementKind")], FieldValue{int64_t{0}});
  EXPECT_EQ(row[elements->FindField("NetworkGlobalID")],
            FieldValue{found.Find(DiagramElementKind::kJunction, 3)->global_id});
  EXPECT_EQ(std::get<Geometry>(row[elements->ShapeIndex()]), Shape("POINT (3 3)"));
  const JsonObject info = QueryJsonDiagramInfo(found);
  EXPECT_EQ(info["junctionCount"].AsInt(), 3);
  EXPECT_EQ(info["template"].Text(), "Basic");
}

// Creating the diagram in SetUp already stored it, which is why a second Feeder is refused here
// without any call to StoreNetworkDiagram.
TEST_F(NetworkDiagramTest, RefusalsAndTheStateOfTheNetwork) {
  EXPECT_EQ(ApplyDiagramLayout(*workspace_, diagram_, "Radial", {}, {}), E_INVALIDARG);
  EXPECT_EQ(ApplyDiagramLayout(*workspace_, diagram_, "Tree", JsonObject{{"rootJunction", 9}}, {}), E_INVALIDARG);
  EXPECT_EQ(ApplyDiagramLayout(*workspace_, diagram_, "Tree", JsonObject{{"levelSpacing", -1}}, {}), E_INVALIDARG);
  NetworkDiagram found;
  EXPECT_EQ(FindNetworkDiagram(*workspace_, "Nothing", found), GDB_E_DIAGRAM_NOT_FOUND);
  EXPECT_EQ(CreateNetworkDiagram(*workspace_, {.name = "Feeder", .network = "Water", .template_name = "Basic"}, found),
            E_ALREADYEXISTS);
  // The name is also its table's.
  EXPECT_EQ(CreateNetworkDiagram(*workspace_, {.name = "A'B", .network = "Water", .template_name = "Basic"}, found),
            E_INVALIDARG);

  // Starts as true so that the first call has to write false.
  bool inconsistent = true;
  ASSERT_OK(IsDiagramInconsistent(*workspace_, diagram_, inconsistent));
  EXPECT_FALSE(inconsistent);
  // The diagram keeps a junction for well 3, which now has no feature behind it.
  ASSERT_OK(wells_->DeleteRow(3));
  ASSERT_OK(IsDiagramInconsistent(*workspace_, diagram_, inconsistent));
  EXPECT_TRUE(inconsistent);

  // A diagram whose table lost a field is refused, not read.
  TablePtr elements;
  ASSERT_OK(workspace_->OpenTable("Feeder_Diagram", elements));
  ASSERT_OK(elements->DeleteField("Contents"));
  EXPECT_EQ(FindNetworkDiagram(*workspace_, "Feeder", found), E_UNEXPECTED);
  EXPECT_EQ(StoreNetworkDiagram(*workspace_, diagram_), E_UNEXPECTED);
}

}  // namespace
}  // namespace zandrel
