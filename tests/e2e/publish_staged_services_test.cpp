/*
 * Takes a draft built in code through staging, upload and publishing on a running test server,
 * then checks the stored configuration and what the REST endpoint answers. Each test registers a
 * data store folder first, because the service is published by reference and its data stays in
 * that folder. Both tests publish under the name City/Town, each with its own service type and its
 * own server, and share the draft builder and the publish helper.
 */
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/mapping/definitions/service_configuration.h"
#include "server_publishing.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

// Definitions that StageService makes of services that are no maps, published by the server's own job.
namespace zandrel {
namespace {

// A draft of `type` for the server `server`, whose document is `document`, by reference.
JsonObject DraftFor(const TestServer& server, std::string_view type, const FileSystemPath& document,
                    JsonObject properties = {}) {
  // The caller's document becomes the only resource: a toolbox for GPServer, a raster for
  // ImageServer. `properties` goes into the service's own properties and is an empty object unless
  // given, as the image test gives its Path.
  return {{"manifest",
           JsonObject{
               {"kind", 1},
               {"serverType", 0},
               {"byReference", true},
               {"properties", JsonObject{{"CallingContext", 0}, {"serverConnectionString", server.Root().Text()}}},
               {"itemInfo", JsonObject{{"title", "Town"}, {"tags", JsonArray{"town"}}}},
               {"resources", JsonArray{JsonObject{{"name", "Town"}, {"documentPath", document.Text()}}}},
               {"configurations",
                JsonArray{JsonObject{
                    {"folderName", "City"},
                    {"service", JsonObject{{"serviceName", "Town"}, {"type", type}, {"properties", properties}}}}}}}}};
}

void StageAndPublish(const TestServer& server, const JsonObject& draft) {
  const FileSystemPath file = WriteTestFile("out/town.sddraft", draft.ToString());
  const FileSystemPath sd = TestFolder() / "out/town.sd";
  // Nothing is there to delete on a first run, so a failed delete does not count against the test.
  IgnoreFailure(sd.Delete());
  ASSERT_NO_FATAL_FAILURE(StageOnServer(server, file, sd));
  ASSERT_NO_FATAL_FAILURE(UploadAndPublish(server, sd));
}

// The data of a task lies in a folder that the server has at "server/" and the publisher sees at "client/".
TEST(PublishStagedServices, AGPServicesTasksReadTheServersCopyOfTheirData) {
  const TestServer server;
  WriteSampleData(TestFolder() / "server");
  const FileSystemPath client = TestFolder() / "client";
  WriteSampleData(client);
  const JsonObject folder{
      {"path", "/fileShares/Town"},
      {"type", "folder"},
      {"info", JsonObject{{"path", (TestFolder() / "server").Text()}, {"clientPath", client.Text()}}}};
  // Must come before publishing: this pair of paths is what relates client/sample.gpkg to
  // server/sample.gpkg.
  server.Post(server.AdminUrl() + "/data/registerItem", {{"item", folder.ToString()}});
  ToolboxTool tool{.name = "CountWells", .stock_tool = "GetCount", .parameters = {"in_rows"}};
  // Relative, so it is meant from the toolbox's own folder, client/.
  tool.defaults.Set("in_rows", "sample.gpkg");
  ASSERT_OK(WriteToolboxFile(client / "tools.tbx", {.name = "Tools", .tools = {tool}}));

  StageAndPublish(server, DraftFor(server, "GPServer", client / "tools.tbx"));
  EXPECT_EQ(server.Get(server.RestUrl() + "/services/City/Town/GPServer")["tasks"].ToString(), R"(["CountWells"])");
  ServiceConfiguration configuration;
  ASSERT_OK(server.Admin().GetConfiguration("City/Town", "GPServer", configuration));
  Toolbox published;
  ASSERT_OK(ReadToolboxFile(configuration.Property("Toolbox"), published));
  // Fatal on a mismatch, since the next line indexes the first tool.
  ASSERT_EQ(published.tools.size(), 1u);
  EXPECT_EQ(published.tools[0].defaults["in_rows"].Text(), (TestFolder() / "server/sample.gpkg").Text());
}

TEST(PublishStagedServices, AnImageServiceByReferenceServesTheRasterWhereItIs) {
  const TestServer server;
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "data");
  // Without a clientPath, publisher and server share one path, so the raster's path is expected
  // back unchanged.
  const JsonObject folder{
      {"path", "/fileShares/Data"}, {"type", "folder"}, {"info", JsonObject{{"path", (TestFolder() / "data").Text()}}}};
  server.Post(server.AdminUrl() + "/data/registerItem", {{"item", folder.ToString()}});

  StageAndPublish(server, DraftFor(server, "ImageServer", raster, {{"Path", raster.Text()}}));
  ServiceConfiguration configuration;
  ASSERT_OK(server.Admin().GetConfiguration("City/Town", "ImageServer", configuration));
  EXPECT_EQ(configuration.Property("path"), raster.Text());
  EXPECT_EQ(server.Get(server.RestUrl() + "/services/City/Town/ImageServer")["bandCount"].AsInt(), 3);
}

}  // namespace
}  // namespace zandrel
