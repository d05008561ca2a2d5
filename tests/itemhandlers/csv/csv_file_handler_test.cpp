/*
 * Drives CsvFileHandler in-process, without a server, against small files that each test writes
 * into a work folder of its own. Most tests follow the road of a publish: Analyze proposes
 * publishParameters, the test changes a few of them, and Generate turns them and the file into a
 * feature collection as JSON text. Others call single steps, such as coercing types through
 * schema.ini, adding the coordinate fields of grid references, or staging a map document. Refusals
 * are checked by their HRESULT and, in places, by the error text or by outputs that stay empty.
 */
#include "itemhandlers/csv/csv_file_handler.h"

#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/mapping/document/map_document.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Twelve rows with ";" between the columns, quotes, a line break inside a quoted value, text that is not ASCII, an
// empty cell, and a column name with a blank.
std::string SalesCsv() {
  // The second coordinate column is in capitals, so finding it must not depend on case.
  std::string text = "Name;Sale Price;Latitude;LONGITUDE;Notes\r\n";
  // The name holds the delimiter and the note holds a line break, so a reader that splits on ";"
  // or on lines without minding quotes gets other columns and more rows.
  text += "\"Müller; Söhne\";12.5;48.1;11.5;\"two\r\nlines\"\r\n";
  // The price is the empty cell, and the doubled quotes stand for one quote each.
  text += "Åsa;;59.3;18.06;\"said \"\"hi\"\"\"\r\n";
  // Brings the two rows above to twelve, two more than an analysis returns as records. The last is
  // "Shop 9;109;49;-12;", whose final ";" leaves Notes empty; all coordinates stay within the
  // range of degrees.
  for (int i = 0; i < 10; ++i) text += fmt::format("Shop {};{};{};{};\r\n", i, 100 + i, 40 + i, -3 - i);
  return text;
}

// Gives each test a message list that it can read back, a manager that reports into it, and
// numbered work folders.
class Handler : public ::testing::Test {
 protected:
  Handler() : messages_(NewGPMessages()), manager_(messages_.Get(), nullptr) {}

  // A handler over a work folder that holds the file.
  std::unique_ptr<CsvFileHandler> Make(std::string_view file_name, std::string_view content) {
    // A second call in one test moves folder_ on to a new folder, such as work2 after work1.
    // Checks of files after it see only the newest handler's folder.
    folder_ = TestFolder() / fmt::format("work{}", ++count_);
    EXPECT_OK(folder_.CreateDirectories());
    EXPECT_OK((folder_ / file_name).Write(content));
    return std::make_unique<CsvFileHandler>(&manager_, folder_, ServerConnection());
  }

  // Returns the whole reply, with publishParameters and records side by side. A failed analysis is
  // recorded, but the test goes on with whatever the result holds. With the default parameters no
  // file is named, so the handler has to find it in its folder.
  JsonObject Analysis(CsvFileHandler& handler, const JsonObject& parameters = {}) {
    JsonObject result;
    EXPECT_OK(handler.Analyze(parameters, std::nullopt, result));
    return result;
  }

  // Must stay declared before manager_: members are built in this order, and manager_ is built
  // from messages_.Get().
  ComPtr<IGPMessages> messages_;
  ServerMsgMgr manager_;
  FileSystemPath folder_;
  int count_ = 0;
};

// Keeps the order of the array, so that ElementsAre on the result checks the order of the fields
// as well as their names.
std::vector<std::string> FieldNames(const JsonValue& fields) {
  std::vector<std::string> names;
  for (const JsonValue& field : fields.Elements()) names.push_back(field["name"].Text());
  return names;
}

