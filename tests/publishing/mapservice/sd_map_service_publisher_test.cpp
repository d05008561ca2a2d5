#include "publishing/mapservice/sd_map_service_publisher.h"

#include "portal/client/portal_client.h"
#include "publishing/mapservice/item/cdw_item_resources.h"
#include "support/captured_log.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

JsonObject Json(std::string_view text) {
  JsonObject value;
  EXPECT_OK(JsonObject::Parse(text, value));
  return value;
}

// A publisher of a manifest whose one configuration is `configuration`, as the pipeline leaves it before its hooks.
class MapPublisherTest : public ::testing::Test {
 protected:
  void Load(std::string_view configuration, std::string_view type = "MapServer",
            DataReferenceMode mode = DataReferenceMode::kValue) {
    publisher_ = std::make_unique<SDMapServicePublisher>(&messages_, ServerConnection(), TestFolder());
    manifest_ = std::make_shared<ServiceManifest>();
    manifest_->configurations = {ServiceConfiguration("", Json(configuration))};
    manifest_->resources = {ManifestResource{.name = "Town", .in_package_path = "p310/town.msd"}};
    manifest_->databases = {DatabaseElement{.staged_factory = "kelmDataSourcesGDB.SqliteWorkspaceFactory"}};
    publisher_->manifest_ = manifest_;
    publisher_->manifest_config_ = manifest_->configurations.front();
    publisher_->service_.type = type;
    publisher_->service_.data_reference = mode;
    publisher_->options_ = &options_;
  }
  const ServiceConfiguration& Configuration() const { return *manifest_->FirstConfiguration(); }

  ServerMsgMgr messages_;
  PublishOptions options_;
  std::shared_ptr<ServiceManifest> manifest_;
  std::unique_ptr<SDMapServicePublisher> publisher_;
};

constexpr std::string_view kMapWithFeatures = R"({"serviceName": "Town", "type": "MapServer",
    "capabilities": "Map", "properties": {"maxRecordCount": "500"},
    "extensions": [{"typeName": "FeatureServer", "enabled": true, "capabilities": "Query,Sync",
                    "properties": {}}]})";

TEST_F(MapPublisherTest, TurnsHostedDefinitionsIntoWhatTheServerRuns) {
  options_.publishedThroughPortal = true;

  // A server definition of a map with features, for the relational back end, becomes a feature service.
  Load(kMapWithFeatures);
  {
    const CapturedLog log;
    ASSERT_OK(publisher_->DoPreProcessManifest());
    EXPECT_THAT(log.ScopeLines(), ElementsAre("23838 SDMapServicePublisher::DoPreProcessManifest: "
                                              "SDMapServicePublisher::DoPreProcessManifest starting.",
                                              "23839 SDMapServicePublisher::DoPreProcessManifest: "
                                              "SDMapServicePublisher::DoPreProcessManifest ending successfully."));
  }
  EXPECT_EQ(Configuration().Type(), "FeatureServer");
  EXPECT_EQ(Configuration().WebCapabilities(), "Query,Sync");
  EXPECT_EQ(Configuration().Json()["extensions"], JsonArray());

  // A portal definition of the same cannot go to that back end.
  Load(kMapWithFeatures);
  manifest_->server_type = ServerType::kHostingServer;
  {
    const CapturedLog log;
    EXPECT_EQ(publisher_->DoPreProcessManifest(), E_NOTIMPL);
    // A method that fails has no closing line.
    EXPECT_THAT(log.ScopeLines(), ElementsAre("23838 SDMapServicePublisher::DoPreProcessManifest: "
                                              "SDMapServicePublisher::DoPreProcessManifest starting."));
  }

  // A portal feature service that the map's own feature access must serve becomes a map with that extension.
  Load(R"({"serviceName": "Town", "type": "FeatureServer", "capabilities": "Query,Create",
           "properties": {"maxRecordCount": "200"}})",
       "FeatureServer");
  manifest_->server_type = ServerType::kHostingServer;
  manifest_->properties.Set("hasMultipatches", true);
  ASSERT_OK(publisher_->DoPreProcessManifest());
  EXPECT_EQ(Configuration().Type(), "MapServer");
  EXPECT_EQ(Configuration().Property("maxRecordCount"), "200");
  const std::optional<ServiceExtension> features = Configuration().FindExtension("FeatureServer");
  ASSERT_TRUE(features);
  EXPECT_TRUE(features->enabled);
  EXPECT_EQ(features->capabilities, "Query,Create");
}

