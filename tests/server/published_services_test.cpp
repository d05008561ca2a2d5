/*
 * Creates services on a test server from a scene cache, a geodatabase, a locator, a table of
 * addresses and a toolbox, and checks what their URLs answer. Each test first writes its data
 * below the test folder, then passes the path to the server as a service property and keeps the
 * URL that comes back. Requests to that URL and to paths below it show whether the server has read
 * the data. Geocoding answers directly, while a tool runs as a job that has to be awaited before
 * its results are read.
 */
#include "platform/client/jobs/gp_server.h"
#include "platform/geodatabase/locator.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// The services that publishing a service definition makes of other data than a map.
namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PublishedServices : public ::testing::Test {
 protected:
  // Nests the settings under "properties", so that a test names only the settings themselves:
  // {"path": p} becomes {"properties": {"path": p}}.
  JsonObject Properties(JsonObject properties) { return {{"properties", properties}}; }
  // GoogleTest constructs the fixture anew for each test, so a server and its services are not
  // shared between tests, and two tests can both name a service "Town".
  TestServer server_;
};

TEST_F(PublishedServices, ASceneServiceAnswersItsCacheFoldersDescriptions) {
  const FileSystemPath cache_directory = TestFolder() / "cache";
  const FileSystemPath folder = cache_directory / "City/Buildings_SceneServer";
  // The cache folder repeats the service's folder and joins name and type with an underscore:
  // "City/Buildings" of type SceneServer is read from "City/Buildings_SceneServer".
  WriteTestFile("cache/City/Buildings_SceneServer/sceneserver.json",
                R"({"serviceName": "Buildings", "layers": [{"id": 0, "layerType": "Building"}]})");
  WriteTestFile("cache/City/Buildings_SceneServer/sublayers/5/sceneserver.json",
                R"({"serviceName": "Buildings", "layers": [{"id": 5, "layerType": "3DObject"}]})");
  const std::string url =
      server_.CreateService("City/Buildings", "SceneServer", Properties({{"cacheDir", cache_directory.Text()}}));

  EXPECT_EQ(server_.Get(url)["layers"].Elements()[0]["layerType"].Text(), "Building");
  // Layer 5 has a description file of its own, which is answered whole, so its layer is still
  // inside a "layers" array. Layer 0 has no such file: its answer is the bare entry from the
  // service's own description, with "layerType" at the top. Layer 9 is in neither place, and the
  // request throws.
  EXPECT_EQ(server_.Get(url + "/layers/5")["layers"].Elements()[0]["layerType"].Text(), "3DObject");
  EXPECT_EQ(server_.Get(url + "/layers/0")["layerType"].Text(), "Building");
  EXPECT_ANY_THROW(server_.Get(url + "/layers/9"));
}

TEST_F(PublishedServices, AGeodataServiceListsTheDatasetsOfItsGeodatabase) {
  const FileSystemPath data = WriteSampleData(TestFolder() / "data");
  const std::string url = server_.CreateService("Town", "GeoDataServer", Properties({{"FilePath", data.Text()}}));
  std::vector<std::string> names;
  for (const JsonValue& dataset : server_.Get(url)["datasets"].Elements()) names.push_back(dataset["name"].Text());
  // ElementsAre compares the order too, so the datasets have to come sorted by name, with nothing
  // besides these four.
  EXPECT_THAT(names, ElementsAre("owners", "parcels", "roads", "wells"));
}

