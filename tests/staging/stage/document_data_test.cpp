#include "staging/stage/document_data.h"

#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

TEST(DocumentData, NeedsADocumentResource) {
  ServiceManifest manifest;
  EXPECT_EQ(RecordDocumentDataByReference(MapDocument{{Map{}}}, manifest), E_FAIL);
}

}  // namespace
}  // namespace zandrel::staging