TEST_F(MapPublisherTest, ReadsTheFeatureServiceValuesAndRefusesBadOnes) {
  options_.publishedThroughPortal = true;
  options_.dateFieldsTimezoneID = "Europe/Oslo";
  Load(kMapWithFeatures);
  ASSERT_OK(publisher_->DoCacheManifestValues());
  EXPECT_TRUE(publisher_->IsFeatureService());
  EXPECT_TRUE(publisher_->IsSyncEnabled());
  EXPECT_TRUE(publisher_->OutputIsZds());
  ASSERT_TRUE(publisher_->DateFieldsTimeReference());
  EXPECT_TRUE(publisher_->DateFieldsTimeReference()->respects_daylight_saving);  // An empty setting observes it.

  const struct {
    const char* properties;
    DataReferenceMode mode;
    std::string factory;
    HRESULT expected;
  } cases[] = {
      {"{}", DataReferenceMode::kMixed, "kelmDataSourcesGDB.SqliteWorkspaceFactory", E_INVALIDARG},
      {"{}", DataReferenceMode::kValue, "", E_INVALIDARG},
      {"{}", DataReferenceMode::kValue, "No.Such.Factory", E_INVALIDARG},
      {R"({"dateFieldsTimezoneID": "Europe/Oslo", "dateFieldsRespectsDayLightSavingTime": "maybe"})",
       DataReferenceMode::kValue, "kelmDataSourcesGDB.SqliteWorkspaceFactory", E_FAIL},
      {R"({"dateFieldsTimezoneID": "Nowhere/Else", "dateFieldsRespectsDayLightSavingTime": "true"})",
       DataReferenceMode::kValue, "kelmDataSourcesGDB.SqliteWorkspaceFactory", E_FAIL},
      {R"({"serviceInfo": "{\"layers\": [{\"id\": 0, \"createSnapshot\": true}]}"})", DataReferenceMode::kReference, "",
       S_OK},
  };
  options_.dateFieldsTimezoneID.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    const bool warehouse = std::string_view(c.properties).find("serviceInfo") != std::string_view::npos;
    JsonObject configuration = Json(warehouse ? R"({"type": "MapServer"})" : kMapWithFeatures);
    configuration.Set("properties", Json(c.properties));
    Load(configuration.ToString(), "MapServer", c.mode);
    manifest_->databases.front().staged_factory = c.factory;
    EXPECT_EQ(publisher_->DoCacheManifestValues(), c.expected);
  }

  // Warehouse data without snapshots or views publishes; a feature service over it does not.
  Load(R"({"type": "MapServer", "properties": {"serviceInfo": "{\"usesCdwData\": true}"}})", "MapServer",
       DataReferenceMode::kReference);
  EXPECT_OK(publisher_->DoCacheManifestValues());
  Load(R"({"type": "FeatureServer", "properties": {"serviceInfo": "{\"usesCdwData\": true}"}})", "FeatureServer");
  EXPECT_EQ(publisher_->DoCacheManifestValues(), E_FAIL);
}

// Without a zone in the options, the configuration's properties give both zones, and are taken out of it.
TEST_F(MapPublisherTest, ReadsTheTimeZonesOfAHostedFeatureServiceFromItsConfiguration) {
  options_.publishedThroughPortal = true;
  options_.dateFieldsTimezoneID.clear();
  JsonObject configuration = Json(kMapWithFeatures);
  configuration.Set("properties", Json(R"({"dateFieldsTimezoneID": "Europe/Oslo",
      "dateFieldsRespectsDayLightSavingTime": "false", "preferredTimezoneID": "Asia/Tokyo",
      "preferredTimezoneRespectsDayLightSavingTime": "true", "maxRecordCount": "500"})"));
  Load(configuration.ToString());
  ASSERT_OK(publisher_->DoCacheManifestValues());
  ASSERT_TRUE(publisher_->DateFieldsTimeReference());
  EXPECT_EQ(*publisher_->DateFieldsTimeReference(), (TimeReference{"Europe/Oslo", false}));
  EXPECT_EQ(Configuration().Properties().ToString(), R"({"maxRecordCount":"500"})");

  // A zone without its daylight-saving setting is not read, and stays.
  configuration.Set("properties", Json(R"({"dateFieldsTimezoneID": "Europe/Oslo"})"));
  Load(configuration.ToString());
  ASSERT_OK(publisher_->DoCacheManifestValues());
  EXPECT_FALSE(publisher_->DateFieldsTimeReference());
  EXPECT_EQ(Configuration().Property("dateFieldsTimezoneID"), "Europe/Oslo");
}

