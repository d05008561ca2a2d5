#include "publishing/mapservice/item/layer_metadata.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/table.h"
#include "server/http_calls.h"
#include "support/captured_log.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Wells have no metadata, roads show that of their table, parcels their own; the owners table is not in the
// service's configuration, and its metadata is no XML.
constexpr std::string_view kDocument = R"({"documentVersion": {}, "maps": [{
  "layers": [{"name": "Wells", "id": 0, "path": "sample.gpkg", "dataset": "wells"},
             {"name": "Roads", "id": 1, "path": "sample.gpkg", "dataset": "roads", "useSourceMetadata": true,
              "metadata": "<own>roads</own>"},
             {"name": "Parcels", "id": 2, "path": "sample.gpkg", "dataset": "parcels", "metadata": "<own>parcels</own>"}],
  "tables": [{"name": "Owners", "id": 3, "path": "sample.gpkg", "dataset": "owners", "metadata": "<own>owners"}]}]})";

class LayerMetadata : public testing::Test {
 protected:
  void SetUp() override {
    const FileSystemPath data = WriteSampleData(TestFolder());
    TablePtr roads;
    ASSERT_OK(Table::Open(data / "roads", roads));
    ASSERT_OK(roads->SetMetadata("<source>roads</source>"));
    roads.reset();
    JsonObject extra;
    ASSERT_OK(JsonObject::Parse(R"({"jsonProperties": {"layers": [
        {"id": 0, "name": "Wells", "adminLayerInfo": {"tableName": "wells"}, "hasMetadata": true},
        {"id": 1, "name": "Roads", "adminLayerInfo": {"tableName": "roads"}},
        {"id": 2, "name": "Parcels", "adminLayerInfo": {"tableName": "parcels"}}]}})",
                                extra));
    url_ = server_.CreateFeatureService("Town", extra, data);
  }

  HRESULT Run(int document_version) {
    const FileSystemPath msd = WriteTestFile("town.msd", ReplaceAll(kDocument, "{}", std::to_string(document_version)));
    RETURN_IF_FAILED(map_server_.Load(msd));
    return SetZdsLayerMetadata({.published_through_portal = true,
                                .is_feature_service = true,
                                .output_is_zds = true,
                                .map_server = &map_server_,
                                .msd_path = msd,
                                .admin = &server_.Admin(),
                                .service_name = "Town",
                                .service_type = "FeatureServer"});
  }

  std::vector<JsonValue> Flags() const {
    ServiceConfiguration configuration;
    EXPECT_OK(server_.Admin().GetConfiguration("Town", "FeatureServer", configuration));
    std::vector<JsonValue> flags;
    for (const JsonValue& layer : configuration.Json()["jsonProperties"]["layers"].Elements()) {
      flags.push_back(layer["hasMetadata"]);
    }
    return flags;
  }

  const TestServer server_;
  std::string url_;
  MapServer map_server_;
};

TEST_F(LayerMetadata, GoesIntoTheItemInformationAndTheFlagsOfEachLayer) {
  ASSERT_OK(Run(kMapDocumentVersion));
  EXPECT_EQ(Flags(), (std::vector<JsonValue>{false, true, true}));
  const std::string token = AdministratorToken(server_);
  EXPECT_EQ(CallGet(url_ + "/1/metadata", token).data, "<source>roads</source>");
  EXPECT_EQ(CallGet(url_ + "/2/metadata", token).data, "<own>parcels</own>");
  const std::string info = server_.AdminUrl() + "/services/Town.FeatureServer/iteminfo/metadata/layers/";
  EXPECT_EQ(CallGet(info + "0/metadata.xml", token).status_code, 404);
  EXPECT_EQ(CallGet(info + "3/metadata.xml", token).status_code, 404);
}

TEST_F(LayerMetadata, LeavesTheServiceAloneForAnOlderDocumentOrAnotherKindOfService) {
  EXPECT_EQ(Run(kLayerMetadataDocumentVersion - 1), S_FALSE);
  EXPECT_EQ(Flags(), (std::vector<JsonValue>{true, nullptr, nullptr}));
  EXPECT_EQ(SetZdsLayerMetadata({.published_through_portal = true, .is_feature_service = true}), S_FALSE);
  EXPECT_EQ(SetZdsLayerMetadata({.published_through_portal = true, .is_feature_service = true, .output_is_zds = true}),
            E_FAIL);
}

// The service's map was read from the document as it was; a layer that the document no longer has is passed over.
TEST_F(LayerMetadata, PassesOverALayerThatTheDocumentLacks) {
  const FileSystemPath msd =
      WriteTestFile("town.msd", ReplaceAll(kDocument, "{}", std::to_string(kMapDocumentVersion)));
  ASSERT_OK(map_server_.Load(msd));
  JsonObject document;
  ASSERT_OK(JsonObject::ReadFile(msd, document));
  JsonObject map = document["maps"].Elements()[size_t{0}].Members();
  JsonArray kept;
  for (const JsonValue& layer : map["layers"].Elements()) {
    if (layer["id"].AsInt() != 0) kept.Add(layer);
  }
  map.Set("layers", kept);
  ASSERT_OK(msd.Write(document.ToString()));

  const CapturedLog log;
  ASSERT_OK(SetZdsLayerMetadata({.published_through_portal = true,
                                 .is_feature_service = true,
                                 .output_is_zds = true,
                                 .map_server = &map_server_,
                                 .msd_path = msd,
                                 .admin = &server_.Admin(),
                                 .service_name = "Town",
                                 .service_type = "FeatureServer"}));
  EXPECT_EQ(Flags(), (std::vector<JsonValue>{false, true, true}));
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("failed to get the layerPath for layer 0. Skipping layer.\n"));
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("Succeeded retrieving the metadata. Converting it to a string.\n"));
}

TEST(PrimeHostedCVFS, AsksTheNewServiceOnceAndOnlyOnTheDocumentBackEnd) {
  const TestServer server;
  server.CreateMapService("Town");
  CreatedServiceInput input{.published_through_portal = true,
                            .is_feature_service = true,
                            .admin = &server.Admin(),
                            .service_name = "Town",
                            .service_type = "MapServer"};
  ASSERT_OK(PrimeHostedCVFS(input));
  input.service_name = "Missing";
  EXPECT_TRUE(FAILED(PrimeHostedCVFS(input)));
  input.output_is_zds = true;
  EXPECT_EQ(PrimeHostedCVFS(input), S_OK);
}

}  // namespace
}  // namespace zandrel