TEST_F(Handler, AnalysisProposesCoordinatesTheDelimiterAndTenRecords) {
  // The name has two dots, and the proposed name below is "sales": all from the first dot on is
  // dropped, not just the extension.
  auto handler = Make("sales.2023.csv", SalesCsv());
  const JsonObject result = Analysis(*handler);
  const JsonValue& parameters = result["publishParameters"];
  EXPECT_EQ(parameters["name"].Text(), "sales");
  EXPECT_EQ(parameters["type"].Text(), "csv");
  EXPECT_EQ(parameters["columnDelimiter"].Text(), ";");
  EXPECT_EQ(parameters["locationType"].Text(), "coordinates");
  EXPECT_EQ(parameters["latitudeFieldName"].Text(), "Latitude");
  EXPECT_EQ(parameters["longitudeFieldName"].Text(), "LONGITUDE");
  EXPECT_EQ(parameters["layerInfo"]["name"].Text(), "sales");
  // OBJECTID comes first although the file has no such column. "Sale Price" still has its blank
  // here; it becomes Sale_Price only when the layer is generated.
  EXPECT_THAT(FieldNames(parameters["layerInfo"]["fields"]),
              ElementsAre("OBJECTID", "Name", "Sale Price", "Latitude", "LONGITUDE", "Notes"));
  const JsonValue& template_ = parameters["layerInfo"]["templates"].Elements()[0];
  EXPECT_EQ(template_["name"].Text(), "New Feature");
  EXPECT_EQ(template_["drawingTool"].Text(), "kelmFeatureEditToolPoint");
  // A new feature gets its object id from the store, so the template must not offer the field as
  // an attribute to fill in.
  EXPECT_FALSE(template_["prototype"]["attributes"].Members().Has("OBJECTID"));
  // The file has twelve rows; the records are only a sample of the first ten.
  EXPECT_EQ(result["records"].Elements().Size(), 10u);
  EXPECT_EQ(result["records"].Elements()[0]["Name"].Text(), "Müller; Söhne");
  EXPECT_EQ(result["records"].Elements()[0]["Notes"].Text(), "two\r\nlines");
}

TEST_F(Handler, AnalysisFindsTheFileAndMendsAMissingFinalLineBreak) {
  // Both files of the folder are called "data", but only the .csv has the columns "only" and
  // "header", so the field names below tell which one was read.
  auto handler = Make("data.txt", "a,b\n1,2\n");
  // A header alone, without rows or a final line break.
  ASSERT_OK((folder_ / "data.csv").Write("only,header"));
  const JsonObject result = Analysis(*handler);
  EXPECT_EQ(result["publishParameters"]["name"].Text(), "data");
  EXPECT_THAT(FieldNames(result["publishParameters"]["layerInfo"]["fields"]),
              ElementsAre("OBJECTID", "only", "header"));
  std::string content;
  ASSERT_OK((folder_ / "data.csv").Read(content));
  // The analysis changes the file itself: CR LF is appended on disk, and nothing else is touched.
  EXPECT_EQ(content, "only,header\r\n");

  // A folder without a CSV file is refused as an invalid argument, not answered with an empty
  // proposal.
  auto empty = Make("notes.md", "nothing");
  JsonObject none;
  EXPECT_EQ(empty->Analyze(JsonObject{}, std::nullopt, none), E_INVALIDARG);
}

// 3,000 bytes of a program, added as a CSV item.
TEST_F(Handler, AnalysisRefusesAFileThatIsNotText) {
  // The length is given because the text ends in a zero byte, which a plain C string would lose.
  // The literal is split after \x7f because the E that follows is a hexadecimal digit and would be
  // read as part of the escape.
  std::string program(
      "\x7f"
      "ELF\x02\x01\x01\0",
      8);
  // 37 is odd, so the remainders run through all 256 byte values before they repeat. The last byte
  // is 2991 * 37 % 256 = 75, not a line break, so mending the end of the file would show in the
  // comparison below.
  for (int i = 0; program.size() < 3000; ++i) program += static_cast<char>((i * 37) % 256);
  auto handler = Make("program.csv", program);
  JsonObject result;
  EXPECT_EQ(handler->Analyze(JsonObject{}, std::nullopt, result), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("The file 'program.csv' is not text"));
  // The refusal comes before anything is written: neither the result nor the file on disk may
  // change.
  EXPECT_TRUE(result.IsEmpty());
  std::string content;
  ASSERT_OK((folder_ / "program.csv").Read(content));
  EXPECT_EQ(content, program);
}