TEST_F(MapPublisherTest, FixesHostedTileServices) {
  options_.publishedThroughPortal = true;
  Load(R"({"type": "MapServer", "extensions": [{"typeName": "FeatureServer", "enabled": false},
                                               {"typeName": "WMSServer", "enabled": true}]})");
  ASSERT_OK(publisher_->FixHostedMapConfiguration());
  EXPECT_EQ(Configuration().WebCapabilities(), "TilesOnly");
  EXPECT_EQ(Configuration().Json()["maxInstancesPerNode"], 0);
  EXPECT_FALSE(Configuration().FindExtension("WMSServer")->enabled);
  EXPECT_EQ(Configuration().Provider(), "Corvane11");  // Written by the current release.

  options_.wfsFromFeatures = true;
  Load(R"({"type": "MapServer", "provider": "Plexa", "capabilities": "Map",
           "extensions": [{"typeName": "FeatureServer", "enabled": true}, {"typeName": "WFSServer", "enabled": true}]})");
  ASSERT_OK(publisher_->CacheManifestValuesForFeatureService());
  EXPECT_EQ(publisher_->FixHostedMapConfiguration(), E_NOTIMPL);  // Tiles and features, to the relational back end.
}

TEST_F(MapPublisherTest, KeywordsOfAHostedRelationalService) {
  options_.publishedThroughPortal = true;
  Load(kMapWithFeatures, "FeatureServer");
  ASSERT_OK(publisher_->CacheManifestValuesForFeatureService());
  TypeKeywordSet keywords;
  ASSERT_OK(publisher_->DoUpdateItemInfo(keywords));
  EXPECT_EQ(keywords, (TypeKeywordSet{"providerZDS"}));
}

TEST_F(MapPublisherTest, TellsTheStagingVersionByTheDocumentsFolder) {
  const struct {
    const char* path;
    HRESULT result;
    bool staged;
  } cases[] = {
      {"p310/town.msd", S_OK, true},    {"v101/town.msd", S_OK, true},
      {"p310\\a/town.msd", S_OK, true}, {"x/p310\\town.msd", S_OK, false},  // The first "\" decides, even after a "/".
      {"town.msd", E_FAIL, false},
  };
  Load("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    manifest_->resources.front().in_package_path = c.path;
    bool staged = true;
    EXPECT_EQ(publisher_->IsStagedForVersion100OrLater(staged), c.result);
    EXPECT_EQ(staged, c.staged);
  }
}

TEST_F(MapPublisherTest, PointsTheDocumentIntoTheContainersInputFolder) {
  Load("{}");
  publisher_->created_.input_folder = FileSystemPath("/srv/input/Town.MapServer");
  std::string path;
  ASSERT_OK(publisher_->GetTarrowindMapPath(FileSystemPath("/srv/input/Town.MapServer/extracted/p310/town.msd"), path));
  EXPECT_EQ(path, "${tolvarinput}/extracted/p310/town.msd");
  EXPECT_EQ(publisher_->GetTarrowindMapPath(FileSystemPath("/elsewhere/town.msd"), path), E_FAIL);
}

TEST_F(MapPublisherTest, AReplacedWarehouseServiceLeavesItsItemWithoutTheSnapshotResources) {
  const TestServer server;
  const RequestParameters item{{"title", "Sales"}, {"type", "Map Service"}, {"typeKeywords", "Data,usesSnapshot"}};
  const std::string item_id = server.Post(server.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
  server.Enter();
  const JsonObject portal_items{{"portalItems", JsonArray{JsonObject{{"type", "MapServer"}, {"itemID", item_id}}}}};
  const ServiceConfiguration replaced(
      "", JsonObject{{"serviceName", "Sales"},
                     {"type", "MapServer"},
                     {"properties", JsonObject{{"serviceInfo", R"({"usesCdwData": true})"}}},
                     {"portalProperties", portal_items}});
  const CdwSnapshots snapshots{.last_snapshot = 1000, .results = JsonObject{{"layers", JsonArray{0}}}};
  ASSERT_OK(UpdatePortalServiceItemForCdwMapSvcWithSnapshots(replaced, TestFolder(), snapshots));

  Load(R"({"serviceName": "Sales", "type": "MapServer", "properties": {}})");
  publisher_->is_replacement_ = true;
  publisher_->replaced_.configuration = replaced;
  ASSERT_OK(publisher_->DoSaveReplacedServiceInfo());
  PortalClient portal;
  ASSERT_OK(portal.Initialize());
  JsonObject reply;
  EXPECT_TRUE(FAILED(server.Rest().Get(portal.BuildItemUrl(item_id) + "/resources/cdwServiceInfo.json", reply)));
  std::vector<std::string> keywords;
  ASSERT_OK(portal.GetItemTypeKeywords(item_id, keywords));
  EXPECT_EQ(keywords, std::vector<std::string>{"Data"});

  // One that read no warehouse, or whose item is gone, is replaced all the same.
  publisher_->replaced_.configuration =
      ServiceConfiguration("", JsonObject{{"serviceName", "Sales"}, {"type", "MapServer"}});
  EXPECT_OK(publisher_->DoSaveReplacedServiceInfo());
}

}  // namespace
}  // namespace zandrel
