/*
 * Runs the rule evaluation and the diagram layout tools as jobs of a service and checks both the
 * JSON they answer and the rows they leave in the database. A job gets three texts, the service's
 * properties, the client's request and its context, and writes its answer to the first output. A
 * refusal can come back in two ways, as an error inside the answer of a run that succeeds, or as a
 * failed run without an answer. Work done in a branch version is read back inside a
 * VersionReadScope and compared with the default outside it.
 */
#include "asynctools/rule_tools.h"

#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geodatabase/water_network.h"
#include "platform/geoprocessing/tool_run.h"
#include "request_values.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// An enterprise geodatabase with the archived points "Wells" 1 (depth 10) at (1 1), 2 (20) at (2 2) and 3 (30) at
// (3 3), layer 0 of the service, with a rule that labels them and one that wants them deeper than 15; the version
// "ann.fix"; the table "Other" of another service, with a rule of its own; and the diagram "Feeder" of the wells.
class RuleToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment is set by a free function and so outlives the fixture object; TearDown takes
    // it away again before the next test.
    SetServerEnvironment(ServerEnvironment{});
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database_, workspace_));
    ASSERT_OK(workspace_->CreateTable(
        "Wells", {{"depth", FieldType::kInteger}, {"label", FieldType::kString, 10}, PointShape()}, wells_));
    ASSERT_OK(wells_->AddGlobalId("GlobalID"));
    // The rows get the object IDs 1 to 3 in this order, and the tests count on it. Row 1 with
    // depth 10 fails "depth > 15", rows 2 and 3 with 20 and 30 pass, so a validation finds one
    // error.
    for (int i = 1; i <= 3; ++i) {
      Row row = wells_->NewRow();
      row[wells_->FindField("depth")] = int64_t{10 * i};
      row[wells_->ShapeIndex()] = Geometry::FromPoint({1.0 * i, 1.0 * i});
      ASSERT_OK(wells_->InsertRow(row));
    }
    ASSERT_OK(wells_->SetArchiving(true));
    ASSERT_OK(workspace_->CreateTable("Other", {{"note", FieldType::kString, 10}}, other_));
    Row row = other_->NewRow();
    ASSERT_OK(other_->InsertRow(row));
    // For depth 10 this gives the label "W10". Adding the rule calculates nothing: the labels stay
    // null until a tool evaluates it.
    ASSERT_OK(AddAttributeRule(*workspace_, {.table = "Wells",
                                             .name = "label",
                                             .type = AttributeRuleType::kCalculation,
                                             .expression = "'W' || depth",
                                             .field = "label"}));
    ASSERT_OK(AddAttributeRule(
        *workspace_,
        {.table = "Wells", .name = "deep", .type = AttributeRuleType::kValidation, .expression = "depth > 15"}));
    ASSERT_OK(AddAttributeRule(*workspace_, {.table = "Other",
                                             .name = "note",
                                             .type = AttributeRuleType::kCalculation,
                                             .expression = "'changed'",
                                             .field = "note"}));
    NetworkDiagram diagram;
    ASSERT_OK(CreateNetworkDiagram(
        *workspace_, {.name = "Feeder", .network = "Water", .template_name = "Basic", .tables = {"Wells"}}, diagram));
    // The version is made after the rules and the diagram, so it starts out with both. The dataset
    // ID ties layer 0 to "Wells" in the context of each request.
    std::shared_ptr<VersionCatalog> catalog;
    ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
    ASSERT_OK(catalog->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix_));
    ASSERT_OK(catalog->GetDatasetId("Wells", dataset_));
  }
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  // What the run returned and its parsed answer. Without an answer results stays an empty object,
  // in which ErrorOf finds S_OK, so a test of a failed run must look at hr.
  struct Outcome {
    HRESULT hr;
    JsonObject results;
  };

  // Runs one job of the tool T with layer 0 as the sole layer, so "Other" belongs to no layer of
  // the service. Without privileges the key is left out of the context, which is not the same as
  // an empty list.
  template <class T>
  Outcome Run(std::string client_request, bool privileges = true) {
    JsonObject context{{"layerIdToDatasetIds", JsonArray{JsonObject{{"layerId", 0}, {"datasetId", dataset_}}}}};
    if (privileges) context.Set("portalPrivileges", JsonArray{"features:user:fullEdit"});
    const auto tool = MakeComObject<T>(nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    SetRequest(run, ServiceProperties(database_), client_request, context);
    Outcome outcome{run.Execute(), {}};
    const std::string answer = ToText(run.Outputs().at(0));
    if (!answer.empty()) EXPECT_OK(JsonObject::Parse(answer, outcome.results));
    return outcome;
  }

  // The answer holds the code as a signed number: -2147217129 becomes 0x80041117 when it is cut to
  // 32 unsigned bits. Without an error the value is 0, which is S_OK.
  static HRESULT ErrorOf(const Outcome& outcome) {
    return HRESULT{static_cast<uint32_t>(outcome.results["error"]["extendedCode"].AsInt64().value_or(0))};
  }

  // Reads one field of all rows, in the cursor's order. Inside a VersionReadScope the same table
  // gives the version's rows, outside it the default's, so the caller chooses the version by its
  // scope.
  std::vector<FieldValue> Column(Table& table, std::string_view field) {
    std::vector<FieldValue> values;
    Cursor cursor;
    EXPECT_OK(table.Search({}, cursor));
    EXPECT_OK(cursor.ForEach([&](const Row& row) {
      values.push_back(row[table.FindField(field)]);
      return S_OK;
    }));
    return values;
  }

  FileSystemPath database_ = TestFolder() / "managed.gpkg";
  WorkspacePtr workspace_;
  TablePtr wells_;
  TablePtr other_;
  VersionPtr fix_;
  int64_t dataset_ = 0;
};

