/*
 * Runs the address import from a CSV file into a file geodatabase, while a scripted service plays
 * the geocoder and scores each address by its first word. Import points the location at that
 * service and calls ImportCsvWithAddresses, whose result holds the placed features, the review
 * table and the count of each. The batch size and the address fields come from the service's
 * description, so a test scripts that first, unless the service is meant to be out of reach. The
 * tests then compare rows and recorded requests, or check that a refused import gives no feature
 * class.
 */
#include "itemhandlers/geocoding/geocoding_import.h"

#include <gtest/gtest.h>

#include "platform/framework/text/text.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr const char* kServicePath = "/server/rest/services/Town/GeocodeServer";

// Address is required and City is not, which the refusal cases depend on. The batch size is
// written as given, so a test can also ask for a bad one such as -1. The doubled braces are how
// the format string writes single ones.
std::string Description(int batch_size) {
  return fmt::format(R"({{"currentVersion": 10.8,
    "addressFields": [{{"name": "Address", "alias": "Address", "type": "kelmFieldTypeString", "required": true,
                        "recognizedNames": {{"en": ["Address"]}}}},
                      {{"name": "City", "alias": "City", "type": "kelmFieldTypeString", "required": false,
                        "recognizedNames": {{"en": ["City"]}}}}],
    "singleLineAddressField": {{"name": "SingleLine", "type": "kelmFieldTypeString"}},
    "locatorProperties": {{"SuggestedBatchSize": {}}}}})",
                     batch_size);
}

// Answers each record by its address: "good ..." at 100, "border ..." at 70, "poor ..." at 69; "lost ..." gets no
// answer, and "stray ..." one for a row that the batch does not have.
ScriptedServer::Answer Geocode(const ScriptedServer::Request& request) {
  JsonObject addresses;
  EXPECT_EQ(JsonObject::Parse(request.parameters.at("addresses"), addresses), S_OK);
  JsonArray locations;
  for (const JsonValue& record : addresses["records"].Elements()) {
    // An address may come in parts or as one line. Joining the two members lets the same first
    // words steer the score in either form.
    const std::string address = record["attributes"]["Address"].Text() + record["attributes"]["SingleLine"].Text();
    const int64_t id = record["attributes"]["OBJECTID"].AsInt64().value_or(0);
    // The scores 70 and 69 sit on both sides of the least score that the import accepts. A "stray"
    // address falls through to 69 as well.
    const int score = address.starts_with("good") ? 100 : address.starts_with("border") ? 70 : 69;
    // The record is left out of the reply altogether, which is not the same as a low score: the
    // import has to notice by itself that a row went unanswered.
    if (address.starts_with("lost")) continue;
    locations.Add(
        JsonObject{{"attributes", JsonObject{{"ResultID", address.starts_with("stray") ? 0 : id}, {"Score", score}}},
                   {"location", JsonObject{{"x", 10.0 + id}, {"y", 50.0}}}});
  }
  return {JsonObject{{"spatialReference", JsonObject{{"wkid", 4326}}}, {"locations", locations}}.ToString()};
}

