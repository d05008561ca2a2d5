/*
 * Runs delimited text files through the CSV handler against a hosting server and checks what comes
 * out. Most tests follow one path: write a file to a new folder, analyze it, adjust the proposed
 * parameters, create a portal item for them, publish, then read the service back over REST or from
 * an export. The order matters, because the item is made from the analyzed parameters and
 * publishing needs the options that come with the item. JSON objects and arrays behave as shared
 * handles here, so a change made through a nested one shows in its parent. The last test calls
 * only the step that stores the field map, with a scripted layer in place of a published one.
 */
#include <string>
#include <vector>

#include "itemhandlers/csv/csv_file_handler.h"
#include "itemhandlers/hosted_publish_fixture.h"
#include "support/fake_clock.h"
#include "support/scripted_server.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The rows hold the hard cases of the format: a delimiter and a line break inside quotes, doubled
// quotes, names outside ASCII, an empty price and an empty last column. A reader that split at
// every semicolon would cut "Müller; Söhne" in two and shift the rest of that row.
constexpr std::string_view kSales =
    "Name;Sale Price;Latitude;LONGITUDE;Notes\r\n"
    "\"Müller; Söhne\";12.5;48.1;11.5;\"two\r\nlines\"\r\n"
    "Åsa;;59.3;18.06;\"said \"\"hi\"\"\"\r\n"
    "東京;1200;35.68;139.69;\r\n";

class CsvPublish : public HostedPublish {
 protected:
  // A handler over a new work folder that holds the file.
  std::unique_ptr<CsvFileHandler> Handler(std::string_view file_name, std::string_view content) {
    // Each call takes a new folder, so a second file of the same name does not meet the first one.
    const FileSystemPath folder = NewWorkFolder();
    EXPECT_OK((folder / file_name).Write(content));
    return std::make_unique<CsvFileHandler>(&messages_, folder, server_->Connection());
  }

  JsonObject Analysis(CsvFileHandler& handler, const std::string& name) {
    JsonObject result;
    EXPECT_OK(handler.Analyze(JsonObject{}, std::nullopt, result)) << GetErrorDescription();
    // This shares its data with the result, and so does the nested "layerInfo" below: setting a
    // value on what Members() returns is enough to change the parameters that are returned.
    JsonObject parameters = result["publishParameters"].Members();
    parameters.Set("name", name);
    // So that the service can be exported.
    parameters["layerInfo"].Members().Set("capabilities", "Query,Extract");
    return parameters;
  }
};

TEST_F(CsvPublish, ByCoordinatesWithItsFieldMapAndOverwrittenWithNewRows) {
  auto handler = Handler("sales.csv", kSales);
  JsonObject parameters = Analysis(*handler, "Sales");
  JsonObject options = NewServiceItem("Sales", parameters);
  // The item exists before the service does. Its id is needed later to read the stored parameters
  // and to name the item in the overwrite.
  const std::string item = options["servicesPortalInfo"].Elements()[0]["itemId"].Text();
  std::string results;
  ASSERT_OK(handler->Publish(parameters, std::nullopt, &options, results)) << GetErrorDescription();
  EXPECT_THAT(results, HasSubstr("RESTUrl"));

  const JsonObject layer = server_->Get(ServiceUrl("Sales") + "/0");
  EXPECT_EQ(layer["type"].Text(), "Feature Layer");
  // The space in "Sale Price" is not kept in the field name, which becomes "Sale_Price"; the
  // header text survives as the alias.
  const std::vector<std::string> fields = FieldNames(layer["fields"]);
  EXPECT_THAT(fields, ::testing::IsSupersetOf({"Name", "Sale_Price", "Latitude", "LONGITUDE", "Notes"}));
  for (const JsonValue& field : layer["fields"].Elements()) {
    if (field["name"].Text() == "Sale_Price") EXPECT_EQ(field["alias"].Text(), "Sale Price");
  }
  // Publishing also stores the parameters with the item, with a map from each column header to the
  // field name in the service.
  const JsonObject stored =
      server_->Get(server_->SharingUrl() + "/content/items/" + item + "/info/publishParameters.json");
  EXPECT_EQ(stored["layerInfo"]["publishFieldMap"]["Sale Price"].Text(), "Sale_Price");
  EXPECT_EQ(stored["layerInfo"]["publishFieldMap"]["Name"].Text(), "Name");

  std::string info = Exported("Sales");
  EXPECT_THAT(OgrValues(info, "Name", "String"), ElementsAre("Müller; Söhne", "Åsa", "東京"));
  // The empty price of the second row has to arrive as null. A zero would mean that the column was
  // converted without regard to empty cells.
  EXPECT_THAT(OgrValues(info, "Sale_Price", "Real"), ElementsAre("12.5", "(null)", "1200"));
  EXPECT_THAT(info, HasSubstr("said \"hi\""));
  EXPECT_THAT(info, HasSubstr("POINT ("));

  // The file changes, and is published over the service.
  auto second = Handler("sales.csv", "Name;Sale Price;Latitude;LONGITUDE;Notes\r\nNeu;7;50;8;\r\n");
  JsonObject again = Analysis(*second, "Sales");
  // A deep copy, so that the edits below leave the first options alone. The package path goes,
  // since this publish builds from the new file, and the existing item is named as the one to
  // overwrite.
  JsonObject overwrite = options.Clone();
  overwrite.Remove("sdFullPath");
  overwrite.Set("overwrite", true);
  overwrite.Set("serviceItemId", item);
  ASSERT_OK(second->Publish(again, std::nullopt, &overwrite, results)) << GetErrorDescription();
  const JsonObject replaced = server_->Get(ServiceUrl("Sales") + "/0");
  // The layer keeps id 0 and the item keeps its URL, so clients of the service still find it after
  // the overwrite. The rows are replaced, not appended: only "Neu" is left of what were three
  // rows.
  EXPECT_EQ(replaced["id"].AsInt(), 0);
  info = Exported("Sales");
  EXPECT_THAT(OgrValues(info, "Name", "String"), ElementsAre("Neu"));
  const JsonObject item_json = server_->Get(server_->SharingUrl() + "/content/items/" + item);
  EXPECT_EQ(item_json["url"].Text(), ServiceUrl("Sales"));
}

