#include "platform/mapping/document/cim_map.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/data_connection.h"
#include "platform/mapping/services/scene_description.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

JsonObject Parse(std::string_view text) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  return json;
}

// A database at a path goes by its path; an enterprise one by its connection string, whose password is kept only
// encrypted.
TEST(DataConnectionJson, GoesBothWaysAndNeverHoldsAPasswordInTheClear) {
  DataConnection file{.path = FileSystemPath("/data/town.gpkg"), .dataset = "wells"};
  JsonObject json;
  ASSERT_OK(DataConnectionToJson(file, json));
  EXPECT_EQ(json["workspaceFactory"].Text(), "Sqlite");
  DataConnection back;
  ASSERT_OK(DataConnectionFromJson(json, back));
  EXPECT_EQ(back, file);

  const DataConnection enterprise{.dataset = "main.wells",
                                  .connection_string = "INSTANCE=gvx:geopackage:localhost;USER=gvx;PASSWORD=s3cret"};
  ASSERT_OK(DataConnectionToJson(enterprise, json));
  EXPECT_EQ(json["workspaceFactory"].Text(), "Gvx");
  EXPECT_THAT(json.ToString(), AllOf(Not(HasSubstr("s3cret")), HasSubstr("ENCRYPTED_PASSWORD=")));
  ASSERT_OK(DataConnectionFromJson(json, back));
  PropertySet properties;
  ASSERT_OK(ParseConnectString(back.connection_string, properties));
  std::string password;
  ASSERT_OK(GetConnectionPassword(properties, password));
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(back.dataset, "main.wells");

  EXPECT_EQ(DataConnectionFromJson(Parse(R"({"dataset": "x", "workspaceFactory": "FileGDB"})"), back), E_INVALIDARG);
  EXPECT_EQ(DataConnectionToJson({.dataset = "x"}, json), E_INVALIDARG);
}

TEST(CimMap, ReadsTheMapDefinitionsLayersGroupsAndTables) {
  const JsonObject cim = Parse(R"({"mapDefinition": {"name": "Town", "spatialReference": {"wkid": 4326},
      "layers": ["g", "w"], "standaloneTables": ["t"]},
    "layerDefinitions": [
      {"type": "CIMFeatureLayer", "name": "Wells", "uRI": "w", "serviceLayerID": 4,
       "featureTable": {"definitionExpression": "a = 1",
         "dataConnection": {"workspaceFactory": "Sqlite", "workspaceConnectionString": "DATABASE=/d/t.gpkg",
                            "dataset": "wells"}}},
      {"type": "CIMGroupLayer", "name": "Group", "uRI": "g", "layers": ["r"]},
      {"type": "CIMFeatureLayer", "name": "Roads", "uRI": "r",
       "featureTable": {"dataConnection": {"workspaceFactory": "Sqlite", "workspaceConnectionString": "DATABASE=/d/t.gpkg",
                            "dataset": "roads"}}}],
    "tableDefinitions": [{"type": "CIMStandaloneTable", "name": "Owners", "uRI": "t", "serviceTableID": 9,
       "dataConnection": {"workspaceFactory": "Sqlite", "workspaceConnectionString": "DATABASE=/d/t.gpkg",
                          "dataset": "owners"}}]})");
  MapDocument document;
  ASSERT_OK(MapDocumentFromCimJson(cim, document));
  const Map& map = document.maps.at(0);
  EXPECT_EQ(map.name, "Town");
  EXPECT_EQ(map.spatial_reference.Wkid(), 4326);
  ASSERT_EQ(map.layers.size(), 2u);
  EXPECT_EQ(map.layers[0].type, LayerType::kGroup);
  ASSERT_EQ(map.layers[0].layers.size(), 1u);
  EXPECT_EQ(map.layers[0].layers[0].data.dataset, "roads");
  EXPECT_EQ(map.layers[1].id, 4);
  EXPECT_EQ(map.layers[1].definition_query, "a = 1");
  EXPECT_EQ(map.layers[1].data.path, FileSystemPath("/d/t.gpkg"));
  ASSERT_EQ(map.tables.size(), 1u);
  EXPECT_EQ(map.tables[0].id, 9);
  EXPECT_EQ(map.tables[0].type, LayerType::kTable);

  // What cannot be drawn, or read, fails rather than giving a document without it.
  const struct {
    const char* json;
    const char* message;
  } refused[] = {
      {R"({"layerDefinitions": [{"type": "CIMRasterLayer", "name": "Photo"}]})", "CIMRasterLayer"},
      {R"({"layerDefinitions": [{"type": "CIMFeatureLayer", "name": "Bare", "featureTable": {}}]})", "no data"},
      {R"({"mapDefinition": {"layers": ["nowhere"]}, "layerDefinitions": []})", "nowhere"},
      {R"({"mapDefinition": {"layers": ["a"]},
           "layerDefinitions": [{"type": "CIMGroupLayer", "name": "Loop", "uRI": "a", "layers": ["a"]}]})",
       "holds itself"},
      {R"({})", "no layer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(MapDocumentFromCimJson(Parse(c.json), document), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.message));
  }
}

TEST(SceneDescription, ListsTheFeatureLayersOfTheFirstMapInOrder) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document));
  JsonObject description;
  ASSERT_OK(DescribeSceneService(document, "City", description));
  EXPECT_EQ(description["serviceName"].Text(), "City");
  std::vector<std::string> layers;
  for (const JsonValue& layer : description["layers"].Elements()) {
    layers.push_back(layer["id"].ToString() + " " + layer["name"].Text() + " " + layer["layerType"].Text());
  }
  EXPECT_THAT(layers, ElementsAre("0 Wells Point", "1 Roads 3DObject", "2 Parcels 3DObject"));
  document.maps.at(0).layers.clear();
  EXPECT_EQ(DescribeSceneService(document, "City", description), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