class GeocodingImportTest : public testing::Test {
 protected:
  void SetUp() override {
    GeocodeServiceFactory::ClearCache();
    service_.On(std::string(kServicePath) + "/geocodeAddresses", Geocode);
    ASSERT_EQ(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", output_), S_OK);
  }
  void TearDown() override { GeocodeServiceFactory::ClearCache(); }

  // A CSV file, as the text reader gives it.
  static TablePtr SourceTable(const std::vector<std::pair<const char*, const char*>>& rows) {
    std::string text = "Street Address,City,Price\n";
    // The address is quoted so that its leading and trailing blanks reach the reader. A null city
    // leaves the cell empty.
    for (const auto& [address, city] : rows) text += fmt::format("\"{}\",{},1.5\n", address, city ? city : "");
    TablePtr table;
    EXPECT_EQ(Table::Open(WriteTestFile("source/sales.csv", text), table), S_OK);
    return table;
  }

  HRESULT Import(Table& source, JsonObject location, AddressImportResult& result,
                 std::function<HRESULT()> managed_database = {}) {
    // The URL is set here, so a test gives only the mapping of its fields. JsonObject copies can
    // share their members, so a caller who uses a location again should pass a clone.
    location.Set("geocodeServiceUrl", service_.Url(kServicePath));
    const AddressImportContext context{
        .messages = &messages_, .managedDatabase = std::move(managed_database), .outputName = "sales"};
    return ImportCsvWithAddresses(context, {}, source, JsonObject{{"targetSR", JsonObject{{"wkid", 4326}}}}, location,
                                  *output_, result);
  }

  static int64_t CountRows(Table& table) {
    // Starting from -1 keeps a failed count from looking like an empty table.
    int64_t count = -1;
    EXPECT_EQ(table.Count({}, count), S_OK);
    return count;
  }

  ServerMsgMgr messages_;
  ScriptedServer service_;
  WorkspacePtr output_;
};

TEST_F(GeocodingImportTest, SendsBatchesOfTheSuggestedSizeAndReviewsEveryRowThatIsNotPlaced) {
  service_.On(kServicePath, Description(2));
  // With batches of two, the five rows go out as 1 and 2, 3 and 4, then 5 alone, which makes three
  // requests. Rows 1 and 3 score 100 and 70 and are placed. Row 2 scores 69, row 4 gets no answer
  // and row 5 gets one for a row that does not exist, so three go to review.
  TablePtr source = SourceTable({{"  good 1 High St ", "Avon"},
                                 {"poor 2", nullptr},
                                 {"border 3", "Avon"},
                                 {"lost 4", "Avon"},
                                 {"stray 5", "Avon"}});
  AddressImportResult result;
  ASSERT_EQ(Import(*source, {{"addressFields", JsonObject{{"Address", "Street Address"}, {"City", "City"}}}}, result),
            S_OK);
  EXPECT_EQ(result.accepted, 2);
  EXPECT_EQ(result.rejected, 3);
  ASSERT_TRUE(result.featureClass && result.review);
  EXPECT_EQ(CountRows(*result.featureClass), 2);
  EXPECT_EQ(result.review->Name(), "Review");
  // The rows that the service answered badly, and those that it did not answer at all.
  EXPECT_EQ(CountRows(*result.review), 3);
  // The column "Street Address" has a blank in its name, and the field made from it has an
  // underscore there.
  EXPECT_GE(result.featureClass->FindField("Street_Address"), 0);

  const auto requests = service_.Requests(std::string(kServicePath) + "/geocodeAddresses");
  ASSERT_EQ(requests.size(), 3u);
  JsonObject first;
  JsonObject last;
  ASSERT_EQ(JsonObject::Parse(requests[0].parameters.at("addresses"), first), S_OK);
  ASSERT_EQ(JsonObject::Parse(requests[2].parameters.at("addresses"), last), S_OK);
  // The blanks around "good 1 High St" are gone, and the empty city is sent as null instead of
  // being left out. The text is compared whole, so the order of the members counts too.
  EXPECT_EQ(first.ToString(), R"({"records":[{"attributes":{"OBJECTID":1,"Address":"good 1 High St","City":"Avon"}},)"
                              R"({"attributes":{"OBJECTID":2,"Address":"poor 2","City":null}}]})");
  EXPECT_EQ(last["records"].Elements()[size_t{0}]["attributes"]["OBJECTID"].AsInt(), 5);
  EXPECT_EQ(requests[0].parameters.at("outSR"), "4326");
}

TEST_F(GeocodingImportTest, SendsAnAddressWithItsCountryAsOneLine) {
  service_.On(kServicePath, Description(1000));
  TablePtr source = SourceTable({{"good 1", "Avon"}});
  // The description lists no CountryCode field. With that name in the mapping, the address goes
  // out in the single line field and not in the separate address fields.
  JsonObject address_fields{{"Address", "Street Address"}, {"CountryCode", "City"}};
  AddressImportResult result;
  ASSERT_EQ(Import(*source, {{"addressFields", address_fields}}, result), S_OK);
  EXPECT_EQ(result.accepted, 1);
  // The import takes CountryCode out of the mapping it was given. That shows in this variable
  // because the nested object is shared with the one passed in, not copied.
  EXPECT_FALSE(address_fields.Has("CountryCode"));
  const auto requests = service_.Requests(std::string(kServicePath) + "/geocodeAddresses");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].parameters.at("addresses").find(R"("SingleLine":"good 1")"), std::string::npos);
}