TEST_F(CsvPublish, AsATableWithoutItsCoordinateColumns) {
  auto handler = Handler("sales.csv", kSales);
  JsonObject parameters = Analysis(*handler, "SalesTable");
  // Without a location the same file gives a table: it is listed under "tables" rather than
  // "layers", still with id 0, and the two coordinate columns are left out of its fields.
  parameters.Set("locationType", "none");
  JsonObject options = NewServiceItem("SalesTable", parameters);
  std::string results;
  ASSERT_OK(handler->Publish(parameters, std::nullopt, &options, results)) << GetErrorDescription();
  const JsonObject service = server_->Get(ServiceUrl("SalesTable"));
  EXPECT_TRUE(service["layers"].Elements().IsEmpty());
  ASSERT_EQ(service["tables"].Elements().Size(), 1u);
  const JsonObject table = server_->Get(ServiceUrl("SalesTable") + "/0");
  EXPECT_EQ(table["type"].Text(), "Table");
  const std::vector<std::string> fields = FieldNames(table["fields"]);
  EXPECT_THAT(fields, ::testing::Contains("Sale_Price"));
  EXPECT_THAT(fields, ::testing::Not(::testing::Contains("Latitude")));
  EXPECT_THAT(fields, ::testing::Not(::testing::Contains("LONGITUDE")));
}

// ZIP codes as a public list has them, bare: those of the northeast begin with zeros.
TEST_F(CsvPublish, KeepsTheLeadingZerosOfCodesInTheAnalysisAndTheService) {
  auto handler = Handler("zips.csv",
                         "Zip,City,Latitude,Longitude\n00501,Holtsville,40.81,-73.04\n"
                         "08123,Somewhere,39.9,-74.9\n10001,New York,40.75,-73.99\n");
  JsonObject result;
  ASSERT_OK(handler->Analyze(JsonObject{}, std::nullopt, result)) << GetErrorDescription();
  // Read as a number, "00501" would become 501. So the column has to be proposed as text, and the
  // sample record has to show the zeros as well.
  for (const JsonValue& field : result["publishParameters"]["layerInfo"]["fields"].Elements()) {
    if (field["name"].Text() == "Zip") EXPECT_EQ(field["type"].Text(), "kelmFieldTypeString");
  }
  EXPECT_EQ(result["records"].Elements()[0]["Zip"].Text(), "00501");

  JsonObject parameters = Analysis(*handler, "Zips");
  JsonObject options = NewServiceItem("Zips", parameters);
  std::string results;
  ASSERT_OK(handler->Publish(parameters, std::nullopt, &options, results)) << GetErrorDescription();
  // The condition "1=1" holds for every row, so the query returns the whole layer.
  const JsonObject query = server_->Get(ServiceUrl("Zips") + "/0/query", {{"where", "1=1"}, {"outFields", "Zip"}});
  std::vector<std::string> zips;
  for (const JsonValue& feature : query["features"].Elements()) zips.push_back(feature["attributes"]["Zip"].Text());
  EXPECT_THAT(zips, ElementsAre("00501", "08123", "10001"));
}