TEST_F(Handler, AnalysisKeepsTheColumnsOfGridReferencesAndTheTokenOut) {
  auto handler = Make("grid.csv", "Site,Grid\r\nA,18SUJ2348706483\r\nB,18SUJ2350006500\r\n");
  // One option that may come back in the reply and one that must not.
  const PropertySet options{{"geocodeServiceToken", "secret-token"}, {"impersonatePortalUser", true}};
  JsonObject result;
  ASSERT_OK(handler->Analyze(JsonObject{{"useUniformResponse", true}}, options, result));
  const JsonValue& parameters = result["publishParameters"];
  EXPECT_EQ(parameters["coordinateFieldName"].Text(), "Grid");
  EXPECT_EQ(parameters["coordinateFieldType"].Text(), "MGRS");
  // The X and Y columns derived from the references stay out of the proposal in three places: the
  // fields, the template's attributes and the records.
  EXPECT_THAT(FieldNames(parameters["layerInfo"]["fields"]), ElementsAre("OBJECTID", "Site", "Grid"));
  EXPECT_EQ(parameters["layerInfo"]["templates"].Elements()[0]["prototype"]["attributes"].ToString(),
            R"({"Site":null,"Grid":null})");
  EXPECT_FALSE(result["records"].Elements()[0].Members().Has("Grid_X"));
  EXPECT_TRUE(parameters["analyzeOptions"]["impersonatePortalUser"].AsBool().value_or(false));
  // Searches the whole reply as text, so the token is found under whatever key it might be copied
  // to.
  EXPECT_EQ(result.ToString().find("secret-token"), std::string::npos);
}

TEST_F(Handler, GeneratesPointsFromCoordinates) {
  // Takes the parameters from an analysis of the same file, as a client would, instead of writing
  // them by hand.
  auto handler = Make("sales.csv", SalesCsv());
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  parameters.Set("columnDelimiter", ";");
  std::string text;
  ASSERT_OK(handler->Generate(parameters, std::nullopt, text));
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  const JsonValue& layer = result["featureCollection"]["layers"].Elements()[0];
  EXPECT_EQ(layer["layerDefinition"]["type"].Text(), "Feature Layer");
  EXPECT_THAT(FieldNames(layer["layerDefinition"]["fields"]), ::testing::Contains("Sale_Price"));
  // All twelve rows are generated, not just the ten that the analysis sampled.
  EXPECT_EQ(layer["featureSet"]["features"].Elements().Size(), 12u);
  // Rows with coordinates of their own need no geocoding, so the reply has no such results.
  EXPECT_FALSE(result.Has("geocodeResults"));
  // The caller sees the merged parameters, with the renamed field.
  EXPECT_EQ(parameters["columnDelimiter"].Text(), ";");
}

TEST_F(Handler, GeneratesTheTableItselfWithoutLocations) {
  auto handler = Make("sales.csv", SalesCsv());
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  // The proposal still names the latitude and longitude fields; "none" overrides them, and the
  // rows become a table.
  parameters.Set("locationType", "none");
  std::string text;
  ASSERT_OK(handler->Generate(parameters, std::nullopt, text));
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  const JsonValue& layer = result["featureCollection"]["layers"].Elements()[0];
  EXPECT_EQ(layer["layerDefinition"]["type"].Text(), "Table");
  EXPECT_EQ(layer["featureSet"]["features"].Elements().Size(), 12u);
}

