/*
 * Checks the workbook handler without publishing anything: the parameters it proposes for the
 * sheets of a workbook, how it turns a workbook description into fields, and how it prepares
 * parameters in which the first layer has the last word. Analysis works on files in the handler's
 * work folder, so a test writes them there before it calls Analyze. The other tests pass JSON
 * straight in and need no workbook.
 */
#include "itemhandlers/excel/excel_handler.h"

#include <gmock/gmock.h>

#include "support/captured_log.h"
#include "support/sample_workbook.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// Keeps the order of the layer's "fields", which the ElementsAre checks below rely on.
std::vector<std::string> FieldNames(const JsonValue& layer) {
  std::vector<std::string> names;
  for (const JsonValue& field : layer["fields"].Elements()) names.push_back(field["name"].Text());
  return names;
}

// The handler is built before a test writes its files, so the work folder is searched when Analyze
// runs, not at construction.
class ExcelHandlerTest : public testing::Test {
 protected:
  ExcelHandler handler_{&messages_, TestFolder() / "work", ServerConnection()};
  ServerMsgMgr messages_;
};

TEST_F(ExcelHandlerTest, ProposesOneLayerForEachSheetWithItsOwnLocation) {
  for (const char* name : {"book.xls", "book.xlsx"}) WriteSampleWorkbook(TestFolder() / "work" / name);
  JsonObject result;
  ASSERT_OK(handler_.Analyze({}, std::nullopt, result));
  const JsonObject parameters = result["publishParameters"].Members();
  EXPECT_EQ(parameters["type"].Text(), "excel");
  // The ".xlsx" is taken before the ".xls".
  EXPECT_EQ(parameters["name"].Text(), "book");
  // The key has to be there with a null value; leaving it out would not do.
  EXPECT_TRUE(result.Has("records") && result["records"].IsNull());
  const JsonArray layers = parameters["layers"].Elements();
  ASSERT_EQ(layers.Size(), 2u);

  // "Stores" has no column that gives a place, so its location type is "coordinates" with an empty
  // latitude field name.
  EXPECT_EQ(layers[0]["excelSheetId"].AsInt(), 0);
  EXPECT_EQ(layers[0]["excelSheetName"].Text(), "Stores");
  EXPECT_THAT(FieldNames(layers[0]), ElementsAre("Name", "Staff", "Opened"));
  EXPECT_EQ(layers[0]["locationType"].Text(), "coordinates");
  EXPECT_EQ(layers[0]["latitudeFieldName"].Text(), "");

  // The grid reference column locates its sheet, and its coordinate columns are not proposed: publishing makes them.
  const JsonValue& sales = layers[1];
  EXPECT_EQ(sales["id"].AsInt(), 1);
  EXPECT_EQ(sales["excelSheetName"].Text(), "Sales Q1");
  EXPECT_EQ(sales["type"].Text(), "Feature Layer");
  EXPECT_EQ(sales["coordinateFieldType"].Text(), "MGRS");
  EXPECT_EQ(sales["coordinateFieldName"].Text(), "Grid");
  EXPECT_THAT(FieldNames(sales), ElementsAre("Street", "City", "Amount", "Grid"));
  // The template for new features has to agree with the proposed fields: it has the grid
  // reference, but not the two columns derived from it.
  const JsonObject attributes = sales["templates"].Elements()[0]["prototype"]["attributes"].Members();
  EXPECT_TRUE(attributes.Has("Grid"));
  EXPECT_FALSE(attributes.Has("Grid_X") || attributes.Has("Grid_Y"));
}

