#include "handlers/services/service_handler.h"

#include "handlers/services/dynamic_map_handler.h"
#include "handlers/services/scene_handler.h"
#include "handlers/services/tiles_handler.h"
#include "platform/com/error_info.h"
#include "source_service.h"
#include "support/captured_log.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

class ServiceHandlerOnServer : public ::testing::Test {
 protected:
  void SetUp() override { server_.Enter(); }

  const TestServer server_;
  const FileSystemPath work_ = TestFolder() / "work";
};

JsonObject MapServiceOptions(const TestServer& server, std::string_view output_type, std::string_view type) {
  return {{"serviceUrl", server.RestUrl() + "/services/Hosted/Roads/MapServer"},
          {"outputType", output_type},
          {"servicesPortalInfo", JsonArray{JsonObject{{"type", "MapServer"}, {"itemId", "m1"}},
                                           JsonObject{{"type", type},
                                                      {"itemId", "new"},
                                                      {"serviceUrl", "https://portal/roads/" + std::string(type)}}}}};
}

// The capability is switched on with what the portal sends and what it reserved, and the old item of that type goes.
TEST_F(ServiceHandlerOnServer, AMapServiceGainsItsWebCapabilityAndItsPortalItem) {
  JsonObject extra = TestServer::Hosted();
  extra["portalProperties"].Members().Set("portalItems",
                                          JsonArray{JsonObject{{"itemID", "m1"}, {"type", "MapServer"}},
                                                    JsonObject{{"itemID", "old"}, {"type", "WFSServer"}}});
  server_.CreateMapService("Hosted/Roads", extra);
  OnServer<MapServiceHandler> handler(server_, work_);
  JsonObject options = MapServiceOptions(server_, "wfs", "WFSServer");
  const JsonObject parameters{
      {"wfsProperties",
       JsonObject{{"name", "Mine"}, {"onlineResource", ""}, {"capabilities", "Query"}, {"title", "T"}}}};
  std::string results;
  ASSERT_OK(handler.Publish(parameters, {}, &options, results)) << GetErrorDescription();
  EXPECT_TRUE(results.empty());

  const JsonObject configuration = server_.Get(server_.AdminUrl() + "/services/Hosted/Roads.MapServer");
  JsonObject wfs;
  for (const JsonValue& extension : configuration["extensions"].Elements()) {
    if (extension["typeName"].Text() == "WFSServer") wfs = extension.Members();
  }
  EXPECT_EQ(wfs["enabled"], JsonValue(true)) << configuration.ToString();
  EXPECT_EQ(wfs["capabilities"].Text(), "Query");
  const JsonObject properties = wfs["properties"].Members();
  EXPECT_EQ(properties["name"].Text(), "Mine");
  EXPECT_EQ(properties["appSchemaPrefix"].Text(), "Roads");
  EXPECT_EQ(properties["onlineResource"].Text(), "https://portal/roads/WFSServer");
  EXPECT_EQ(properties["title"].Text(), "T");
  EXPECT_FALSE(properties.Has("capabilities"));
  std::vector<std::string> items;
  for (const JsonValue& item : configuration["portalProperties"]["portalItems"].Elements())
    items.push_back(item["itemID"].Text() + ":" + item["type"].Text());
  EXPECT_THAT(items, ::testing::ElementsAre("m1:MapServer", "new:WFSServer"));

  // A service that is not hosted, and an output that is neither capability, are refused.
  server_.CreateMapService("Roads");
  options = MapServiceOptions(server_, "WMS", "WMSServer");
  options.Set("serviceUrl", server_.RestUrl() + "/services/Roads/MapServer");
  EXPECT_EQ(handler.Publish({}, {}, &options, results), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "Unable to publish based on non-hosted service.");
  options.Set("outputType", "KML");
  EXPECT_EQ(handler.Publish({}, {}, &options, results), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "Invalid arguments. Empty input service url or invalid output type.");
  EXPECT_EQ(handler.Publish({}, {}, nullptr, results), E_INVALIDARG);
  EXPECT_EQ(handler.Init({}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid code path: MapServiceHandler.Init called.");
}

TEST_F(ServiceHandlerOnServer, ADefinitionIsPublishedWithTheOptionsThatItsParametersAllow) {
  OnServer<SDHandler> handler(server_, work_);
  std::string results;
  EXPECT_EQ(handler.Publish({{"allowQuarnelSD", true}}, {}, nullptr, results), E_FAIL);
  // A definition that is not there fails in publishing, with the flag passed on.
  JsonObject options{{"publishedThroughPortal", true}, {"sdFullPath", (work_ / "missing.sd").Text()}};
  EXPECT_TRUE(FAILED(handler.Publish({{"allowQuarnelSD", true}}, {}, &options, results)));
  EXPECT_EQ(options["allowQuarnelSD"], JsonValue(true));
  options.Remove("allowQuarnelSD");
  EXPECT_TRUE(FAILED(handler.Publish({{"allowQuarnelSD", false}}, {}, &options, results)));
  EXPECT_FALSE(options.Has("allowQuarnelSD"));
  EXPECT_EQ(handler.Init({}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid code path: SDHandler.Init called.");
}

TEST_F(ServiceHandlerOnServer, PortalServiceUrlsAndStringsFollowTheirRules) {
  const JsonObject options{{"servicesPortalInfo", JsonArray{JsonObject{{"type", "WMSServer"}, {"serviceUrl", "a"}},
                                                            JsonObject{{"type", "wfsserver"}, {"serviceUrl", "b"}},
                                                            JsonObject{{"type", ""}, {"serviceUrl", "c"}}}}};
  std::string url;
  ASSERT_OK(ServiceHandler::GetPortalServiceUrl(options, "WFSServer", url));
  EXPECT_EQ(url, "b");
  EXPECT_EQ(ServiceHandler::GetPortalServiceUrl(options, "KmlServer", url), E_FAIL);  // Stops at the empty type.
  EXPECT_EQ(ServiceHandler::GetPortalServiceUrl({}, "WFSServer", url), E_FAIL);
  JsonObject object{{"kept", "x"}, {"empty", ""}};
  ServiceHandler::SetStringIfEmpty(object, "kept", "y");
  ServiceHandler::SetStringIfEmpty(object, "empty", "y");
  ServiceHandler::SetStringIfEmpty(object, "absent", "y");
  EXPECT_EQ(object.ToString(), R"({"kept":"x","empty":"y","absent":"y"})");
}

// The source of a tenant's scene is fetched only where the server may go, and its token is not logged.
TEST_F(ServiceHandlerOnServer, ATenantSceneSourceIsFetchedOnlyWhereTheServerMayGo) {
  EXPECT_EQ(
      FeatureServiceToSceneVanuHandler::ToAdminServiceUrl("https://h/server/rest/services/Hosted/Roads/FeatureServer/"),
      "https://h/server/admin/services/Hosted/Roads.FeatureServer");
  CapturedLog log;
  JsonObject admin;
  const JsonObject options{
      {"inputService",
       JsonObject{{"url", "http://169.254.169.254/rest/services/Roads/FeatureServer"}, {"token", "s3cret"}}}};
  EXPECT_TRUE(FAILED(FeatureServiceToSceneVanuHandler::GetInputServiceAdminInfo(options, admin)));
  EXPECT_TRUE(admin.IsEmpty());
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("s3cret")));
  EXPECT_EQ(FeatureServiceToSceneVanuHandler::GetInputServiceAdminInfo({}, admin), E_FAIL);
}

// The portal's map document is pointed at the source's tables by the numbers of its datasets.
TEST(CimMapDocument, DefinitionsArePointedAtTheSourceTablesOrDropped) {
  JsonObject map;
  ASSERT_OK(JsonObject::Parse(R"({
    "layerDefinitions": [
      {"type": "CIMFeatureLayer", "name": "A", "featureTable": {"dataConnection": {"dataset": "0"}}},
      {"type": "CIMFeatureLayer", "name": "A twice", "featureTable": {"dataConnection": {"dataset": "0"}}},
      {"type": "CIMFeatureLayer", "name": "Missing", "featureTable": {"dataConnection": {"dataset": "7"}}},
      {"type": "CIMRasterLayer", "name": "Raster", "featureTable": {"dataConnection": {"dataset": "1"}}},
      {"type": "CIMFeatureLayer", "name": "Named", "featureTable": {"dataConnection": {"dataset": "roads"}}}],
    "tableDefinitions": [
      {"type": "CIMStandaloneTable", "name": "T", "dataConnection": {"dataset": "3"}, "timeFields": {}}]})",
                              map));
  JsonObject admin;
  ASSERT_OK(JsonObject::Parse(R"({"layers": [{"id": 0, "adminLayerInfo": {"tableName": "main.Town_wells"}},
                                             {"id": 1, "adminLayerInfo": {"tableName": "main.Town_roads"}}],
                                  "tables": [{"id": 3, "adminLayerInfo": {"tableName": "main.Town_owners"}}]})",
                              admin));
  CapturedLog log;
  ASSERT_OK(UpdateCimMapDocumentDefinitions(map, admin, "Gvx", "DATABASE=/x.gpkg"));
  std::vector<std::string> layers;
  for (const JsonValue& layer : map["layerDefinitions"].Elements()) {
    layers.push_back(layer["name"].Text() + "=" + layer["featureTable"]["dataConnection"]["dataset"].Text());
  }
  EXPECT_THAT(layers, ::testing::ElementsAre("A=main.Town_wells", "A twice=0", "Named=roads"));
  const JsonValue table = map["tableDefinitions"].Elements()[0];
  EXPECT_EQ(table["dataConnection"]["dataset"].Text(), "main.Town_owners");
  EXPECT_EQ(table["dataConnection"]["workspaceFactory"].Text(), "Gvx");
  EXPECT_FALSE(table.Members().Has("timeFields"));
  EXPECT_THAT(log.Text(), HasSubstr("Invalid layer found in input MapDocument"));
  EXPECT_EQ(UpdateCimMapDocumentDefinitions(map, admin, "", "DATABASE=/x.gpkg"), E_INVALIDARG);
}

