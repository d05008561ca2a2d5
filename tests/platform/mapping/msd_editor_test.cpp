#include "platform/mapping/document/msd_editor.h"

#include "platform/geodatabase/connection_string.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The sample map, with its roads in a group inside a group.
FileSystemPath WriteNestedSample() {
  const FileSystemPath msd = WriteSampleMap(TestFolder() / "data");
  MapDocument document;
  EXPECT_OK(MapDocument::Load(msd, document));
  std::vector<Layer>& layers = document.maps[0].layers;
  Layer inner{.id = 10, .name = "Inner", .type = LayerType::kGroup, .layers = {layers[1]}};
  Layer outer{.id = 11, .name = "Outer", .type = LayerType::kGroup, .layers = {inner}};
  layers[1] = outer;
  EXPECT_OK(document.Save(msd));
  return msd;
}

TEST(MsdEditor, ReachesLayersAtAnyDepthAndNamesTheirSources) {
  MsdEditor editor;
  ASSERT_OK(editor.Open(WriteNestedSample()));
  std::vector<std::string> ids;
  ASSERT_OK(editor.LayerIds("layers", ids));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_FALSE(editor.IsDataLayer(ids[1]));
  std::vector<std::string> inner;
  ASSERT_OK(editor.SublayerIds(ids[1], inner));
  ASSERT_EQ(inner.size(), 1u);
  std::vector<std::string> roads;
  ASSERT_OK(editor.SublayerIds(inner[0], roads));
  ASSERT_EQ(roads.size(), 1u);
  EXPECT_TRUE(editor.IsDataLayer(roads[0]));

  std::string name, type, connection, dataset;
  ASSERT_OK(editor.DisplayName(roads[0], name));
  ASSERT_OK(editor.FactoryType(roads[0], type));
  ASSERT_OK(editor.ConnectionString(roads[0], connection));
  ASSERT_OK(editor.DatasetName(roads[0], dataset));
  EXPECT_EQ(name, "Roads");
  EXPECT_EQ(type, "SQLite");
  EXPECT_EQ(connection, "DB_CONNECTION_PROPERTIES=" + (TestFolder() / "data/sample.gpkg").Text());
  EXPECT_EQ(dataset, "roads");
  ASSERT_OK(editor.TableIds("Layers", ids));
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(editor.LayerIds("Nowhere", ids), E_INVALIDARG);
}

TEST(MsdEditor, ChangesASourceOnlyWhereValidationFindsItsData) {
  const FileSystemPath msd = WriteNestedSample();
  WriteSampleData(TestFolder() / "moved");
  MsdEditor editor;
  ASSERT_OK(editor.Open(msd));
  std::vector<std::string> ids;
  ASSERT_OK(editor.LayerIds("Layers", ids));
  EXPECT_EQ(editor.UpdateDataPath(ids[0], TestFolder() / "missing/sample.gpkg", /*validate=*/true), E_FAIL);
  std::string connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "missing.gpkg"), connection));
  EXPECT_EQ(editor.UpdateConnection(ids[0], connection, "GVX", "", /*validate=*/true), E_FAIL);
  ASSERT_OK(editor.UpdateDataPath(ids[0], TestFolder() / "moved/sample.gpkg", /*validate=*/true));
  ASSERT_OK(editor.UpdateConnection(ids[2], "Provider=SQLOLEDB;Data Source=db", "OLE Database", "", true));
  ASSERT_OK(editor.Save());

  MapDocument saved;
  ASSERT_OK(MapDocument::Load(msd, saved));
  EXPECT_EQ(saved.maps[0].layers[0].data.path, TestFolder() / "moved/sample.gpkg");
  EXPECT_EQ(saved.maps[0].layers[2].data.connection_string, "Provider=SQLOLEDB;Data Source=db");
  EXPECT_EQ(saved.maps[0].layers[2].data.dataset, "parcels");
  std::string type;
  ASSERT_OK(editor.FactoryType(ids[2], type));
  EXPECT_EQ(type, "OLE Database");
}

}  // namespace
}  // namespace zandrel
