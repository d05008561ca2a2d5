#include "staging/stage/document_data.h"

#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace_factory.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

ServiceManifest OneResource() {
  ServiceManifest manifest;
  manifest.resources.push_back({.name = "Town"});
  return manifest;
}

TEST(DocumentData, RecordsEachWorkspaceOnceWithItsDatasetsByReference) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document));
  const FileSystemPath gpkg = TestFolder() / "data/sample.gpkg";
  Map& map = document.maps[0];
  // The same table again, in a group of a group, in another spelling of its name.
  map.layers.push_back({.name = "Outer",
                        .type = LayerType::kGroup,
                        .layers = {{.name = "Inner",
                                    .type = LayerType::kGroup,
                                    .layers = {{.name = "Wells again", .data = {.path = gpkg, .dataset = "WELLS"}}}}}});
  const FileSystemPath raster = WriteSampleRaster(TestFolder() / "data");
  map.layers.push_back({.name = "Photo", .type = LayerType::kRaster, .data = {.path = raster}});
  map.layers.push_back({.name = "Photo again", .type = LayerType::kRaster, .data = {.path = raster}});

  ServiceManifest manifest = OneResource();
  ASSERT_OK(RecordDocumentDataByReference(document, manifest));

  ASSERT_EQ(manifest.databases.size(), 1u);
  const DatabaseElement& database = manifest.databases[0];
  EXPECT_TRUE(database.by_reference);
  EXPECT_EQ(database.name, "sample.gpkg");
  EXPECT_EQ(database.catalog_path, gpkg.Text());
  EXPECT_EQ(database.source_connection_string, "DATABASE=" + gpkg.Text());
  EXPECT_EQ(database.target_connection_string, database.source_connection_string);
  EXPECT_EQ(database.source_factory, "kelmDataSourcesGDB.GeoPackageWorkspaceFactory.1");
  EXPECT_EQ(database.target_factory, database.source_factory);
  EXPECT_TRUE(database.relative_path.empty());
  EXPECT_TRUE(database.staged_factory.empty());

  std::vector<std::string> names;
  for (const DatasetElement& dataset : database.datasets) names.push_back(dataset.name);
  EXPECT_THAT(names, ElementsAre("wells", "roads", "parcels", "owners"));
  EXPECT_EQ(database.datasets[0].catalog_path, gpkg.Text() + "/wells");
  EXPECT_EQ(database.datasets[0].type, 5);
  EXPECT_EQ(database.datasets[3].type, 10);

  std::vector<std::string> ids;
  for (const DatasetElement& dataset : database.datasets) ids.push_back(dataset.id);
  EXPECT_EQ(manifest.FirstResource()->dataset_ids, ids);

  ASSERT_EQ(manifest.files.size(), 1u);
  EXPECT_EQ(manifest.files[0].name, "sample.tif");
  EXPECT_EQ(manifest.files[0].catalog_path, raster.Text());
  EXPECT_TRUE(manifest.files[0].not_staged);
}

TEST(DocumentData, RecordsNothingWhenAWorkspaceCannotBeOpened) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document));
  document.maps[0].layers.push_back({.name = "Gone", .data = {.path = TestFolder() / "gone.gpkg", .dataset = "x"}});
  ServiceManifest manifest = OneResource();
  EXPECT_EQ(RecordDocumentDataByReference(document, manifest), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("gone.gpkg"));
  EXPECT_TRUE(manifest.databases.empty());
  EXPECT_TRUE(manifest.FirstResource()->dataset_ids.empty());
}

TEST(DocumentData, RecordsAnEnterpriseDatabaseWithItsPasswordEncrypted) {
  MapDocument document;
  ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document));
  // As a user writes it by hand.
  std::string plain;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "data/sample.gpkg"), plain));
  plain += ";PASSWORD=s3cret";
  document.maps[0].layers.resize(1);
  document.maps[0].tables.clear();
  document.maps[0].layers[0].data = {.dataset = "wells", .connection_string = plain};

  ServiceManifest manifest = OneResource();
  ASSERT_OK(RecordDocumentDataByReference(document, manifest));
  ASSERT_EQ(manifest.databases.size(), 1u);
  const DatabaseElement& database = manifest.databases[0];
  for (const std::string& text : {database.catalog_path, database.source_connection_string,
                                  database.target_connection_string, database.datasets.at(0).catalog_path}) {
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
  }
  PropertySet recorded;
  std::string password;
  ASSERT_OK(ParseConnectString(database.source_connection_string, recorded));
  ASSERT_OK(GetConnectionPassword(recorded, password));
  EXPECT_EQ(password, "s3cret");
}

