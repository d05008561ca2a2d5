#include "publishing/mapservice/item/publish_results.h"

#include "platform/mapping/document/map_document.h"
#include "publishing/sdmapping/sd_mapping_objects.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Parcels were copied from the staged "town.gdb" into the managed geodatabase as "Town_parcels", their OWNER field
// as owner_name and their area and length fields under the target's names; the notes table was not copied.
class PublishResults : public testing::Test {
 protected:
  void SetUp() override {
    const GeometryDef polygon{GeometryType::kPolygon, SpatialReference::WebMercator()};
    WorkspacePtr source;
    WorkspacePtr managed;
    TablePtr table;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "town.gdb", source));
    ASSERT_OK(source->CreateTable("parcels",
                                  {{"OWNER"},
                                   {.name = "SHAPE", .type = FieldType::kGeometry, .geometry = polygon},
                                   {"SHAPE_Area", FieldType::kDouble},
                                   {"SHAPE_Length", FieldType::kDouble}},
                                  table));
    ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, TestFolder() / "managed.geodatabase", managed));
    ASSERT_OK(managed->CreateTable("Town_parcels",
                                   {{"owner_name"},
                                    {"parcel_no", FieldType::kInteger},
                                    {.name = "shape", .type = FieldType::kGeometry, .geometry = polygon},
                                    {"shape_Area", FieldType::kDouble},
                                    {"shape_Length", FieldType::kDouble}},
                                   table));
    ASSERT_OK(managed->CreateTable("notes", {{"text"}}, table));
    ASSERT_OK(MapDocument::Load(WriteTestFile("town.msd", R"({"maps": [{
      "layers": [{"name": "Parcels", "id": 3, "path": "managed.geodatabase", "dataset": "Town_parcels"}],
      "tables": [{"name": "Notes", "id": 4, "path": "managed.geodatabase", "dataset": "notes"}]}]})"),
                                document_));
    ASSERT_OK(map_server_.Load(TestFolder() / "town.msd"));

    mapping_ = MakeMappingObject<SDMapping>();
    ASSERT_OK(mapping_->Init(&manifest_, TestFolder().Text(), &connection_));
    const ComPtr<SDDatabaseMapping> database = MakeMappingObject<SDDatabaseMapping>();
    const ComPtr<SDDatasetMapping> dataset = MakeMappingObject<SDDatasetMapping>();
    const WorkspaceDatasetName copied{WorkspaceName::Of(*managed), {"Town_parcels", DatasetType::kFeatureClass}};
    const WorkspaceDatasetName extracted{WorkspaceName::Of(*source), {"parcels", DatasetType::kFeatureClass}};
    ASSERT_OK(dataset->putref_OnServerDSN(&copied));
    ASSERT_OK(dataset->putref_ExtractedDataset(&extracted));
    ASSERT_OK(dataset->putref_SVCDataset(&svc_dataset_));
    ASSERT_OK(
        dataset->put_FieldNameMap({{"main.sde.Town_parcels.owner_name", "OWNER"}, {"parcel_no", ""}, {"gone", "OLD"}}));
    ASSERT_OK(database->AddDatasetMapping(dataset.Get()));
    ASSERT_OK(mapping_->AddDatabaseMapping(database.Get()));
  }

  PublishResultsInput Input(bool output_is_zds) {
    return {.published_through_portal = true,
            .is_feature_service = true,
            .output_is_zds = output_is_zds,
            .service_name = "Town",
            .service_type = "MapServer",
            .map_server = &map_server_,
            .mapping = mapping_.Get()};
  }

  MapDocument document_;
  MapServer map_server_;
  ServiceManifest manifest_;
  PropertySet connection_;
  DatasetElement svc_dataset_;
  ComPtr<SDMapping> mapping_;
};

TEST_F(PublishResults, MapsEverySourceFieldOfEachCopiedLayer) {
  JsonObject document;
  ASSERT_OK(ComputePubResultJson(Input(true), document));
  JsonObject expected;
  ASSERT_OK(JsonObject::Parse(R"({"name": "Town", "type": "FeatureServer", "results": {"layers": [
    {"id": 3, "name": "Parcels", "fieldMap": {
      "OWNER": {"name": "owner_name", "type": "kelmFieldTypeString"},
      "OLD": {"name": "gone"},
      "SHAPE_Length": {"name": "shape_Length", "type": "kelmFieldTypeDouble"},
      "SHAPE_Area": {"name": "shape_Area", "type": "kelmFieldTypeDouble"}}},
    {"id": 4, "name": "Notes", "fieldMap": {}}]}})",
                              expected));
  EXPECT_EQ(JsonValue(document), JsonValue(expected)) << document.ToString();

  // Without the relational back end, published names stand as they are.
  ASSERT_OK(ComputePubResultJson(Input(false), document));
  EXPECT_EQ(document["results"]["layers"].Elements()[0]["fieldMap"]["OWNER"]["name"].Text(),
            "main.sde.Town_parcels.owner_name");

  PublishResultsInput no_server = Input(true);
  no_server.map_server = nullptr;
  EXPECT_EQ(ComputePubResultJson(no_server, document), E_FAIL);
}

TEST_F(PublishResults, GoUpAsAnInfoFileOfTheItemOnlyForAServicePublishedThroughThePortal) {
  const TestServer server;
  const RequestParameters item{{"title", "Town"}, {"type", "Feature Service"}};
  const std::string id = server.Post(server.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
  server.Enter();
  PortalClient portal;
  ASSERT_OK(portal.Initialize());

  PublishResultsInput direct = Input(true);
  direct.published_through_portal = false;
  EXPECT_EQ(PushPubResultJsonToPortalItem(direct, portal, portal.BuildUserItemUrl("", id)), S_FALSE);
  JsonObject info;
  EXPECT_TRUE(FAILED(portal.GetItemInfoFile(id, "publishResults.json", info)));

  ASSERT_OK(PushPubResultJsonToPortalItem(Input(true), portal, portal.BuildUserItemUrl("", id)));
  ASSERT_OK(portal.GetItemInfoFile(id, "publishResults.json", info));
  EXPECT_EQ(info["results"]["layers"].Elements()[0]["fieldMap"]["OWNER"]["name"].Text(), "owner_name");
}

}  // namespace
}  // namespace zandrel
