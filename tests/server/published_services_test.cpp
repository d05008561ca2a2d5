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
  JsonObject Properties(JsonObject properties) { return {{"properties", properties}}; }
  TestServer server_;
};

TEST_F(PublishedServices, ASceneServiceAnswersItsCacheFoldersDescriptions) {
  const FileSystemPath cache_directory = TestFolder() / "cache";
  const FileSystemPath folder = cache_directory / "City/Buildings_SceneServer";
  WriteTestFile("cache/City/Buildings_SceneServer/sceneserver.json",
                R"({"serviceName": "Buildings", "layers": [{"id": 0, "layerType": "Building"}]})");
  WriteTestFile("cache/City/Buildings_SceneServer/sublayers/5/sceneserver.json",
                R"({"serviceName": "Buildings", "layers": [{"id": 5, "layerType": "3DObject"}]})");
  const std::string url =
      server_.CreateService("City/Buildings", "SceneServer", Properties({{"cacheDir", cache_directory.Text()}}));

  EXPECT_EQ(server_.Get(url)["layers"].Elements()[0]["layerType"].Text(), "Building");
  EXPECT_EQ(server_.Get(url + "/layers/5")["layers"].Elements()[0]["layerType"].Text(), "3DObject");
  EXPECT_EQ(server_.Get(url + "/layers/0")["layerType"].Text(), "Building");
  EXPECT_ANY_THROW(server_.Get(url + "/layers/9"));
}

TEST_F(PublishedServices, AGeodataServiceListsTheDatasetsOfItsGeodatabase) {
  const FileSystemPath data = WriteSampleData(TestFolder() / "data");
  const std::string url = server_.CreateService("Town", "GeoDataServer", Properties({{"FilePath", data.Text()}}));
  std::vector<std::string> names;
  for (const JsonValue& dataset : server_.Get(url)["datasets"].Elements()) names.push_back(dataset["name"].Text());
  EXPECT_THAT(names, ElementsAre("owners", "parcels", "roads", "wells"));
}

TEST_F(PublishedServices, AGeocodeServiceDescribesItsLocator) {
  const FileSystemPath data = WriteSampleData(TestFolder() / "locators");
  const Locator locator{.reference_path = data, .reference_table = "roads", .address_fields = {{"Street", "name"}}};
  ASSERT_OK(locator.Write(TestFolder() / "locators/Streets.loc"));
  const std::string url = server_.CreateService(
      "Streets", "GeocodeServer",
      Properties({{"Locator", "Streets"}, {"LocatorWorkspacePath", (TestFolder() / "locators").Text()}}));
  const JsonObject description = server_.Get(url);
  EXPECT_EQ(description["locatorName"].Text(), "Streets");
  EXPECT_EQ(description["addressFields"].Elements()[0]["name"].Text(), "Street");
  EXPECT_EQ(description["referenceData"]["dataset"].Text(), "roads");
}

TEST_F(PublishedServices, AGPServiceListsTheTasksOfItsToolboxAndRunsThemAsJobs) {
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
  const JobOutcome outcome = server_.WaitForJob(id);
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