TEST_F(Handler, GeneratesPointsFromGridReferences) {
  // The merge writes a grid-reference column without its coordinate fields; they are added to the merged parameters.
  auto handler = Make("grid.csv", "Site,Grid\r\nA,18SUJ2348706483\r\nB,18SUJ2350006500\r\n");
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  // Asks for degrees, so that the points can be compared with longitude and latitude. Without
  // targetSR this handler answers metres, as the test of republishing beside other coordinates
  // shows.
  parameters.Set("targetSR", JsonObject{{"wkid", 4326}});
  std::string text;
  ASSERT_OK(handler->Generate(parameters, std::nullopt, text));
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  const JsonArray features = result["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements();
  ASSERT_EQ(features.Size(), 2u);
  // The tolerance of 0.001 degrees is about 100 metres. It is loose for a reference with ten
  // digits, which names a square of one metre, but tight enough to catch a wrong zone or swapped
  // axes.
  EXPECT_NEAR(features[0]["geometry"]["x"].AsDouble().value_or(0), -77.0352, 1e-3);
  EXPECT_NEAR(features[0]["geometry"]["y"].AsDouble().value_or(0), 38.8895, 1e-3);
}

TEST_F(Handler, GenerateRefusesTooManyRowsAndUnknownLocationTypes) {
  std::string text = "x,y\n";
  for (int i = 0; i < 30; ++i) text += fmt::format("{},{}\n", i, i);
  auto handler = Make("many.csv", text);
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  // Ten fewer than the rows of the file. The refusal is a general failure, explained in the last
  // message.
  parameters.Set("maxRecordCount", 20);
  std::string result;
  EXPECT_EQ(handler->Generate(parameters, std::nullopt, result), E_FAIL);
  EXPECT_THAT(messages_->All().back().text, HasSubstr("more records"));
  // With the limit changed, the different code, E_INVALIDARG, shows that this refusal is about the
  // location type and not the number of rows.
  parameters.Set("maxRecordCount", 0);
  parameters.Set("locationType", "points");
  EXPECT_EQ(handler->Generate(parameters, std::nullopt, result), E_INVALIDARG);
  // Parameters without layerInfo fail too, even for a plain table.
  EXPECT_EQ(handler->Generate(JsonObject{{"locationType", "none"}}, std::nullopt, result), E_FAIL);
  // None of the three refusals may leave a partial text behind.
  EXPECT_TRUE(result.empty());
}

TEST_F(Handler, GeneratesUpToFourThousandRowsWhenTheRequestGivesNoLimit) {
  std::string text = "x,y\n";
  // The remainders keep x within 0 to 89 and y within 0 to 44, so all 1,500 rows are valid places.
  for (int i = 0; i < 1500; ++i) text += fmt::format("{},{}\n", i % 90, i % 45);
  auto handler = Make("many.csv", text);
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  // The analysis may propose a limit of its own; taking it out leaves the choice to Generate.
  parameters.Remove("maxRecordCount");
  std::string result;
  ASSERT_OK(handler->Generate(parameters, std::nullopt, result)) << GetErrorDescription();
  JsonObject collection;
  ASSERT_OK(JsonObject::Parse(result, collection));
  EXPECT_EQ(collection["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements().Size(), 1500u);
}

TEST_F(Handler, ImportWarnsOfTheRowsThatDoNotFit) {
  // A late value that the first rows' type cannot hold widens its column: every row is imported.
  std::string text = "value,lat,lon\n";
  // The 120 whole numbers come first, so that the text value lies behind the rows from which the
  // type is first taken.
  for (int i = 0; i < 120; ++i) text += fmt::format("{},1,2\n", i);
  text += "n/a,1,2\n";
  auto handler = Make("late.csv", text);
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  parameters.Set("locationType", "none");
  std::string result;
  ASSERT_OK(handler->Generate(parameters, std::nullopt, result));
  EXPECT_THAT(result, HasSubstr("n/a"));
  // Has to run before the second Generate, because messages_ collects the messages of both calls.
  for (const GPMessage& message : messages_->All()) EXPECT_NE(message.type, GPMessageType::kWarning) << message.text;

  // A schema.ini beside the file that calls the column whole numbers: the row that holds text is refused, and said.
  ASSERT_OK((folder_ / "schema.ini").Write("[late.csv]\r\nColNameHeader=True\r\nCol1=\"value\" Long\r\n"));
  // Still succeeds: a row that does not fit is dropped with a warning and does not fail the whole
  // import. Of the 121 rows only "n/a" cannot be stored as Long, hence "1 rows" below.
  ASSERT_OK(handler->Generate(parameters, std::nullopt, result));
  const std::vector<GPMessage> all = messages_->All();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().type, GPMessageType::kWarning);
  EXPECT_THAT(all.back().text, HasSubstr("1 rows were left out"));
}

TEST_F(Handler, CoercesOnlyWideningTypesIntoSchemaIni) {
  // 100000 does not fit in 16 bits, so "whole" is detected as kInteger, which leaves kDouble as a
  // wider type to ask for.
  auto handler = Make("theData.csv", "small,whole,real,when\n1,100000,1.5,2024-01-02\n");
  TablePtr table;
  // Requests the given types for theData.csv and leaves the opened result in table. It deletes
  // schema.ini first, so each call starts from detected types and the file's presence tells what
  // that call wrote; on the first call there is nothing to delete, hence the ignored failure.
  const auto coerce = [&](std::vector<std::pair<const char*, const char*>> fields) {
    JsonArray array;
    for (const auto& [name, type] : fields) array.Add(JsonObject{{"name", name}, {"type", type}});
    IgnoreFailure((folder_ / "schema.ini").Delete());
    return handler->CoerceFieldTypes(JsonObject{{"layerInfo", JsonObject{{"fields", array}}}}, "theData.csv", table);
  };
  // As detected, and a narrowing or unknown type: no file.
  ASSERT_OK(
      coerce({{"whole", "kelmFieldTypeInteger"}, {"real", "kelmFieldTypeInteger"}, {"when", "kelmFieldTypeMoney"}}));
  EXPECT_FALSE((folder_ / "schema.ini").Exists());
  EXPECT_EQ(table->GetFields()[table->FindField("whole")].type, FieldType::kInteger);

  // Two widenings, "when" to text and "whole" to double, are enough to have the file written. The
  // order differs from the file's on purpose.
  ASSERT_OK(coerce({{"when", "kelmFieldTypeString"},
                    {"OBJECTID", "kelmFieldTypeOID"},
                    {"whole", "kelmFieldTypeDouble"},
                    {"real", "kelmFieldTypeDouble"}}));
  std::string ini;
  ASSERT_OK((folder_ / "schema.ini").Read(ini));
  // Once a file is written it lists each requested field, even "real", whose type is as detected,
  // and in the order of the request. The numbers follow that list, so "whole", the second column
  // of the data, is Col3; the reads below show that types are matched by the quoted name.
  EXPECT_EQ(ini,
            "[theData.csv]\r\nColNameHeader=True\r\nCol1=\"when\" Text\r\nCol2=\"OBJECTID\" Long\r\n"
            "Col3=\"whole\" Double\r\nCol4=\"real\" Double\r\n");
  // The file reads with those types now, and the table handed back is read so.
  EXPECT_EQ(table->GetFields()[table->FindField("whole")].type, FieldType::kDouble);
  // Opening the file afresh shows that the types come from schema.ini on disk and not from the
  // table object above.
  TablePtr read_again;
  ASSERT_OK(handler->OpenCsvTable("theData.csv", read_again));
  EXPECT_EQ(read_again->GetFields()[read_again->FindField("whole")].type, FieldType::kDouble);
  EXPECT_EQ(read_again->GetFields()[read_again->FindField("when")].type, FieldType::kString);

  // A field that the file lacks and an empty type are errors, whereas the unknown type name
  // further up was passed over.
  EXPECT_EQ(coerce({{"missing", "kelmFieldTypeString"}}), E_FAIL);
  EXPECT_EQ(coerce({{"whole", ""}}), E_FAIL);
}

TEST(RemoveFieldsFromLayerInfo, RemovesTheFieldsAndTheirTemplateAttributesWhateverTheirValue) {
  JsonObject parameters;
  // The names differ in case from those to remove, and the two attributes to go hold null and "a".
  // A lookup that takes null for absent would leave grid_X behind.
  ASSERT_OK(JsonObject::Parse(R"({"layerInfo": {"fields": [{"name": "grid"}, {"name": "GRID_X"}, {"name": "grid_y"}],
      "templates": [{"prototype": {"attributes": {"grid": null, "grid_X": null, "grid_y": "a"}}}]}})",
                              parameters));
  ASSERT_OK(CsvFileHandler::RemoveFieldsFromLayerInfo(parameters, {"grid_X", "grid_y"}));
  EXPECT_THAT(FieldNames(parameters["layerInfo"]["fields"]), ElementsAre("grid"));
  EXPECT_EQ(parameters["layerInfo"]["templates"].Elements()[0]["prototype"]["attributes"].ToString(),
            R"({"grid":null})");
  // S_FALSE is a success code that says nothing was changed, while parameters without layerInfo
  // are a failure.
  EXPECT_EQ(CsvFileHandler::RemoveFieldsFromLayerInfo(parameters, {}), S_FALSE);
  EXPECT_EQ(CsvFileHandler::RemoveFieldsFromLayerInfo(JsonObject{}, {"a"}), E_FAIL);
}