TEST_F(PublishedServices, AGeocodeServiceDescribesItsLocator) {
  const FileSystemPath data = WriteSampleData(TestFolder() / "locators");
  // The locator's "Street" is read from the column "name" of the roads table. The description
  // below shows that column as "field", beside the service's own name for the input.
  const Locator locator{.reference_path = data, .reference_table = "roads", .address_fields = {{"Street", "name"}}};
  ASSERT_OK(locator.Write(TestFolder() / "locators/Streets.loc"));
  // The locator is named without its ".loc" extension, and the workspace path is the folder that
  // holds the file.
  const std::string url = server_.CreateService(
      "Streets", "GeocodeServer",
      Properties({{"Locator", "Streets"}, {"LocatorWorkspacePath", (TestFolder() / "locators").Text()}}));
  const JsonObject description = server_.Get(url);
  EXPECT_EQ(description["locatorName"].Text(), "Streets");
  // The locator's street is the service's address.
  EXPECT_EQ(description["addressFields"].Elements()[0]["name"].Text(), "Address");
  EXPECT_EQ(description["addressFields"].Elements()[0]["field"].Text(), "name");
  EXPECT_EQ(description["referenceData"]["dataset"].Text(), "roads");
  // Its reference table is searched like any other: a road is found at the middle of its line.
  const JsonObject records{
      {"records", JsonArray{JsonObject{{"attributes", JsonObject{{"OBJECTID", 1}, {"Address", "mill lane"}}}}}}};
  const JsonObject answer = server_.Post(url + "/geocodeAddresses", {{"addresses", records.ToString()}});
  const JsonValue& found = answer["locations"].Elements()[0];
  EXPECT_EQ(found["attributes"]["Score"].AsInt(), 100);
  // A missing coordinate reads as 0 through value_or, which is far from 20000, so an answer
  // without a location fails here as well.
  EXPECT_NEAR(found["location"]["x"].AsDouble().value_or(0), 20000, 1e-6);
  EXPECT_NEAR(found["location"]["y"].AsDouble().value_or(0), 20000, 1e-6);
}

// Three reference addresses in Web Mercator's own degrees.
constexpr const char* kReferenceAddresses = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10, 50]},
   "properties": {"Address": "1 High Street", "City": "Avon", "Postal": "AV1 2BC"}},
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [11, 51]},
   "properties": {"Address": "2 Low Road", "City": "Avon", "Postal": null}},
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [12, 52]},
   "properties": {"Address": "3 Mill Lane", "City": "Brook", "Postal": "BR3 4DE"}}]})";

