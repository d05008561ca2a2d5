/*
 * Exports a map service to CSV files and tests how the tables, rows and file names of an export
 * are chosen. The MapServiceExport tests go through the whole exporter on a test server and read
 * the files it writes, or script the portal that receives the upload. The ExportSelection tests
 * call the selection functions directly with hand-made service descriptions, which reaches views
 * and hidden fields without a server. Failures are checked by result code and, in several tests,
 * by the error description left by the last call.
 */
#include <cstdlib>

#include "featureservices/exporters/formats/csv_exporter.h"
#include "featureservices/exporters/selection/table_selection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/request_sql.h"
#include "support/parsed_json.h"
#include "support/sample_data.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MapServiceExport : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.CreateMapService(
        "Town",
        ParsedJson(R"({"extensions": [{"typeName": "FeatureServer", "enabled": true, "capabilities": "extract"}]})"));
    server_.Enter();
  }

  // Uses a new folder for each call, out1, out2 and so on, so files from an earlier export cannot
  // satisfy a later check. The exporter is given the zip path, while the tests read the files from
  // the folder of the same name without the extension.
  HRESULT Export(const std::string& options) {
    folder_ = TestFolder() / fmt::format("out{}", ++exports_);
    return CsvExporter({}, {"Town", "FeatureServer"}, server_.Admin())
        .ExportData(folder_.WithExtension(".zip"), ParsedJson(options), ExportFormatCode::kCsv);
  }

  TestServer server_;
  FileSystemPath folder_;
  int exports_ = 0;
};

TEST_F(MapServiceExport, TakesItsTablesFromTheMapDocument) {
  ASSERT_OK(Export("{}"));
  for (const char* name : {"Wells.csv", "Roads.csv", "Parcels.csv", "Owners.csv"})
    EXPECT_TRUE((folder_ / name).IsFile());
  // Object IDs are numbers, as the coordinates are, and are not quoted as text would be.
  EXPECT_THAT(DelimitedList(ReadTestFile(folder_ / "Wells.csv"), '\n'),
              ElementsAre("OBJECTID,name,x,y", StartsWith("1,Old,0.04491"), StartsWith("2,Deep,0.13474"),
                          StartsWith("3,Dry,0.31441")));

  // Layer 2 is Parcels; the count is one header line and the eight parcels in the park zone.
  ASSERT_OK(Export(R"({"exportParameters": {"layers": [{"id": 2, "where": "zone = 'park'"}]}})"));
  EXPECT_EQ(DelimitedList(ReadTestFile(folder_ / "Parcels.csv"), '\n').size(), 1U + 8);

  EXPECT_EQ(Export(R"({"exportParameters": {"layers": [{"id": 7}]}})"), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "Layer with id 7 not found in service");
  EXPECT_EQ(Export(R"({"exportParameters": {"layers": [{"id": 2, "where": "1=1 -- "}]}})"), E_INVALIDARG);
}

// The condition must be complete in itself, because text that closes a bracket or starts a comment
// could change the query around it. The same characters inside a string literal are plain data:
// the first case returns just the 8 park rows, and the second matches none and leaves the header
// line. The third has as many opening as closing brackets, so counting them is not enough; their
// order matters.
TEST_F(MapServiceExport, TakesAWhereOnlyAsOneExpression) {
  const struct {
    const char* where;
    HRESULT hr;
    size_t rows;
  } cases[] = {
      {"zone = 'x) OR (1=1' OR zone = 'park'", S_OK, 8},
      {"zone = 'a;b -- c /* d'", S_OK, 0},
      {"zone = 'park') OR (1=1", E_INVALIDARG, 0},
      {"(zone = 'park'", E_INVALIDARG, 0},
      {"zone = 'park'; DELETE FROM parcels", E_INVALIDARG, 0},
      {"zone = 'park' /* */", E_INVALIDARG, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const JsonObject query{{"id", 2}, {"where", c.where}};
    const JsonObject options{{"exportParameters", JsonObject{{"layers", JsonArray{query}}}}};
    ASSERT_EQ(Export(options.ToString()), c.hr);
    // The rows are counted only after success; for the refused cases the 0 in the table is not
    // used.
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(DelimitedList(ReadTestFile(folder_ / "Parcels.csv"), '\n').size(), 1 + c.rows);
    }
  }
}

TEST_F(MapServiceExport, FailsUnlessThePortalAcceptsTheUpload) {
  ScriptedServer portal;
  // This is a copy, so the portal address takes effect only when the environment is set again,
  // which has to happen before the first export.
  ServerEnvironment environment = *GetServerEnvironment();
  environment.properties.Set(ServerProperty::kOwningSystemPrivateUrl, portal.Url("/"));
  SetServerEnvironment(environment);
  const std::pair<const char*, bool> answers[] = {{R"({"success": true})", true},
                                                  {R"({"success": false})", false},
                                                  {R"({"error": "no"})", false},
                                                  {R"({"error": {"code": 498, "message": "Bad token"}})", false}};
  // The path is made of the user and item id from the options below. An answer that arrives is not
  // enough: anything but success being true, including both forms of error, has to fail the
  // export.
  for (const auto& [answer, accepted] : answers) {
    portal.On("/sharing/rest/content/users/ann/items/1/update", answer);
    const HRESULT hr = Export(R"({"portalInfo": {"exportItemId": "1", "exporterUser": "ann", "exporterToken": "t"}})");
    EXPECT_EQ(SUCCEEDED(hr), accepted) << answer;
  }
}