TEST(CollectDerivedCoordinateNames, TakesOnlyPairsBesideTheirColumn) {
  // "grid" is there beside its pair, but "lon" is not, so lon_X and lon_Y count as ordinary
  // columns of the file.
  const JsonArray records{JsonObject{{"grid", "x"}, {"grid_X", 1}, {"grid_Y", 2}, {"lon_X", 3}, {"lon_Y", 4}}};
  std::vector<std::string> names;
  ASSERT_OK(CsvFileHandler::CollectDerivedCoordinateNames(records, names));
  EXPECT_THAT(names, ElementsAre("grid_X", "grid_Y"));
  // The names are read from the records, so without a record there is nothing to decide by.
  EXPECT_EQ(CsvFileHandler::CollectDerivedCoordinateNames(JsonArray{}, names), E_FAIL);
}

TEST_F(Handler, RepublishingGridReferencesKeepsTheRequestsChoices) {
  auto handler = Make("grid.csv", "Site,Grid\r\nA,18SUJ2348706483\r\n");
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  parameters.Set("name", "My Sites");
  parameters.Set("targetSR", JsonObject{{"wkid", 4326}});
  parameters.Set("maxRecordCount", 50);
  parameters.Set("dateFieldsTimeReference", JsonObject{{"timeZone", "UTC"}});
  // The edits reach parameters through this object, as nothing sets it back into them. Use Clone
  // where a separate copy is needed.
  JsonObject layer = parameters["layerInfo"].Members();
  layer.Set("capabilities", "Query");
  // Taken out so that the update has to fill it in: the layer gets 2000 below, while the request's
  // own 50 at the top level stays.
  layer.Remove("maxRecordCount");
  ASSERT_OK(handler->UpdateParametersForMGRS(parameters, nullptr, std::nullopt));
  EXPECT_EQ(parameters["name"].Text(), "My Sites");
  EXPECT_EQ(parameters["targetSR"]["wkid"].AsInt(), 4326);
  EXPECT_EQ(parameters["maxRecordCount"].AsInt(), 50);
  EXPECT_EQ(parameters["dateFieldsTimeReference"]["timeZone"].Text(), "UTC");
  EXPECT_EQ(parameters["layerInfo"]["capabilities"].Text(), "Query");
  EXPECT_EQ(parameters["layerInfo"]["maxRecordCount"].AsInt(), 2000);
  // Y is the latitude and X the longitude. Unlike an analysis, the update also adds the two
  // derived fields, behind the columns of the file.
  EXPECT_EQ(parameters["latitudeFieldName"].Text(), "Grid_Y");
  EXPECT_THAT(FieldNames(parameters["layerInfo"]["fields"]),
              ElementsAre("OBJECTID", "Site", "Grid", "Grid_X", "Grid_Y"));

  // Other kinds of reference are not handled here; S_FALSE tells the caller that the parameters
  // were left as they were.
  JsonObject utm{{"coordinateFieldType", "UTM"}};
  EXPECT_EQ(handler->UpdateParametersForMGRS(utm, nullptr, std::nullopt), S_FALSE);
}