TEST_F(PublishedServices, AGeocodeServiceLocatesAddressesInItsTableOfReferenceAddresses) {
  const FileSystemPath table = WriteTestFile("reference/addresses.geojson", kReferenceAddresses);
  const std::string url =
      server_.CreateService("Town", "GeocodeServer", Properties({{"path", table.Text()}, {"SuggestedBatchSize", "2"}}));
  const JsonObject description = server_.Get(url);
  EXPECT_GE(description["currentVersion"].AsDouble().value_or(0), 10.1);
  std::vector<std::string> names;
  for (const JsonValue& field : description["addressFields"].Elements()) names.push_back(field["name"].Text());
  // The fields are the same whatever the table holds: Region and CountryCode are listed although
  // the reference addresses have neither.
  EXPECT_THAT(names, ElementsAre("Address", "City", "Region", "Postal", "CountryCode"));
  const JsonValue& address = description["addressFields"].Elements()[0];
  EXPECT_FALSE(address["recognizedNames"]["en"].Elements().IsEmpty());
  EXPECT_EQ(address["localizedNames"]["fr"].Text(), "Adresse");
  EXPECT_EQ(description["singleLineAddressField"]["name"].Text(), "SingleLine");
  EXPECT_EQ(description["locatorProperties"]["SuggestedBatchSize"].AsInt(), 2);

  // The IDs start at 7 so that they differ from the records' positions; a ResultID that merely
  // counted the answers would not pass.
  const JsonObject records{
      {"records", JsonArray{JsonObject{{"attributes", JsonObject{{"OBJECTID", 7},
                                                                 {"Address", "1 HIGH street"},
                                                                 {"City", "Avon"},
                                                                 {"Postal", "AV1 2BC"}}}},
                            // Three of the four words of the second address.
                            JsonObject{{"attributes", JsonObject{{"OBJECTID", 8}, {"SingleLine", "2 Low Rd, Avon"}}}},
                            JsonObject{{"attributes", JsonObject{{"OBJECTID", 9}, {"Address", "Nowhere"}}}}}}};
  const JsonObject answer =
      server_.Post(url + "/geocodeAddresses", {{"addresses", records.ToString()}, {"outSR", "4326"}});
  const JsonArray locations = answer["locations"].Elements();
  // An assertion rather than an expectation, because the lines below index three locations.
  ASSERT_EQ(locations.Size(), 3u);
  EXPECT_EQ(answer["spatialReference"]["wkid"].AsInt(), 4326);
  EXPECT_EQ(locations[0]["attributes"]["ResultID"].AsInt(), 7);
  EXPECT_EQ(locations[0]["attributes"]["Score"].AsInt(), 100);
  EXPECT_NEAR(locations[0]["location"]["x"].AsDouble().value_or(0), 10, 1e-9);
  // The second address has the words 2, Low, Road and Avon, its postal code being null. "Rd" does
  // not match "Road", so three of four match: 75.
  EXPECT_EQ(locations[1]["attributes"]["Score"].AsInt(), 75);
  EXPECT_NEAR(locations[1]["location"]["y"].AsDouble().value_or(0), 51, 1e-9);
  // A record without a match keeps its place and its ID, with score 0 and no location, so callers
  // have to check for the location before they read it.
  EXPECT_EQ(locations[2]["attributes"]["ResultID"].AsInt(), 9);
  EXPECT_EQ(locations[2]["attributes"]["Score"].AsInt(), 0);
  EXPECT_FALSE(locations[2].Members().Has("location"));

  const JsonObject projected =
      server_.Post(url + "/geocodeAddresses", {{"addresses", records.ToString()}, {"outSR", "102100"}});
  // Ten degrees of longitude on Web Mercator's sphere: 6378137 * 10 * pi / 180 is about 1113194.9
  // metres.
  EXPECT_NEAR(projected["locations"].Elements()[0]["location"]["x"].AsDouble().value_or(0), 1113194.9, 1);
}

TEST_F(PublishedServices, AGPServiceListsTheTasksOfItsToolboxAndRunsThemAsJobs) {
  // The task goes by the tool's name in this toolbox, ListFonts; AvailableFonts is the stock tool
  // that it runs.
  Toolbox toolbox{.name = "Tools", .tools = {{.name = "ListFonts", .stock_tool = "AvailableFonts"}}};
  ASSERT_OK((TestFolder() / "tools").CreateDirectories());
  ASSERT_OK(WriteToolboxFile(TestFolder() / "tools/tools.tbx", toolbox));
  const std::string url =
      server_.CreateService("Tools", "GPServer", Properties({{"Toolbox", (TestFolder() / "tools/tools.tbx").Text()}}));
  EXPECT_EQ(server_.Get(url)["tasks"].Elements()[0].Text(), "ListFonts");

  GPServer service;
  ASSERT_OK(GPServer::Open(server_.Connection(), "Tools", service));
  std::string id;
  ASSERT_OK(service.SubmitJob("ListFonts", {}, id));
  // Submitting only hands back the job's ID; the outcome has to be awaited before the status and
  // results mean anything.
  const JobOutcome outcome = server_.WaitForJob(id);
  // Stops the test on a failed job, showing its messages, before at(0) would throw on an empty
  // list of results.
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  EXPECT_THAT(ToText(outcome.results.at(0)), HasSubstr("familyName"));
  EXPECT_EQ(server_.Get(url + "/jobs/" + id)["status"].Text(), "kelmJobSucceeded");
  EXPECT_FALSE(SUCCEEDED(service.SubmitJob("Missing", {}, id)));

  // A job of another service is not reached through this one.
  const JobOutcome other = server_.RunJob("PublishingTools", "AvailableFonts");
  EXPECT_ANY_THROW(server_.Get(url + "/jobs/" + other.id));
}

}  // namespace
}  // namespace zandrel