TEST(DocumentData, NeedsADocumentResource) {
  ServiceManifest manifest;
  EXPECT_EQ(RecordDocumentDataByReference(MapDocument{{Map{}}}, manifest), E_FAIL);
}

class Consolidating : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MapDocument::Load(WriteSampleMap(TestFolder() / "data"), document_));
    document_.maps[0].layers.push_back(
        {.name = "Photo", .type = LayerType::kRaster, .data = {.path = WriteSampleRaster(TestFolder() / "data")}});
    ASSERT_OK(stage_.CreateDirectories());
  }
  void TearDown() override { DataStoreHelper::Get().Reset(); }

  HRESULT Consolidate() { return ConsolidateDocumentData(document_, {stage_, "p310"}, manifest_); }

  MapDocument document_;
  ServiceManifest manifest_ = OneResource();
  const FileSystemPath stage_ = TestFolder() / "stage";
};

TEST_F(Consolidating, CopiesTheDataIntoTheInPackageFolderAndPointsTheLayersAtTheCopy) {
  DataStoreHelper::Get().SetMode(DataCopyMode::kAll);
  ASSERT_OK(Consolidate());

  const FileSystemPath copy = stage_ / "p310/sample.gdb";
  ASSERT_EQ(manifest_.databases.size(), 1u);
  const DatabaseElement& database = manifest_.databases[0];
  EXPECT_FALSE(database.by_reference);
  EXPECT_EQ(database.catalog_path, (TestFolder() / "data/sample.gpkg").Text());
  EXPECT_EQ(database.relative_path, "p310/sample.gdb");
  EXPECT_EQ(database.staged_factory, "kelmDataSourcesGDB.FileGDBWorkspaceFactory.1");
  EXPECT_EQ(database.target_connection_string, "DATABASE=" + copy.Text());
  ASSERT_EQ(database.datasets.size(), 4u);
  EXPECT_EQ(database.datasets[0].relative_path, "p310/sample.gdb/" + database.datasets[0].in_package_name);
  EXPECT_EQ(manifest_.FirstResource()->dataset_ids.size(), 4u);

  // Every layer and the table read the copy, which holds the source's rows.
  const Map& map = document_.maps[0];
  for (const Layer* layer : {&map.layers[0], &map.layers[1], &map.layers[2], &map.tables[0]}) {
    SCOPED_TRACE(layer->name);
    EXPECT_EQ(layer->data.path, copy);
    EXPECT_TRUE(layer->data.connection_string.empty());
    DataSources sources;
    TablePtr table;
    ASSERT_OK(sources.OpenTable(layer->data, table));
    int64_t count = 0;
    ASSERT_OK(table->Count({}, count));
    EXPECT_GT(count, 0);
  }
  EXPECT_EQ(map.layers[3].data.path, stage_ / "p310/sample.tif");
  EXPECT_TRUE(map.layers[3].data.path.IsFile());
  ASSERT_EQ(manifest_.files.size(), 1u);
  EXPECT_FALSE(manifest_.files[0].not_staged);
  EXPECT_EQ(manifest_.files[0].relative_path, "p310/sample.tif");
}