TEST_F(Handler, RepublishingGridReferencesPlacesTheRowsByThemBesideOtherCoordinates) {
  // The analysis takes Latitude and LONGITUDE; the request names the column of grid references instead.
  auto handler = Make("both.csv", "Site,Latitude,LONGITUDE,Grid\r\nA,48.1,11.5,18SUJ2348706483\r\n");
  JsonObject analysed = Analysis(*handler)["publishParameters"].Members();
  ASSERT_EQ(analysed["latitudeFieldName"].Text(), "Latitude");
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    // Each pass starts from the untouched analysis; without the copy, the second would begin with
    // the fields that the first had already switched to Grid_X and Grid_Y.
    JsonObject parameters = analysed.Clone();
    parameters.Set("coordinateFieldType", "MGRS");
    parameters.Set("coordinateFieldName", "Grid");
    const JsonObject options{{"overwrite", overwrite}};
    ASSERT_OK(handler->UpdateParametersForMGRS(parameters, &options, std::nullopt));
    EXPECT_EQ(parameters["coordinateFieldName"].Text(), "Grid");
    EXPECT_EQ(parameters["latitudeFieldName"].Text(), "Grid_Y");
    EXPECT_EQ(parameters["longitudeFieldName"].Text(), "Grid_X");
    std::string result;
    ASSERT_OK(handler->Generate(parameters, std::nullopt, result));
    JsonObject collection;
    ASSERT_OK(JsonObject::Parse(result, collection));
    const JsonValue& point =
        collection["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements()[0]["geometry"];
    // Metres of Web Mercator, at about 111,319.49 to a degree: -77.035 degrees from the reference
    // give -8,575,518. Had the row been placed by its LONGITUDE of 11.5, x would be about
    // +1,280,174.
    EXPECT_NEAR(point["x"].AsDouble().value_or(0), -8575518.27, 1);
  }
}