TEST_F(RuleToolsTest, EvaluateRulesEditsTheVersionOnly) {
  // The calculation is asked for twice, yet rowsCalculated below is 3 and not 6: a repeated type
  // is evaluated once.
  const Outcome outcome = Run<GPEvaluateRulesAsync>(
      R"({"gdbVersion": "ann.fix", "evaluationType": ["calculationRules", "validationRules", "calculationRules"],
          "qualifiedTableNames": ["Wells"]})");
  ASSERT_OK(outcome.hr);
  ASSERT_TRUE(outcome.results["success"].AsBool().value_or(false)) << outcome.results.ToString();
  EXPECT_EQ(outcome.results["errorsIdentified"].AsInt(), 1);
  EXPECT_EQ(outcome.results["evaluationStatistics"]["rowsCalculated"].AsInt(), 3);
  EXPECT_GT(outcome.results["moment"].AsDouble().value_or(0), 0);

  EXPECT_EQ(Column(*wells_, "label"), (std::vector<FieldValue>(3)));  // The default stays as it was.
  {
    VersionReadScope scope;
    ASSERT_OK(scope.Begin(*fix_));
    EXPECT_EQ(Column(*wells_, "label"), (std::vector<FieldValue>{"W10", "W20", "W30"}));
    TablePtr errors;
    // S_FALSE, which the call returns when there is no such table, is a success code too, so the
    // test compares with S_OK itself.
    ASSERT_EQ(OpenErrorTable(*workspace_, ValidationErrorType::kPoint, errors), S_OK);
    EXPECT_EQ(Column(*errors, "ORIGINOBJECTID"), (std::vector<FieldValue>{int64_t{1}}));
  }
  TablePtr errors;
  ASSERT_EQ(OpenErrorTable(*workspace_, ValidationErrorType::kPoint, errors), S_OK);
  EXPECT_TRUE(Column(*errors, "ORIGINOBJECTID").empty());

  // Only the rows that the version changed: none since the calculation; a selection by GlobalID.
  const Outcome changes = Run<GPEvaluateRulesAsync>(
      R"({"gdbVersion": "ann.fix", "evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"],
          "changesInVersion": true})");
  // The calculation above wrote a label into each of the three wells, so all three count as
  // changed in the version.
  EXPECT_EQ(changes.results["evaluationStatistics"]["rowsEvaluated"].AsInt(), 3);
  // An empty list of types is a valid request that evaluates nothing, even without table names; a
  // request with no list at all is refused.
  const Outcome none = Run<GPEvaluateRulesAsync>(R"({"evaluationType": []})");
  EXPECT_EQ(none.results.ToString().find("evaluationStatistics"), std::string::npos);
  EXPECT_EQ(none.results["errorsIdentified"].AsInt(), 0);
}