// A mobile geodatabase that a service handed out stays one, and keeps its replica, named after the copies.
TEST_F(Consolidating, KeepsAMobileGeodatabaseWithItsSyncReplica) {
  const FileSystemPath file = TestFolder() / "data/field.geodatabase";
  {
    WorkspacePtr mobile;
    TablePtr wells;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, mobile));
    ASSERT_OK(mobile->CreateTable("Wells", {{"name", FieldType::kString}}, wells));
    ASSERT_OK(WriteSyncReplica(
        *mobile,
        {.id = "0A1B2C3D-0000-0000-0000-000000000001", .name = "field", .layers = {{.id = 0, .dataset = "wells"}}}));
  }
  document_.maps[0].layers = {{.name = "Wells", .data = {.path = file, .dataset = "Wells"}}};
  document_.maps[0].tables.clear();
  DataStoreHelper::Get().SetMode(DataCopyMode::kAll);
  ASSERT_OK(Consolidate());

  const FileSystemPath copy = stage_ / "p310/field.geodatabase";
  ASSERT_EQ(manifest_.databases.size(), 1u);
  EXPECT_EQ(manifest_.databases[0].relative_path, "p310/field.geodatabase");
  EXPECT_EQ(manifest_.databases[0].staged_factory, WorkspaceFactoryProgID(WorkspaceKind::kMobileGeodatabase));
  EXPECT_EQ(document_.maps[0].layers[0].data.path, copy);
  WorkspacePtr staged;
  Replica replica;
  ASSERT_OK(Workspace::Open(copy, staged));
  ASSERT_EQ(ReadSyncReplica(*staged, replica), S_OK);
  EXPECT_EQ(replica.id, "0A1B2C3D-0000-0000-0000-000000000001");
  ASSERT_EQ(replica.layers.size(), 1u);
  EXPECT_EQ(replica.layers[0].dataset, "Wells");
}

TEST_F(Consolidating, CopiesEachSourceOfALayerOverSeveral) {
  const FileSystemPath data = TestFolder() / "data";
  document_.maps[0].layers = {
      {.name = "Ratio",
       .type = LayerType::kRaster,
       .sources = {{.path = data / "sample.tif"}, {.path = data / "sample.tif"}},
       .raster_function = "BandArithmetic"},
      {.name = "Joined",
       .sources = {{.path = data / "sample.gpkg", .dataset = "wells"},
                   {.path = data / "sample.gpkg", .dataset = "roads"}}},
  };
  document_.maps[0].tables.clear();
  DataStoreHelper::Get().SetMode(DataCopyMode::kAll);
  ASSERT_OK(Consolidate());

  const Layer& ratio = document_.maps[0].layers[0];
  EXPECT_EQ(ratio.sources[0].path, stage_ / "p310/sample.tif");
  EXPECT_EQ(ratio.sources[1].path, stage_ / "p310/sample.tif");
  ASSERT_EQ(manifest_.files.size(), 1u);
  const Layer& joined = document_.maps[0].layers[1];
  for (const DataConnection& source : joined.sources) EXPECT_EQ(source.path, stage_ / "p310/sample.gdb");
  ASSERT_EQ(manifest_.databases.size(), 1u);
  EXPECT_EQ(manifest_.databases[0].datasets.size(), 2u);
}

// A file that is its own workspace names its table after its base name.
TEST_F(Consolidating, CopiesAGeoJsonFile) {
  const FileSystemPath file =
      WriteTestFile("data/wells.geojson",
                    R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"name": "a"},
          "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
  document_.maps[0].layers = {{.name = "Wells", .data = {.path = file}}};
  document_.maps[0].tables.clear();
  DataStoreHelper::Get().SetMode(DataCopyMode::kAll);
  ASSERT_OK(Consolidate());
  const DataConnection& copy = document_.maps[0].layers[0].data;
  EXPECT_EQ(copy.path, stage_ / "p310/wells.gdb");
  DataSources sources;
  TablePtr table;
  ASSERT_OK(sources.OpenTable(copy, table));
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  EXPECT_EQ(count, 1);
}

TEST_F(Consolidating, LeavesInPlaceWhatARegisteredStoreHolds) {
  DataStoreHelper::Get().SetMode(DataCopyMode::kUnregistered);
  DataStoreHelper::Get().SetDataStores({}, {{.path = "/server/data", .client_path = (TestFolder() / "data").Text()}});
  ASSERT_OK(Consolidate());
  ASSERT_EQ(manifest_.databases.size(), 1u);
  EXPECT_TRUE(manifest_.databases[0].by_reference);
  EXPECT_EQ(manifest_.databases[0].catalog_path, (TestFolder() / "data/sample.gpkg").Text());
  EXPECT_TRUE(manifest_.files[0].not_staged);
  EXPECT_EQ(document_.maps[0].layers[0].data.path, TestFolder() / "data/sample.gpkg");
  EXPECT_FALSE((stage_ / "p310").Exists());
}

}  // namespace
}  // namespace zandrel::staging