// Columns named as the geocoded features' own fields, or as the file geodatabase keeps no field, keep their values.
TEST_F(GeocodingImportTest, KeepsTheValuesOfColumnsNamedShapeDateOrObjectId) {
  service_.On(kServicePath, Description(2));
  TablePtr source;
  ASSERT_EQ(
      Table::Open(WriteTestFile("named/wells.csv", "Street Address,Shape,date,OBJECTID\n\"good 1\",round,spring,x7\n"),
                  source),
      S_OK);
  AddressImportResult result;
  ASSERT_EQ(Import(*source, {{"addressFields", JsonObject{{"Address", "Street Address"}}}}, result), S_OK)
      << GetErrorDescription();
  ASSERT_EQ(result.accepted, 1);
  Table& features = *result.featureClass;
  // The column keeps the name Shape, and it is the geometry field that gives way and becomes
  // Shape1. Code that looks for the geometry must therefore go by ShapeIndex and not by name.
  EXPECT_EQ(features.GetFields()[features.ShapeIndex()].name, "Shape1");
  Cursor cursor;
  ASSERT_EQ(features.Search({}, cursor), S_OK);
  int rows = 0;
  ASSERT_EQ(cursor.ForEach([&](const Row& row) {
    ++rows;
    // The columns date and OBJECTID get an underscore at the end, while Shape stays as it was. The
    // value "x7" is no number, so it could not have come from the object ids of the table itself.
    for (const auto& [field, value] : {std::pair{"Shape", "round"}, {"date_", "spring"}, {"OBJECTID_", "x7"}}) {
      const int index = features.FindField(field);
      EXPECT_TRUE(index >= 0 && row[index] == FieldValue(std::string(value))) << field;
    }
    return S_OK;
  }),
            S_OK);
  // The checks on the values run inside the callback, so an empty cursor would pass them all. The
  // count rules that out.
  EXPECT_EQ(rows, 1);
}

TEST_F(GeocodingImportTest, RefusesWhatCannotBeGeocoded) {
  TablePtr source = SourceTable({{"good 1", "Avon"}});
  const JsonObject street{{"addressFields", JsonObject{{"Address", "Street Address"}}}};
  // Each case has one thing wrong. The first two map the required field properly and differ in
  // batch size, missing or -1. The third maps City and Region but leaves the required Address
  // without a column. The last gives no mapping and is told apart by E_INVALIDARG.
  const struct {
    const char* name;
    std::string description;
    JsonObject location;
    HRESULT hr;
  } cases[] = {
      {"no batch size", R"({"currentVersion": 10.8, "addressFields": [{"name": "Address", "alias": "A",
                             "type": "kelmFieldTypeString", "required": true}], "locatorProperties": {},
                             "singleLineAddressField": {"name": "SingleLine", "type": "kelmFieldTypeString"}})",
       street, E_FAIL},
      {"a batch size of -1", Description(-1), street, E_FAIL},
      {"no column for a required field",
       Description(2),
       {{"addressFields", JsonObject{{"City", "City"}, {"Region", "City"}}}},
       E_FAIL},
      {"no address fields", Description(2), {}, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one URL, so without this the second would still be judged by the description
    // that the first one cached.
    GeocodeServiceFactory::ClearCache();
    service_.On(kServicePath, c.description);
    AddressImportResult result;
    // The import may change the location it gets, and two cases share the mapping in street. The
    // clone keeps the cases apart.
    EXPECT_EQ(Import(*source, c.location.Clone(), result), c.hr);
    EXPECT_FALSE(result.featureClass);
  }
}

TEST_F(GeocodingImportTest, StartsOnlyOnAServerWithAManagedGeodatabase) {
  service_.On(kServicePath, Description(2));
  TablePtr source = SourceTable({{"good 1", "Avon"}});
  AddressImportResult result;
  // The error of the managed database check comes back unchanged. It has to come before the
  // geocoding: no address is sent and no dataset is made in the output.
  EXPECT_EQ(Import(*source, {{"addressFields", JsonObject{{"Address", "Street Address"}}}}, result,
                   [] { return Fail(E_FILENOTFOUND, "The server has no managed geodatabase."); }),
            E_FILENOTFOUND);
  EXPECT_FALSE(result.featureClass);
  EXPECT_TRUE(service_.Requests(std::string(kServicePath) + "/geocodeAddresses").empty());
  std::vector<DatasetName> names;
  ASSERT_EQ(output_->GetDatasetNames(DatasetType::kAny, names), S_OK);
  EXPECT_TRUE(names.empty());
}

TEST_F(GeocodingImportTest, ReportsAGeocoderThatCannotBeReached) {
  TablePtr source = SourceTable({{"good 1", "Avon"}});
  service_.Stop();
  // A service that does not answer is tried again after a wait, so the clock is faked here as
  // well.
  const FakeClock clock;
  AddressImportResult result;
  EXPECT_EQ(Import(*source, {{"addressFields", JsonObject{{"Address", "Street Address"}}}}, result), E_CANNOTCONNECT);
  EXPECT_FALSE(result.featureClass);
  std::vector<DatasetName> names;
  ASSERT_EQ(output_->GetDatasetNames(DatasetType::kAny, names), S_OK);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace zandrel