TEST_F(ExcelHandlerTest, ReadsTheSheetsOfTheWorkbookDescription) {
  ExcelWorkbookInfo info;
  ASSERT_OK(info.ReadJson(R"({"sheets": [{"id": 2, "name": "S", "fields": [
      {"name": "grid", "type": "mgrs"}, {"name": "code", "type": "CURRENCY"}, {"name": "key", "type": "GUID"},
      {"name": "note", "type": "TEXT", "length": 50}, {"name": "memo", "type": "TEXT", "length": 0}]}]})"));
  ASSERT_EQ(info.sheets.size(), 1u);
  const Fields& fields = info.sheets[0].fields;
  std::vector<std::string> names;
  for (const Field& field : fields) names.push_back(field.name);
  // A grid reference column becomes three fields, with its X and Y ahead of it, so five described
  // columns give seven fields. That shifts the indexes below: "code", second in the description,
  // is fields[3].
  EXPECT_THAT(names, ElementsAre("grid_X", "grid_Y", "grid", "code", "key", "note", "memo"));
  EXPECT_EQ(fields[0].type, FieldType::kDouble);
  // The type was given as "mgrs" in lower case, the others in capitals; both are understood. The
  // reference itself stays text, and its derived coordinates are doubles.
  EXPECT_EQ(fields[2].type, FieldType::kString);
  EXPECT_EQ(fields[3].type, FieldType::kString);
  EXPECT_EQ(fields[4].type, FieldType::kGlobalID);
  EXPECT_EQ(fields[5].length, 50);
  EXPECT_EQ(fields[6].length, 0);

  // In turn: no sheets at all, a sheet that is not an object, and a field without a type. Each has
  // to fail the whole read.
  const char* const unreadable[] = {R"({})", R"({"sheets": [3]})",
                                    R"({"sheets": [{"id": 0, "name": "S", "fields": [{"name": "a"}]}]})"};
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    ExcelWorkbookInfo bad;
    EXPECT_TRUE(FAILED(bad.ReadJson(text)));
  }
}

TEST_F(ExcelHandlerTest, RefusesAnItemWithoutAWorkbook) {
  // The folder is not empty, so the refusal rests on the kind of file and not on a lack of files.
  WriteTestFile("work/data.csv", "a,b\n1,2\n");
  JsonObject result;
  EXPECT_EQ(handler_.Analyze({}, std::nullopt, result), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "No excel file found in item.");
}

TEST_F(ExcelHandlerTest, GivesTheFirstLayerTheCapabilitiesOfANewServicesLayerInfo) {
  // The parameters share this object rather than copy it, so the merge can be seen through it
  // afterwards.
  const JsonObject layer{{"capabilities", "Query"}, {"excelSheetId", 1}};
  const JsonObject parameters{{"layerInfo", JsonObject{{"capabilities", "Query,Editing"}}},
                              {"layers", JsonArray{layer}}};
  {
    const CapturedLog log;
    EXPECT_EQ(ExcelHandler::MergeLayerInfoInfoLayer0(parameters), S_OK);
    EXPECT_NE(log.Text().find("pubParams.layerInfo and pubParams.layers[0] were both found. Doing layers[0].caps = "
                              "layerInfo.caps.\npubParams.layerInfo.caps exists.\n"),
              std::string::npos)
        << log.Text();
  }
  // The value is replaced, not combined, and "layerInfo" is then removed. That makes a second call
  // harmless: it finds nothing to merge and returns S_FALSE, which is also a success code, hence
  // the exact comparison.
  EXPECT_EQ(layer["capabilities"].Text(), "Query,Editing");
  EXPECT_FALSE(parameters.Has("layerInfo"));
  EXPECT_EQ(ExcelHandler::MergeLayerInfoInfoLayer0(parameters), S_FALSE);

  // The date settings are the first layer's.
  JsonObject options;
  // Both levels carry a time zone, and they differ, so the result shows which one wins: the
  // layer's "Europe/Berlin" over the outer "UTC". The daylight saving flag goes in as a boolean
  // and comes out as the text "true".
  const JsonObject dated{
      {"dateFieldsTimeReference", JsonObject{{"timeZone", "UTC"}}},
      {"layers", JsonArray{JsonObject{{"dateFieldsTimeReference",
                                       JsonObject{{"timeZone", "Europe/Berlin"}, {"respectDaylightSaving", true}}}}}}};
  ASSERT_OK(handler_.ApplyDateFieldsTimeReference(dated, &options));
  EXPECT_EQ(options["dateFieldsTimezoneID"].Text(), "Europe/Berlin");
  EXPECT_EQ(options["dateFieldsRespectsDayLightSavingTime"].Text(), "true");
}

}  // namespace
}  // namespace zandrel