TEST_F(RuleToolsTest, EvaluateRulesRefusals) {
  // Selects the same table twice, once by object ID and once by global ID. It has no outer braces
  // because it is pasted into a request, and it is built here because SetUp finds the dataset ID.
  const std::string selection = R"("selection": [{"datasetId": )" + std::to_string(dataset_) + R"(, "objectIds": [1]},
      {"datasetId": )" + std::to_string(dataset_) +
                                R"(, "globalIds": ["{00000000-0000-0000-0000-000000000001}"]}])";
  // If a case is answered, the run returns S_OK and the code stands in the answer; otherwise the
  // run itself returns the code. No request names a version, so a rule that ran after all would
  // write into the default.
  const struct {
    std::string request;
    bool privileges;
    HRESULT expected;
    bool answered = true;  // Else the run fails with the code and answers nothing.
  } cases[] = {
      // Another service's table, in the same database.
      {R"({"evaluationType": ["calculationRules"], "qualifiedTableNames": ["Wells", "Other"]})", true,
       GDB_E_DATASET_NOT_FOUND},
      {R"({"qualifiedTableNames": ["Wells"]})", true, GDB_E_INVALID_REQUEST},
      {R"({"evaluationType": ["validationRules"]})", true, GDB_E_INVALID_REQUEST},
      {R"({"evaluationType": [6]})", true, GDB_E_INVALID_REQUEST},
      {R"({"evaluationType": ["everything"]})", true, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"evaluationType": ["constraintRules"]})", true, GDB_E_INVALID_EVALUATION_TYPE, false},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells", 3]})", true, GDB_E_INVALID_REQUEST,
       false},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": "Wells"})", true, GDB_E_INVALID_REQUEST},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"], "selection": [3]})", true,
       GDB_E_INVALID_REQUEST, false},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"]})", false, HRESULT{0x800432E6}},
      {R"({"evaluationType": ["controllerDataset"]})", false, GDB_E_NO_PRIVILEGES},
      // The service names no controller dataset.
      {R"({"evaluationType": ["controllerDataset"]})", true, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"], )" + selection + "}", true,
       GDB_E_TWO_SELECTIONS},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"], "sessionId": "{12345678-0000-0000-0000-000000000000}"})",
       true, GDB_E_NO_SERVICE_SESSION},
      {R"({"evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"], "evaluationArea": 3})", true,
       GDB_E_INVALID_REQUEST},
      {R"({"evaluationType": ["calculationRules"], "qualifiedTableNames": ["Wells"], "evaluationArea": {}})", true,
       E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Outcome outcome = Run<GPEvaluateRulesAsync>(c.request, c.privileges);
    EXPECT_EQ(outcome.hr, c.answered ? S_OK : c.expected);
    EXPECT_EQ(ErrorOf(outcome), c.answered ? c.expected : S_OK) << outcome.results.ToString();
  }
  // The first case lists "Wells" before the foreign "Other". Neither table was changed, not even
  // the one that the service does show.
  EXPECT_EQ(Column(*other_, "note"), (std::vector<FieldValue>{FieldValue{}}));
  EXPECT_EQ(Column(*wells_, "label"), (std::vector<FieldValue>(3)));
}

// Adding a validation rule makes no error table, and a request refused for its version leaves none
// behind: S_FALSE says that there is still none.
TEST_F(RuleToolsTest, EvaluateRulesInAnUnknownVersionMakesNoErrorTables) {
  const Outcome outcome = Run<GPEvaluateRulesAsync>(
      R"({"gdbVersion": "ann.none", "evaluationType": ["validationRules"], "qualifiedTableNames": ["Wells"]})");
  EXPECT_EQ(ErrorOf(outcome), GDB_E_VERSION_NOT_FOUND);
  TablePtr errors;
  EXPECT_EQ(OpenErrorTable(*workspace_, ValidationErrorType::kPoint, errors), S_FALSE);
}

