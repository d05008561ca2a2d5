/*
 * Loads map documents into a MapServer and checks what it offers to clients. The first test starts
 * from a document that says little, so extents, ids and fields must be completed from the data;
 * the second turns a loaded server into the JSON of a cached service with DescribeCachedService
 * and passes a part of it on to QueryJSONRoot.
 */
#include "platform/mapping/services/map_server.h"

#include "platform/mapping/services/map_server_json.h"
#include "platform/mapping/services/map_service_helpers.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(MapServer, CompletesTheMapFromItsDataAndListsBrokenLayers) {
  WriteSampleData(TestFolder());
  const FileSystemPath path = WriteTestFile("map.msd", R"({"maps": [{"name": "Water", "layers": [
    {"name": "Lost", "path": "lost.gpkg", "dataset": "lost"},
    {"name": "Group", "layers": [
      {"name": "Wells", "path": "sample.gpkg", "dataset": "wells", "fields": [{"name": "name", "visible": false}]}]}]}]})");
  MapServer server;
  // S_FALSE means started, but with a broken layer. Settings arrive as text, so "50" has to be
  // read as a number.
  ASSERT_EQ(server.Construct({{"filePath", path.Text()}, {"maxRecordCount", "50"}}), S_FALSE);
  EXPECT_EQ(server.Errors().at(0).layer_name, "Lost");
  EXPECT_EQ(server.Settings().max_record_count, 50);

  const MapServerInfo* info = nullptr;
  EXPECT_EQ(server.GetServerInfo("Fire", info), E_INVALIDARG);
  ASSERT_OK(server.GetServerInfo("water", info));
  const Envelope wells{5000, 5000, 35000, 35000, SpatialReference::WebMercator()};
  EXPECT_TRUE(info->map.full_extent == wells);
  // Ids follow the document's order: Lost 0, Group 1, Wells 2. A group takes the extent of the
  // layers within it.
  EXPECT_TRUE(info->FindLayer(1)->extent == wells);
  EXPECT_EQ(info->FindLayer(2)->parent_id, 1);
  EXPECT_EQ(FindField(info->FindLayer(2)->table_fields, "name"), -1);

  // Activate looks for the document again on each call, so it fails once the file is gone.
  EXPECT_OK(server.Activate());
  ASSERT_OK(path.Delete());
  EXPECT_TRUE(FAILED(server.Activate()));
}

TEST(MapServer, DescribesACachedServiceWithoutSayingWhereItsDataIs) {
  MapServer server;
  ASSERT_EQ(server.Load(WriteSampleMap(TestFolder())), S_OK);
  const JsonObject tile_info{
      {"lods", JsonArray{JsonObject{{"level", 0}, {"scale", 8000}}, JsonObject{{"level", 1}, {"scale", 4000}}}}};
  const JsonObject json = DescribeCachedService(server, "Map", tile_info, {{"packetSize", 128}});
  EXPECT_THAT(json.ToString(), testing::Not(testing::HasSubstr("sample.gpkg")));
  EXPECT_EQ(json["contents"]["fullExtent"]["xmax"].AsDouble(), kSampleSide);
  // The sample is 40,000 metres wide, and at 111,319.49 metres to a degree that is 0.359326.
  EXPECT_NEAR(*json["resourceInfo"]["geoFullExtent"]["xmax"].AsDouble(), 0.359326, 1e-6);
  EXPECT_EQ(json["resourceInfo"]["cacheInfo"]["storageInfo"]["packetSize"].AsInt(), 128);

  const JsonArray resources = json["resources"].Elements();
  EXPECT_EQ(resources[0]["resources"].Elements()[1]["contents"]["geometryType"].Text(), "kelmGeometryPolyline");
  EXPECT_EQ(resources[1]["resources"].Elements()[0]["name"].Text(), "3");
  const JsonValue town = resources[2]["contents"]["layers"].Elements()[2]["legend"].Elements()[1];
  EXPECT_EQ(town["label"].Text(), "Town");
  EXPECT_THAT(town["imageData"].Text(), testing::StartsWith("iVBORw0KGg"));  // The signature of a PNG file.

  JsonObject root{{"name", "Kept"}};
  ASSERT_OK(MapServiceHelpers::QueryJSONRoot("Other", json["contents"].Members(), {}, {}, 1, 1, root));
  EXPECT_EQ(root["name"].Text(), "Kept");
  // The 4000 of level 1 in the tile info, not the 8000 of level 0.
  EXPECT_EQ(root["minScale"].AsInt(), 4000);
}

}  // namespace
}  // namespace zandrel
