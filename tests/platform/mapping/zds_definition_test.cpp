/*
 * Checks the JSON definition of a feature service, which a generator builds from an in-process map
 * server, a service manifest and a feature server. The fixture adds a table to a sample
 * geodatabase, saves a map document that refers to it and fills the manifest; its tests then open
 * both servers on the saved file and generate the definition. The remaining tests stand apart from
 * the fixture: one covers the choice of a default display field, the other the parsing of a map
 * service's snapshot and view settings.
 */
#include "platform/mapping/services/zds_definition.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/sample_geodatabase.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/cdw_map_service_info.h"
#include "platform/mapping/services/display_field.h"
#include "platform/mapping/services/in_process_servers.h"
#include "support/parsed_json.h"

namespace zandrel {
namespace {

// The wells, as a layer that hides "depth" and brings its own template, and the visits, as a standalone table.
class ZdsDefinitionTest : public SampleGeodatabase {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below use the workspace it provides.
    SampleGeodatabase::SetUp();
    TablePtr visits;
    // The integer field stands before the text field, so a display field of "note" shows that the
    // first field is not simply taken.
    ASSERT_OK(workspace_->CreateTable(
        "Visits", {{"visits", FieldType::kInteger}, {"note", FieldType::kString, 20, "Remark"}}, visits));
    // This default is what the table's generated template later holds as its prototype value.
    ASSERT_OK(visits->SetDefaultValue("visits", int64_t{1}));

    std::string connection;
    ASSERT_OK(BuildConnectString(EnterpriseConnection(File()), connection));
    const JsonObject own =
        ParsedJson(R"({"templates": [{"name": "Dry well", "prototype": {"attributes": {"depth": 0}}}]})");
    // The display field is one that the layer hides. The definition still names it as displayField
    // and lists it among the fields, marked as not visible.
    Layer wells{.id = 3,
                .name = "Wells",
                .data = {.dataset = "Wells", .connection_string = connection},
                .fields = {{"name", "Label"}, {"depth", "", false}},
                .display_field = "depth",
                .service_definition = own};
    Layer visits_table{.id = 4,
                       .name = "Visits",
                       .type = LayerType::kTable,
                       .data = {.dataset = "Visits", .connection_string = connection}};
    // The wells lie inside a group, so the generator has to go down into groups to find them.
    Layer group{.id = 1, .name = "Group", .type = LayerType::kGroup, .layers = {wells}};
    ASSERT_OK(MapDocument{{Map{.layers = {group}, .tables = {visits_table}}}}.Save(TestFolder() / "wells.msd"));

    // The capabilities expected in the definition are those of the FeatureServer extension, while
    // the name "Town" comes from the service around it.
    ServiceConfiguration configuration("", ParsedJson(R"({"serviceName": "Town", "type": "MapServer",
        "extensions": [{"typeName": "FeatureServer", "enabled": true, "capabilities": "Query,Create,Sync"}]})"));
    manifest_.configurations = {configuration};
  }