TEST_F(RuleToolsTest, ApplyDiagramLayout) {
  // Well 1 at (1 1) is the root. The two siblings, 4 apart, are centred under it at x = 1 - 2 = -1
  // and x = 1 + 2 = 3. The level spacing is not given and is then 10, so y = 1 - 10 = -9.
  const Outcome tree = Run<GPApplyDiagramLayoutAsync>(
      R"({"diagram": "Feeder", "layoutName": "Tree", "layoutParams": {"siblingSpacing": 4}})");
  ASSERT_OK(tree.hr);
  // Unlike the rule evaluation, this tool answers no "success" when it has worked; a failure is
  // seen by "error".
  EXPECT_FALSE(tree.results.Has("success")) << tree.results.ToString();
  EXPECT_TRUE(tree.results.Has("moment"));
  // Nothing joins the wells: the root stays, the others stand in one row below it.
  const JsonArray junctions = tree.results["diagramInfo"]["junctions"].Elements();
  ASSERT_EQ(junctions.Size(), 3u);
  EXPECT_EQ(junctions[1]["geometry"]["x"].AsDouble(), -1.0);
  EXPECT_EQ(junctions[2]["geometry"]["y"].AsDouble(), -9.0);
  NetworkDiagram stored;
  ASSERT_OK(FindNetworkDiagram(*workspace_, "Feeder", stored));
  EXPECT_EQ(stored.Find(DiagramElementKind::kJunction, 3)->place,
            Geometry::FromPoint({3, -9}, SpatialReference::Wgs84()));

  // A layout in a branch version goes into the version's rows of the diagram's table; the default keeps its own.
  const Outcome in_version = Run<GPApplyDiagramLayoutAsync>(
      R"({"gdbVersion": "ann.fix", "diagram": "Feeder", "layoutName": "Tree", "layoutParams": {"levelSpacing": 5}})");
  ASSERT_OK(in_version.hr);
  ASSERT_FALSE(in_version.results.Has("error")) << in_version.results.ToString();
  ASSERT_OK(FindNetworkDiagram(*workspace_, "Feeder", stored));
  EXPECT_EQ(stored.Find(DiagramElementKind::kJunction, 3)->place,
            Geometry::FromPoint({3, -9}, SpatialReference::Wgs84()));
  {
    // The levels are now 5 apart, so y = 1 - 5 = -4. The sibling spacing is back at its default of
    // 10, not the 4 of the earlier request, so junction 3 stands at x = 1 + 5 = 6.
    VersionReadScope scope;
    ASSERT_OK(scope.Begin(*fix_));
    ASSERT_OK(FindNetworkDiagram(*workspace_, "Feeder", stored));
    EXPECT_EQ(stored.Find(DiagramElementKind::kJunction, 3)->place,
              Geometry::FromPoint({6, -4}, SpatialReference::Wgs84()));
  }

  const struct {
    const char* request;
    HRESULT expected;
  } cases[] = {
      {R"({"layoutName": "Tree"})", GDB_E_INVALID_REQUEST},
      {R"({"diagram": "Feeder"})", GDB_E_INVALID_REQUEST},
      {R"({"diagram": "Feeder", "layoutName": "Tree", "layoutParams": "wide"})", GDB_E_INVALID_REQUEST},
      {R"({"diagram": "Feeder", "layoutName": "Tree", "junctionObjectIDs": [1, "2"]})", GDB_E_INVALID_REQUEST},
      {R"({"diagram": "Nothing", "layoutName": "Tree"})", GDB_E_DIAGRAM_NOT_FOUND},
      {R"({"diagram": "Feeder", "layoutName": "Radial"})", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ErrorOf(Run<GPApplyDiagramLayoutAsync>(c.request)), c.expected);
  }
  // The well is deleted after the other requests, which need a diagram that fits its table. The
  // diagram was made with well 2.
  ASSERT_OK(wells_->DeleteRow(2));
  EXPECT_EQ(ErrorOf(Run<GPApplyDiagramLayoutAsync>(R"({"diagram": "Feeder", "layoutName": "Geographic"})")),
            GDB_E_DIAGRAM_INCONSISTENT);
}

// The service's utility network is the controller dataset: validated over its extent, which the answer gives.
class ControllerDatasetTest : public WaterNetwork {};