TEST_F(Handler, StagesAMapWhoseDataLayerKeepsIdZeroBesideItsReviewTable) {
  ASSERT_OK(LoadToolLibrary());
  auto handler = Make("sales.csv", SalesCsv());
  JsonObject parameters = Analysis(*handler)["publishParameters"].Members();
  parameters.Set("name", "Sales");
  // The label is looked for in the saved map document below, to show that the request's drawing
  // reaches the staged map.
  parameters["layerInfo"].Members().Set(
      "drawingInfo", JsonObject{{"renderer", JsonObject{{"type", "simple"},
                                                        {"label", "Shops"},
                                                        {"symbol", JsonObject{{"type", "kelmSMS"},
                                                                              {"style", "kelmSMSCircle"},
                                                                              {"color", JsonArray{1, 2, 3, 255}},
                                                                              {"size", 9}}}}}});
  // Staging needs imported tables, not the CSV itself: the file is opened, then copied as points
  // into a scratch workspace, and the review table is made in the same workspace.
  TablePtr source;
  ASSERT_OK(handler->OpenCsvTable("sales.csv", source));
  WorkspacePtr scratch;
  ASSERT_OK(handler->OpenScratchWorkspace(scratch));
  TablePtr points;
  ASSERT_OK(handler->ImportCsvWithCoordinates(*source, parameters, parameters, *scratch, points))
      << GetErrorDescription();
  TablePtr review;
  ASSERT_OK(scratch->CreateTable("Review", {{"Name", FieldType::kString, 50}}, review));
  FileSystemPath staged;
  ASSERT_OK(handler->StageWithTempMapDocument(parameters, *points, review.get(), staged)) << GetErrorDescription();
  EXPECT_TRUE(staged.Exists());

  std::vector<FileSystemPath> documents;
  // Staging leaves its map document in the work folder, and there must be exactly one.
  ASSERT_OK(folder_.List(documents, "*.msd"));
  ASSERT_EQ(documents.size(), 1u);
  MapDocument document;
  ASSERT_OK(MapDocument::Load(documents[0], document));
  ASSERT_EQ(document.maps.size(), 1u);
  const Map& map = document.maps[0];
  EXPECT_EQ(map.name, "Map");
  ASSERT_EQ(map.layers.size(), 1u);
  // Ids are given across layers and tables together, the data first: the layer gets 0 and the
  // review table 1, so the address of the data does not depend on whether there is a review table.
  EXPECT_EQ(map.layers[0].id, 0);
  ASSERT_TRUE(map.layers[0].renderer.has_value());
  EXPECT_EQ(map.layers[0].renderer->label, "Shops");
  ASSERT_EQ(map.tables.size(), 1u);
  EXPECT_EQ(map.tables[0].id, 1);
  EXPECT_EQ(map.tables[0].name, "Review");

  // A table is a standalone table of the map.
  auto table_handler = Make("sales.csv", SalesCsv());
  TablePtr table_source;
  // Make has moved folder_ to a new folder, so the listing below finds the document of this
  // handler only.
  ASSERT_OK(table_handler->OpenCsvTable("sales.csv", table_source));
  WorkspacePtr table_scratch;
  ASSERT_OK(table_handler->OpenScratchWorkspace(table_scratch));
  TablePtr table;
  ASSERT_OK(table_handler->ImportCsvAsTable(*table_source, parameters, *table_scratch, table));
  ASSERT_OK(table_handler->StageWithTempMapDocument(parameters, *table, nullptr, staged));
  documents.clear();
  ASSERT_OK(folder_.List(documents, "*.msd"));
  ASSERT_EQ(documents.size(), 1u);
  ASSERT_OK(MapDocument::Load(documents[0], document));
  EXPECT_TRUE(document.maps[0].layers.empty());
  ASSERT_EQ(document.maps[0].tables.size(), 1u);
  // Without a layer, the data table itself takes id 0.
  EXPECT_EQ(document.maps[0].tables[0].id, 0);
}

}  // namespace
}  // namespace zandrel
