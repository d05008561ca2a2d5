/*
 * Runs Excel workbooks through a test server: a workbook is uploaded as a portal item, published,
 * and the service is queried to see what became of its rows. In the tests that analyze first, the
 * reply's "publishParameters" carry the work forward: they are copied, given a name, in places a
 * changed "layers" array, and sent back as text. Where a column's field name is not known
 * beforehand, it is looked up in the parameters stored with the service's item. The refusal tests
 * call PublishAndWait and read the error description after it fails.
 */
#include "platform/framework/text/text.h"
#include "platform/stocktools/workbook.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/sample_workbook.h"
#include "support/test_server.h"
#include "support/testing.h"

// Workbook items through the portal: analyzed, and one sheet published.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// The upload is checked with EXPECT_OK, as a gtest ASSERT returns no value and so cannot stand in
// a function that returns the id.
std::string AddWorkbookItem(const TestServer& server, const FileSystemPath& file) {
  MultipartForm form;
  form.AddValuePart("title", file.FileName());
  form.AddValuePart("type", "Microsoft Excel");
  form.AddValuePart("f", "json");
  form.AddFilePart("file", file);
  JsonObject added;
  EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, added));
  return added["id"].Text();
}

size_t ItemCount(const TestServer& server) {
  return server.Get(server.SharingUrl() + "/content/users/admin")["items"].Elements().Size();
}

TEST(ExcelItems, AnalyzeProposesALayerForEachSheetAndPublishTakesTheSecond) {
  const TestServer server;
  // The variable is a std::string and not the list's const char*, so the == below compares text
  // and not pointers.
  for (const std::string file_name : {"sales.xlsx", "sales.xls"}) {
    SCOPED_TRACE(file_name);
    const std::string item = AddWorkbookItem(server, WriteSampleWorkbook(TestFolder() / file_name));
    const JsonObject analysis =
        server.Post(server.SharingUrl() + "/content/features/analyze", {{"itemid", item}, {"filetype", "excel"}});
    JsonObject parameters = analysis["publishParameters"].Members();
    const JsonArray layers = parameters["layers"].Elements();
    // An ASSERT, because layers[1] is read here and sent back further down.
    ASSERT_EQ(layers.Size(), 2u) << analysis.ToString();
    EXPECT_EQ(layers[0]["name"].Text(), "Stores");
    EXPECT_EQ(layers[1]["name"].Text(), "Sales Q1");

    const std::string name = file_name == "sales.xls" ? "OldSales" : "Sales";
    parameters.Set("name", name);
    // Only the second proposed layer goes back, so it becomes layer 0 of the service. That is why
    // the query asks for /0 and still expects the three rows of "Sales Q1".
    parameters.Set("layers", JsonArray{layers[1]});
    // The file type is in capitals here and in small letters in the analysis, so both spellings
    // have to be understood.
    const JsonObject published =
        server.Publish({{"itemId", item}, {"filetype", "EXCEL"}, {"publishParameters", parameters.ToString()}});
    const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
    ASSERT_THAT(url, HasSubstr("/" + name + "/FeatureServer")) << published.ToString();
    const JsonArray features =
        server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
    ASSERT_EQ(features.Size(), 3u);
    EXPECT_EQ(features[1]["attributes"]["Street"].Text(), "2 Low Road");
  }
}

// A workbook of one sheet "Sheet" with those columns and rows.
FileSystemPath WriteWorkbook(const FileSystemPath& path, const Fields& columns, const std::vector<Row>& rows) {
  EXPECT_OK(path.Parent().CreateDirectories());
  Workbook book;
  // AddRow names no sheet, so the sheet is added before its rows. Commit comes last, before the
  // path is handed back for upload.
  EXPECT_OK(book.Open(path));
  EXPECT_OK(book.AddSheet("Sheet", columns));
  for (const Row& row : rows) EXPECT_OK(book.AddRow(row));
  EXPECT_OK(book.Commit());
  return path;
}