// After a wrong type is refused, the network is validated in the default, then in a version made
// after an edit, and once more without its history table. Each step builds on the state before it.
TEST_F(ControllerDatasetTest, EvaluateRulesValidatesTheNetwork) {
  SetServerEnvironment(ServerEnvironment{});
  ASSERT_OK(Enable());
  // An empty version name means the default. The checks inside are EXPECT, since GoogleTest's
  // ASSERT returns without a value and cannot stand in a lambda that returns one.
  auto evaluate = [&](std::string_view version, std::string_view type = "utilityNetwork") {
    const auto tool = MakeComObject<GPEvaluateRulesAsync>(nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(
        run.Set("in_service_properties",
                JsonObject{{"gvxConnectionString", "DATABASE=" + (TestFolder() / "water.gpkg").Text() + ";USER=gvx"},
                           {"controllerDatasetType", type},
                           {"controllerDatasetName", "Water_Net"}}
                    .ToString()));
    EXPECT_OK(
        run.Set("in_client_request",
                JsonObject{{"evaluationType", JsonArray{"controllerDataset"}}, {"gdbVersion", version}}.ToString()));
    // An empty list of privileges is enough for the controller dataset; with the key missing,
    // EvaluateRulesRefusals gets GDB_E_NO_PRIVILEGES for the same evaluation type.
    EXPECT_OK(run.Set("in_request_context", R"({"portalPrivileges": []})"));
    EXPECT_OK(run.Execute());
    JsonObject results;
    EXPECT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), results));
    return results;
  };
  // The dataset type is this system's keyword; a name of it with another system's prefix is no type.
  JsonObject results = evaluate("", "otherDTUtilityNetwork");
  EXPECT_EQ(results["error"]["extendedCode"].AsInt(), static_cast<int32_t>(GDB_E_INVALID_REQUEST_VALUE.code))
      << results.ToString();
  results = evaluate("");
  EXPECT_TRUE(results["success"].AsBool().value_or(false)) << results.ToString();
  EXPECT_EQ(results["validatedArea"]["xmax"].AsDouble(), 40.0);
  EXPECT_EQ(results["validatedArea"]["ymax"].AsDouble(), 30.0);

  // In a branch version the validation is the version's: the default keeps its dirty area.
  Row main;
  // The edit is made in the default before the version is created, so its dirty area is there in
  // both when the version is validated.
  ASSERT_OK(mains_->GetRow(main_ids_[3], main));
  main[mains_->ShapeIndex()] = Shape("LINESTRING (30 30,40 31)");
  ASSERT_OK(mains_->UpdateRow(main));
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("admin.fix", VersionAccess::kPublic, "", "", fix));
  results = evaluate("admin.fix");
  EXPECT_TRUE(results["success"].AsBool().value_or(false)) << results.ToString();
  EXPECT_EQ(Count("DirtyAreas"), 1);
  // Starts at a value that no count can have, so the 0 expected below must come from the call.
  int dirty = -1;
  {
    VersionReadScope scope;
    ASSERT_OK(scope.Begin(*fix));
    ASSERT_OK(network_->DirtyAreaCount(dirty));
  }
  EXPECT_EQ(dirty, 0);
  // A network made before its state took part in versions would lose it: the request is refused.
  ASSERT_OK(workspace_->Storage().Sql()->Execute("DROP TABLE GDB_History_GDB_UN_Water_Net_DirtyAreas"));
  // The same request succeeded above; the dropped table is the one difference, so the refusal
  // comes from it.
  results = evaluate("admin.fix");
  EXPECT_EQ(results["error"]["extendedCode"].AsInt(), static_cast<int32_t>(E_INVALIDARG.code)) << results.ToString();
  SetServerEnvironment(std::nullopt);
}

// A worker keeps its tool objects from job to job, and its jobs come from several services: one that names no
// controller dataset is refused, after a job of one that named the network.
TEST_F(ControllerDatasetTest, EvaluateRulesTakesNothingFromAnotherServicesJob) {
  SetServerEnvironment(ServerEnvironment{});
  ASSERT_OK(Enable());
  // One tool object serves both jobs, each with a ToolRun of its own. With a new tool for each
  // job, as in the test above, a value left over in the object could not show.
  const auto tool = MakeComObject<GPEvaluateRulesAsync>(nullptr);
  auto evaluate = [&](JsonObject properties) {
    properties.Set("gvxConnectionString", "DATABASE=" + (TestFolder() / "water.gpkg").Text() + ";USER=gvx");
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(run.Set("in_service_properties", properties.ToString()));
    EXPECT_OK(run.Set("in_client_request", R"({"evaluationType": ["controllerDataset"]})"));
    EXPECT_OK(run.Set("in_request_context", R"({"portalPrivileges": []})"));
    EXPECT_OK(run.Execute());
    JsonObject results;
    EXPECT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), results));
    return results;
  };
  JsonObject results =
      evaluate(JsonObject{{"controllerDatasetType", "utilityNetwork"}, {"controllerDatasetName", "Water_Net"}});
  EXPECT_TRUE(results["success"].AsBool().value_or(false)) << results.ToString();
  // These properties hold nothing but the connection string. A tool that still knew "Water_Net"
  // from the job before would succeed here.
  results = evaluate(JsonObject{});
  EXPECT_EQ(results["error"]["extendedCode"].AsInt(), static_cast<int32_t>(GDB_E_INVALID_REQUEST_VALUE.code))
      << results.ToString();
  SetServerEnvironment(std::nullopt);
}

}  // namespace
}  // namespace zandrel