  ServiceManifest manifest_;
};

TEST_F(ZdsDefinitionTest, DescribesTheFeatureLayersAndTablesOfTheDefaultMap) {
  InProcessServers servers;
  ASSERT_OK(OpenInProcessServers(TestFolder() / "wells.msd", {}, servers));
  JsonObject definition;
  ASSERT_OK(
      ZdsDefinitionGenerator(*servers.map_server, manifest_, *servers.feature_server).CreateZDSAsJSON(definition));

  EXPECT_EQ(definition["capabilities"], "Query,Create,Sync");
  EXPECT_EQ(definition["syncEnabled"], true);
  EXPECT_EQ(definition["adminServiceInfo"]["name"], "Town");
  EXPECT_THAT(definition["adminServiceInfo"]["database"]["connectionAttributes"]["connectionString"].Text(),
              ::testing::HasSubstr("data.gpkg"));
  EXPECT_EQ(definition["xssPreventionInfo"]["xssPreventionRule"], "input");

  ASSERT_EQ(definition["layers"].Elements().Size(), 1u);  // The group is no feature layer.
  const JsonValue& wells = definition["layers"].Elements()[0];
  EXPECT_EQ(wells["id"], 3);
  EXPECT_EQ(wells["adminLayerInfo"]["tableName"].Text(), "data.gvx.Wells");
  EXPECT_EQ(wells["adminLayerInfo"]["geometryField"]["name"], "Shape");
  EXPECT_EQ(wells["geometryType"], GeometryTypeToString(GeometryType::kPoint));
  EXPECT_EQ(wells["displayField"], "depth");
  EXPECT_EQ(wells["templates"].Elements()[0]["name"], "Dry well");
  // Each field adds its name, its alias and a sign, + for visible and - for hidden, so one
  // comparison covers order, aliases and visibility.
  std::string shown;
  for (const JsonValue& field : wells["fields"].Elements()) {
    shown += field["name"].Text() + ":" + field["alias"].Text() + (field["visible"] == true ? "+ " : "- ");
  }
  // OBJECTID has no description in the layer and is shown under its own name; depth has an empty
  // alias and falls back to its name too. Shape is missing here, as it is given as the
  // geometryField above.
  EXPECT_EQ(shown, "OBJECTID:OBJECTID+ name:Label+ depth:depth- ");

  ASSERT_EQ(definition["tables"].Elements().Size(), 1u);
  const JsonValue& visits = definition["tables"].Elements()[0];
  EXPECT_EQ(visits["type"], "Table");
  EXPECT_EQ(visits["displayField"], "note");
  // The table brings no template, so one is made with the table's name and the default of
  // "visits"; "note" has no default and is left out. The expected array is wrapped in an object,
  // under "t", and taken out again because ParsedJson gives an object.
  EXPECT_EQ(visits["templates"], ParsedJson(R"({"t": [{"name": "Visits", "description": "",
                                                  "prototype": {"attributes": {"visits": 1}}}]})")["t"]);
}

TEST_F(ZdsDefinitionTest, FailsWhenALayersTableIsMissing) {
  TablePtr visits;
  ASSERT_OK(workspace_->OpenTable("Visits", visits));
  // The saved document still refers to the table, which is now gone.
  ASSERT_OK(visits->Delete());
  InProcessServers servers;
  // S_FALSE is a success code: both servers exist even though the table behind one entry does not.
  // A caller that tests only for failure would carry on, and the definition is where the missing
  // table becomes an error.
  ASSERT_EQ(OpenInProcessServers(TestFolder() / "wells.msd", {}, servers), S_FALSE);
  ASSERT_TRUE(servers.map_server && servers.feature_server);
  JsonObject definition;
  EXPECT_EQ(ZdsDefinitionGenerator(*servers.map_server, manifest_, *servers.feature_server).CreateZDSAsJSON(definition),
            E_FAIL);
}

TEST(DefaultDisplayField, IsTheFirstTextField) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "d.gpkg", workspace));
  TablePtr with_text;
  TablePtr without_text;
  ASSERT_OK(workspace->CreateTable("A", {{"n", FieldType::kInteger}, {"label", FieldType::kString}, {"b"}}, with_text));
  ASSERT_OK(workspace->CreateTable("B", {{"n", FieldType::kInteger}}, without_text));
  EXPECT_EQ(MapX::GetDefaultDisplayField(*with_text), "label");
  // Without a text field the result is empty; the integer field is no substitute.
  EXPECT_EQ(MapX::GetDefaultDisplayField(*without_text), "");
}

TEST(CdwMapServiceInfo, ReadsTheLayersThatAskForSnapshotsOrViews) {
  CdwMapServiceInfo info;
  ASSERT_OK(info.FromJsonString(R"({"usesCdwData": true, "layers": [{"id": 0, "createSnapshot": true},
      {"id": 2, "createMaterializedView": true, "createSnapshot": true}, {"id": 3}]})"));
  EXPECT_TRUE(info.GetUsesCdwData());
  // Ids come in the order of the layers. Layer 2 asks for both and is in both lists, layer 3 asks
  // for neither and is in none.
  EXPECT_EQ(info.GetLayersToCreateSnapshotsFor(), (std::vector{0, 2}));
  EXPECT_EQ(info.GetLayersToCreateMVsFor(), (std::vector{2}));
  // In turn: an array where an object is needed, text where a boolean is needed, and a layer
  // without an id.
  for (const char* bad : {"[]", "{\"usesCdwData\": \"yes\"}", "{\"layers\": [{\"createSnapshot\": true}]}"}) {
    EXPECT_EQ(info.FromJsonString(bad), E_INVALIDARG) << bad;
  }
  EXPECT_TRUE(info.GetUsesCdwData());  // A refused text changes nothing.
}

}  // namespace
}  // namespace zandrel