TEST_F(CsvPublish, ByAColumnOfGridReferences) {
  auto handler = Handler("sites.csv", "Site,Grid\r\nMonument,18SUJ2348706483\r\nOther,18SUJ2350006500\r\n");
  JsonObject parameters = Analysis(*handler, "Sites");
  // WKID 4326 makes the service return degrees, so that y can be compared with a latitude.
  parameters.Set("targetSR", JsonObject{{"wkid", 4326}});
  JsonObject options = NewServiceItem("Sites", parameters);
  std::string results;
  ASSERT_OK(handler->Publish(parameters, std::nullopt, &options, results)) << GetErrorDescription();
  const JsonObject query = server_->Get(ServiceUrl("Sites") + "/0/query", {{"where", "1=1"}, {"outFields", "*"}});
  ASSERT_EQ(query["features"].Elements().Size(), 2u) << query.ToString();
  // A missing y counts as 0 and fails the comparison. The tolerance of 0.001 degrees is about 111
  // m, while the two references lie only 17 m apart from south to north, so the check does not
  // depend on which row comes first.
  EXPECT_NEAR(query["features"].Elements()[0]["geometry"]["y"].AsDouble().value_or(0), 38.8895, 1e-3);
}

TEST_F(CsvPublish, RefusesParametersThatNameAColumnTheFileLacks) {
  auto handler = Handler("sales.csv", kSales);
  JsonObject parameters = Analysis(*handler, "Broken");
  JsonObject layer = parameters["layerInfo"].Members();
  JsonArray fields = layer["fields"].Elements();
  // The array is shared with the parameters, so the added field is part of what Publish receives.
  fields.Add(JsonObject{{"name", "Missing"}, {"type", "kelmFieldTypeString"}});
  JsonObject options = NewServiceItem("Broken", parameters);
  std::string results;
  EXPECT_EQ(handler->Publish(parameters, std::nullopt, &options, results), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Missing"));
  // A refused publish leaves no package path in the options and no service on the server.
  EXPECT_FALSE(options.Has("sdFullPath"));
  const JsonObject services = server_->Get(server_->RestUrl() + "/services");
  EXPECT_EQ(services.ToString().find("Broken"), std::string::npos) << services.ToString();
  EXPECT_FALSE(server_->Root().IsEmpty());
}

TEST_F(CsvPublish, AsksOnceMoreAMinuteLaterForALayerThatDoesNotAnswerAtFirst) {
  auto handler = Handler("sales.csv", kSales);
  const JsonObject parameters = Analysis(*handler, "Late");
  const JsonObject options = NewServiceItem("Late", parameters);
  const std::string item = options["servicesPortalInfo"].Elements()[0]["itemId"].Text();
  // Stands in for the published layer, while the item itself lives on the fixture's server. The
  // handler finds it through the "RESTUrl" below and asks for layer 0 under that address.
  ScriptedServer service;
  int asked = 0;
  service.On("/Late/FeatureServer/0", [&](const ScriptedServer::Request&) {
    return ++asked == 1 ? ScriptedServer::Answer{"busy", 503}
                        : ScriptedServer::Answer{R"({"fields": [{"name": "Sale_Price", "alias": "Sale Price"}]})"};
  });
  const JsonObject published{{"svcUrls", JsonObject{{"RESTUrl", service.Url("/Late/FeatureServer")}}}};
  {
    // The handler's wait runs on this clock, so the minute passes without being waited for. The
    // block ends its life before the second clock starts, which therefore counts its own 60
    // seconds from zero.
    const FakeClock clock;
    ASSERT_OK(handler->UpdateItemPubParamsJson(options, published)) << GetErrorDescription();
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(60));
  }
  const std::vector<ScriptedServer::Request> requests = service.Requests("/Late/FeatureServer/0");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].parameters.at("f"), "json");
  const JsonObject stored =
      server_->Get(server_->SharingUrl() + "/content/items/" + item + "/info/publishParameters.json");
  // The map comes from the layer's answer, alias to name. The file has five columns, but the
  // scripted layer reports one field, so there is one entry.
  EXPECT_EQ(stored["layerInfo"]["publishFieldMap"].ToString(), R"({"Sale Price":"Sale_Price"})");

  // A layer that does not answer the second time either: asked twice, and the failure is returned.
  service.On("/Late/FeatureServer/0", [](const ScriptedServer::Request&) { return ScriptedServer::Answer{"", 503}; });
  const FakeClock clock;
  EXPECT_TRUE(FAILED(handler->UpdateItemPubParamsJson(options, published)));
  EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(60));
  // The server goes on counting after its answer is replaced: two requests from the first call and
  // two from this one.
  EXPECT_EQ(service.Requests("/Late/FeatureServer/0").size(), 4u);
}

}  // namespace
}  // namespace zandrel