// A derived service asks for no portal of its own: outside a server federated with one, it goes on to its source,
// and here fails for the server it lacks, before anything is written.
TEST(DerivedServiceHandlers, NeedNoPortalOfTheirOwn) {
  const FileSystemPath work = TestFolder() / "work";
  ServerMsgMgr messages;
  const JsonArray reserved{JsonObject{{"type", "MapServer"}, {"itemId", "i"}}};
  const auto run = [&](auto handler, std::string_view output_type) {
    JsonObject options{{"serviceUrl", "http://127.0.0.1:9/rest/services/Hosted/Town/FeatureServer"},
                       {"outputType", output_type},
                       {"servicesPortalInfo", reserved}};
    std::string results;
    return handler.Publish({{"name", "X"}}, {}, &options, results);
  };
  EXPECT_EQ(run(FeatureServiceToDynMSHandler(&messages, work, {}), "WFS"), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "There is no connection to the server.");
  EXPECT_EQ(run(FeatureServiceToSceneHandler(&messages, work, {}), "SceneService"), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "There is no connection to the server.");
  EXPECT_EQ(run(FeatureServiceToTilesHandler(&messages, work, {}), "Tiles"), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "There is no connection to the server.");
  EXPECT_FALSE(work.Exists());
}

}  // namespace
}  // namespace zandrel