TEST(ExcelItems, ASheetPublishesWholeWhateverItsColumnsAreCalledAndHold) {
  const TestServer server;
  const struct {
    // The name is also the case's subfolder and its service name, so two cases must not share one.
    const char* name;
    Fields columns;
    std::vector<Row> rows;
    // Each column's value in the first feature, as JSON.
    std::vector<std::pair<std::string, std::string>> first;
  } cases[] = {
      {"Codes",
       {{"City", FieldType::kString}, {"Code", FieldType::kString}},
       {{std::string("Avon"), std::string("007")}, {std::string("Brook"), std::string("012")}},
       {{"City", R"("Avon")"}, {"Code", R"("007")"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item =
        AddWorkbookItem(server, WriteWorkbook(TestFolder() / c.name / "book.xlsx", c.columns, c.rows));
    const JsonObject analysis =
        server.Post(server.SharingUrl() + "/content/features/analyze", {{"itemid", item}, {"filetype", "excel"}});
    JsonObject parameters = analysis["publishParameters"].Members();
    parameters.Set("name", c.name);
    // A table: the sheet has no coordinates.
    JsonObject layer = parameters["layers"].Elements()[0].Members();
    layer.Set("locationType", "none");
    // The change was made in a layer object taken out of the array. It counts only once that
    // object is set back into the parameters.
    parameters.Set("layers", JsonArray{layer});
    const JsonObject published =
        server.Publish({{"itemId", item}, {"filetype", "excel"}, {"publishParameters", parameters.ToString()}});
    const JsonValue& service = published["services"].Elements()[0];
    const std::string url = service["serviceurl"].Text();
    ASSERT_FALSE(url.empty()) << published.ToString();
    // These are the parameters stored with the service's item, not with the workbook's. Their
    // "publishFieldMap" leads from a column's name to the field it was published as.
    const JsonObject stored = server.Get(server.SharingUrl() + "/content/items/" + service["serviceItemId"].Text() +
                                         "/info/publishParameters.json");
    const JsonValue& field_map = stored["layers"].Elements()[0]["publishFieldMap"];
    const JsonArray features =
        server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
    // "Codes" has two rows and so two features. A heading read as data would make three.
    ASSERT_EQ(features.Size(), c.rows.size());
    for (const auto& [column, value] : c.first) {
      const std::string field = field_map[column].Text();
      // The comparison is of JSON text, so quotes count: the code of "Avon" must be "007" in
      // quotes, and a column turned into numbers would give 7 and fail.
      EXPECT_EQ(features[0]["attributes"][field].ToString(), value) << column << " as " << field;
    }
  }
}

// An older workbook's first row may name a column by a number, as a sheet of figures by year does.
TEST(ExcelItems, AnOlderWorkbooksColumnHeadedByAYearPublishesUnderThatYear) {
  const TestServer server;
  const FileSystemPath workbook = TestFolder() / "years.xls";
  // WriteWorkbook takes its headings as text, so a script writes this file, with 2020 as a number
  // cell. With "-c", the first argument after the script is sys.argv[1], here the path to save to.
  const ProcessResult written = RunProgram({"/usr/bin/python3", "-c", R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Sheet")
for row, cells in enumerate([("Town", 2020), ("Avon", 7), ("Brook", 9)]):
    for column, value in enumerate(cells):
        sheet.write(row, column, value)
book.save(sys.argv[1])
)",
                                            workbook.Native()});
  ASSERT_EQ(written.exit_status, 0) << written.err;
  const std::string item = AddWorkbookItem(server, workbook);
  JsonObject parameters = server
                              .Post(server.SharingUrl() + "/content/features/analyze",
                                    {{"itemid", item}, {"filetype", "excel"}})["publishParameters"]
                              .Members();
  parameters.Set("name", "Years");
  JsonObject layer = parameters["layers"].Elements()[0].Members();
  layer.Set("locationType", "none");
  parameters.Set("layers", JsonArray{layer});
  const JsonObject published =
      server.Publish({{"itemId", item}, {"filetype", "excel"}, {"publishParameters", parameters.ToString()}});
  const JsonValue& service = published["services"].Elements()[0];
  ASSERT_FALSE(service["serviceurl"].Text().empty()) << published.ToString();
  const JsonObject stored = server.Get(server.SharingUrl() + "/content/items/" + service["serviceItemId"].Text() +
                                       "/info/publishParameters.json");
  const std::string field = stored["layers"].Elements()[0]["publishFieldMap"]["2020"].Text();
  // Stops here if the map has no "2020", since the checks below would otherwise look up an empty
  // field name.
  ASSERT_FALSE(field.empty()) << stored.ToString();
  const JsonArray features =
      server.Get(service["serviceurl"].Text() + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"]
          .Elements();
  ASSERT_EQ(features.Size(), 2u);
  EXPECT_EQ(features[0]["attributes"][field].ToString(), "7");
  EXPECT_EQ(features[1]["attributes"][field].ToString(), "9");
}

// The coordinates of a column of grid references go into two columns named after it, which the sheet may have already.
TEST(ExcelItems, ASheetWithAColumnOfTheNameOfAGridReferencesCoordinatesIsRefusedNamingIt) {
  const TestServer server;
  const FileSystemPath path =
      WriteWorkbook(TestFolder() / "grid.xlsx",
                    {{"Name", FieldType::kString}, {"Grid", FieldType::kString}, {"Grid_Y", FieldType::kString}},
                    {{std::string("a"), std::string(kSampleGridReferences[0]), std::string("mine")},
                     {std::string("b"), std::string(kSampleGridReferences[1]), std::string("ours")}});
  const std::string item = AddWorkbookItem(server, path);
  JsonObject parameters = server
                              .Post(server.SharingUrl() + "/content/features/analyze",
                                    {{"itemid", item}, {"filetype", "excel"}})["publishParameters"]
                              .Members();
  // The layers are sent back as analyzed, so the clash arises only if the analysis itself chose
  // "Grid" for the coordinates.
  ASSERT_EQ(parameters["layers"].Elements()[0]["coordinateFieldName"].Text(), "Grid") << parameters.ToString();
  parameters.Set("name", "Grid");
  JsonObject reply;
  EXPECT_FALSE(SUCCEEDED(
      PublishAndWait(server.Rest(), server.SharingUrl() + "/content/users/admin/publish",
                     {{"itemId", item}, {"filetype", "excel"}, {"publishParameters", parameters.ToString()}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("'Grid_Y'"));
  // The quotes belong to the match: 'Grid' with its closing quote is not found within 'Grid_Y', so
  // this shows that the column of references is named too.
  EXPECT_THAT(GetErrorDescription(), HasSubstr("'Grid'"));
}

TEST(ExcelItems, AWorkbookWithoutTheNamedSheetIsRefusedAndLeavesNoItem) {
  const TestServer server;
  const std::string item = AddWorkbookItem(server, WriteSampleWorkbook(TestFolder() / "sales.xlsx"));
  // Counted after the upload, so the workbook's own item is included. The same number afterwards
  // means that the refused publish left no further item.
  const size_t items = ItemCount(server);
  // Written by hand and not taken from an analysis, which would propose only sheets that exist.
  // The sample's are "Stores" and "Sales Q1".
  const JsonObject parameters{
      {"name", "Winter"},
      {"type", "excel"},
      {"layers", JsonArray{JsonObject{{"excelSheetId", 9}, {"excelSheetName", "Winter"}, {"locationType", "none"}}}}};
  JsonObject reply;
  EXPECT_TRUE(FAILED(
      PublishAndWait(server.Rest(), server.SharingUrl() + "/content/users/admin/publish",
                     {{"itemId", item}, {"filetype", "excel"}, {"publishParameters", parameters.ToString()}}, reply)))
      << reply.ToString();
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Winter"));
  EXPECT_EQ(ItemCount(server), items);
  // The item count says nothing about the hosting side, so the list of services is searched as
  // well.
  EXPECT_EQ(server.Get(server.RestUrl() + "/services").ToString().find("Winter"), std::string::npos);
}

}  // namespace
}  // namespace zandrel