TEST(ExportSelection, RefusesAViewWhoseLayersHaveDifferentSpatialFilters) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Open(WriteSampleData(TestFolder()), workspace));
  // A negative side is the same box, tested by another relation.
  const auto layer = [](int id, const char* table, int side) {
    JsonObject info{{"tableName", table}};
    const JsonObject box{{"xmin", 0}, {"ymin", 0}, {"xmax", std::abs(side)}, {"ymax", std::abs(side)}};
    const JsonObject filter{{"operator", side < 0 ? "kelmSpatialRelWithin" : "kelmSpatialRelContains"},
                            {"value", JsonObject{{"geometryType", "kelmGeometryEnvelope"}, {"geometry", box}}}};
    if (side != 0) info.Set("viewLayerDefinition", JsonObject{{"table", JsonObject{{"filter", filter}}}});
    return JsonObject{
        {"id", id}, {"name", table}, {"type", "Feature Layer"}, {"fields", JsonArray()}, {"adminLayerInfo", info}};
  };
  for (const char* options : {"{}", R"({"exportParameters": {"layers": [{"id": 0}, {"id": 1}]}})"}) {
    // The pairs cover equal filters, another size, a filter on one layer only, in both orders, and
    // the same box with another relation.
    for (const auto& [first, second] : {std::pair{9, 9}, {9, 8}, {0, 9}, {9, 0}, {9, -9}}) {
      const JsonObject service{{"isView", true},
                               {"layers", JsonArray{layer(0, "wells", first), layer(1, "roads", second)}},
                               {"tables", JsonArray()}};
      ExportTableList list;
      EXPECT_EQ(GetTablesToExportZdsFS(service, *workspace, ParsedJson(options), list),
                first == second ? S_OK : E_FAIL);
    }
  }
  // Reads the error of the last round, so the final pair has to stay one that is refused.
  EXPECT_THAT(GetErrorDescription(), HasSubstr("don't have the same spatial filter"));
}

// The view's hidden field is found whether it is quoted, in other case or inside a function call.
// Outside a view the same flag does not matter, and OBJECTID, which has no flag, counts as
// visible.
TEST(ExportSelection, RefusesAWhereOverAFieldThatAViewHides) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Open(WriteSampleData(TestFolder()), workspace));
  const JsonObject wells{
      {"id", 0},
      {"name", "Wells"},
      {"type", "Feature Layer"},
      {"fields", JsonArray{JsonObject{{"name", "OBJECTID"}}, JsonObject{{"name", "NAME"}, {"visible", false}}}},
      {"adminLayerInfo", JsonObject{{"tableName", "wells"}}}};
  const struct {
    bool is_view;
    const char* where;
    HRESULT hr;
  } cases[] = {
      {true, "OBJECTID > 1", S_OK},
      {true, "\"Name\" = 'Old'", E_INVALIDARG},
      {true, "upper(name) LIKE 'O%'", E_INVALIDARG},
      {false, "name = 'Old'", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const JsonObject service{{"isView", c.is_view}, {"layers", JsonArray{wells}}, {"tables", JsonArray()}};
    const JsonObject query{{"id", 0}, {"where", c.where}};
    const JsonObject options{{"exportParameters", JsonObject{{"layers", JsonArray{query}}}}};
    ExportTableList list;
    EXPECT_EQ(GetTablesToExportZdsFS(service, *workspace, options, list), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_THAT(GetErrorDescription(), HasSubstr("There is no field"));
    }
  }
}

TEST(ExportSelection, NumbersLayersOfOneName) {
  ExportTableList list;
  for (const char* name : {"Lots", "Lots", "Lots0", "Lots"}) list.tables.push_back({.layer_name = name});
  ASSERT_OK(ComputeTargetNames(list, true));
  std::vector<std::string> names;
  for (const ExportTable& entry : list.tables) names.push_back(entry.target_name);
  // The second Lots takes Lots0, so the layer really named Lots0 becomes Lots00, and the last Lots
  // finds 0 taken and goes on to 1. Names already given out count as well as the layers' own.
  EXPECT_THAT(names, ElementsAre("Lots", "Lots0", "Lots00", "Lots1"));
}

TEST(ExportSelection, NamesTablesAfterThemselvesUnlessLayerNamesAreWanted) {
  WorkspacePtr workspace;
  ExportTableList list;
  ASSERT_OK(Workspace::Open(WriteSampleData(TestFolder()), workspace));
  for (const char* table : {"wells", "roads"}) {
    ExportTable entry{.layer_name = "Lots"};
    ASSERT_OK(workspace->OpenTable(table, entry.table));
    list.tables.push_back(entry);
  }
  const auto target_names = [&] {
    std::vector<std::string> names;
    for (const ExportTable& entry : list.tables) names.push_back(entry.target_name);
    return names;
  };
  ASSERT_OK(ComputeTargetNames(list, false));
  EXPECT_THAT(target_names(), ElementsAre("wells", "roads"));
  // Computing again on the same list replaces the names from the first call, so the table names do
  // not influence the numbering.
  ASSERT_OK(ComputeTargetNames(list, true));
  EXPECT_THAT(target_names(), ElementsAre("Lots", "Lots0"));
}

TEST(ExportSelection, TellsASubqueryFromAList) {
  // A quoted 'select' is text and a double-quoted "in" is a column, so neither counts as a
  // keyword. The refused cases show that keywords are recognised in any case, and that IN needs a
  // list in brackets after it.
  EXPECT_OK(CheckRequestSql("a IN (1, 2) AND b = 'select' AND \"in\" > 1"));
  EXPECT_EQ(CheckRequestSql("a IN (Select a FROM t)"), GDB_E_INVALID_SQL);
  EXPECT_EQ(CheckRequestSql("(a, b) in 't'"), GDB_E_INVALID_SQL);
}

}  // namespace
}  // namespace zandrel
