/*
 * Edits saved map documents through MsdEditor and then loads the files to see what was stored. The
 * editor is opened on a document, hands out text ids for layers, and takes those ids in its other
 * calls; changes stay in the editor until Save writes them. The tests walk nested groups, re-point
 * the data of layers with one source or several, and edit display field, time and metadata.
 */
#include "platform/mapping/document/msd_editor.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The sample map, with its roads in a group inside a group.
FileSystemPath WriteNestedSample() {
  const FileSystemPath msd = WriteSampleMap(TestFolder() / "data");
  MapDocument document;
  // EXPECT_OK and not ASSERT_OK, because a fatal assertion returns from the function without a
  // value and this one has to return a path.
  EXPECT_OK(MapDocument::Load(msd, document));
  std::vector<Layer>& layers = document.maps[0].layers;
  // The roads are copied into the inner group, and that into the outer one, before the outer group
  // takes their place; the other way round they would be lost.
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
  // Both "layers" here and "Layers" below find the map, so case does not count. The list holds the
  // top level alone, which is wells, outer group and parcels, and SublayerIds goes down one level
  // for each call.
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
  // The one table replaces the three ids from before: the list is set, not added to.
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
  // With validation on, data that cannot be found gives E_FAIL, for a path as for a connection to
  // a missing database.
  EXPECT_EQ(editor.UpdateDataPath(ids[0], TestFolder() / "missing/sample.gpkg", /*validate=*/true), E_FAIL);
  std::string connection;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "missing.gpkg"), connection));
  EXPECT_EQ(editor.UpdateConnection(ids[0], connection, "GVX", "", /*validate=*/true), E_FAIL);
  ASSERT_OK(editor.UpdateDataPath(ids[0], TestFolder() / "moved/sample.gpkg", /*validate=*/true));
  // The empty fourth argument leaves the dataset as it is, so the saved layer still names
  // "parcels".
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

// A raster function over two rasters, and a layer over two workspaces, each source re-pointed on its own.
TEST(MsdEditor, RepointsEachSourceOfALayerOverSeveral) {
  const FileSystemPath msd = WriteSampleMap(TestFolder() / "data");
  const FileSystemPath tif = WriteSampleRaster(TestFolder() / "data");
  WriteSampleRaster(TestFolder() / "moved");
  WriteSampleData(TestFolder() / "moved");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(msd, document));
  std::string enterprise;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(TestFolder() / "data/sample.gpkg"), enterprise));
  // Several sources go into sources, where a layer with one has it in data. The editor knows the
  // two new layers as "0:20" and "0:21", made of the index of the map and the id of the layer.
  document.maps[0].layers.push_back({.id = 20,
                                     .name = "Ratio",
                                     .type = LayerType::kRaster,
                                     .sources = {{.path = tif}, {.path = tif}},
                                     .raster_function = "BandArithmetic"});
  document.maps[0].layers.push_back({.id = 21,
                                     .name = "Joined",
                                     .sources = {{.path = TestFolder() / "data/sample.gpkg", .dataset = "roads"},
                                                 {.dataset = "owners", .connection_string = enterprise}}});
  ASSERT_OK(document.Save(msd));

  MsdEditor editor;
  ASSERT_OK(editor.Open(msd));
  EXPECT_TRUE(editor.IsFunctionRasterLayer("0:20"));
  // It is the raster function, not the number of sources, that makes such a layer: this one has
  // two sources as well.
  EXPECT_FALSE(editor.IsFunctionRasterLayer("0:21"));
  EXPECT_TRUE(editor.IsDataLayer("0:21"));
  std::vector<std::string> connections, types;
  ASSERT_OK(editor.ConnectionStrings("0:21", connections));
  ASSERT_OK(editor.FactoryTypes("0:21", types));
  EXPECT_THAT(connections, ::testing::ElementsAre(
                               "DB_CONNECTION_PROPERTIES=" + (TestFolder() / "data/sample.gpkg").Text(), enterprise));
  EXPECT_THAT(types, ::testing::ElementsAre("SQLite", "GVX"));
  // A layer with a single source answers the plural call too, with a list of one.
  ASSERT_OK(editor.ConnectionStrings("0:0", connections));
  EXPECT_EQ(connections.size(), 1u);

  // One source that is not found changes none.
  const std::string moved = (TestFolder() / "moved/sample.tif").Text();
  EXPECT_EQ(editor.UpdateFunctionRasterConnections("0:20", {moved, (TestFolder() / "gone.tif").Text()}, true), E_FAIL);
  // The list must have one entry for each source; one for two is refused even without validation.
  EXPECT_EQ(editor.UpdateFunctionRasterConnections("0:20", {moved}, false), E_INVALIDARG);
  ASSERT_OK(editor.UpdateFunctionRasterConnections("0:20", {moved, tif.Text()}, true));
  // A connection that only names a database file is stored as a plain path, as the saved layer
  // shows. The empty dataset names keep "roads" in place, and types still holds what FactoryTypes
  // gave above.
  ASSERT_OK(editor.UpdateMultipleConnections(
      "0:21", {"DATABASE=" + (TestFolder() / "moved/sample.gpkg").Text(), enterprise}, {"", ""}, types, true));
  ASSERT_OK(editor.Save());

  MapDocument saved;
  ASSERT_OK(MapDocument::Load(msd, saved));
  const Layer* ratio = saved.maps[0].FindLayer(20);
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->raster_function, "BandArithmetic");
  ASSERT_EQ(ratio->sources.size(), 2u);
  EXPECT_EQ(ratio->sources[0].path, TestFolder() / "moved/sample.tif");
  EXPECT_EQ(ratio->sources[1].path, tif);
  const Layer* joined = saved.maps[0].FindLayer(21);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->sources[0].path, TestFolder() / "moved/sample.gpkg");
  EXPECT_EQ(joined->sources[0].dataset, "roads");
  EXPECT_EQ(joined->sources[1].connection_string, enterprise);
}

TEST(MsdEditor, EditsDisplayFieldsTimeAndMetadataUntilSaved) {
  const FileSystemPath msd = WriteSampleMap(TestFolder() / "data");
  TablePtr wells;
  ASSERT_OK(Table::Open(TestFolder() / "data/sample.gpkg/wells", wells));
  ASSERT_OK(wells->SetMetadata("<metadata><idAbs>Wells of the sample</idAbs></metadata>"));
  // Lets go of the table before the editor opens the same data.
  wells.reset();

  MsdEditor editor;
  ASSERT_OK(editor.Open(msd));
  const std::string wells_id = MsdEditor::MakeLayerId(0, 0);
  const std::string owners_id = MsdEditor::MakeLayerId(0, 3);
  std::string text;
  ASSERT_OK(editor.SourceMetadata(wells_id, text));
  EXPECT_EQ(text, "<metadata><idAbs>Wells of the sample</idAbs></metadata>");
  // The variable still holds the wells' metadata here, so the empty result shows that a source
  // without any clears it and is no failure.
  ASSERT_OK(editor.SourceMetadata(owners_id, text));
  EXPECT_EQ(text, "");
  ASSERT_OK(editor.SetLayerMetadata(wells_id, "<metadata/>", /*use_source_metadata=*/true));
  ASSERT_OK(editor.SetDisplayField(owners_id, "name"));
  const LayerTime time{.start_field = "dug", .reference = TimeReference{"Europe/Oslo", true}};
  ASSERT_OK(editor.SetTime(wells_id, time));
  ASSERT_OK(editor.SetFrameTime("LAYERS", MapTime{.reference = TimeReference{"UTC", false}}));
  EXPECT_EQ(editor.SetFrameTime("Nowhere", std::nullopt), E_INVALIDARG);
  EXPECT_EQ(editor.SetDisplayField("0:99", "name"), E_INVALIDARG);

  MapDocument unsaved;
  // Read from disk while the editor holds unsaved changes: the file must still be the old one.
  ASSERT_OK(MapDocument::Load(msd, unsaved));
  EXPECT_EQ(unsaved.maps[0].tables[0].display_field, "");
  ASSERT_OK(editor.Save());
  // Closed and opened again, so that the values below come from the file and not from the editor's
  // memory.
  editor.Close();

  ASSERT_OK(editor.Open(msd));
  bool uses_source = false;
  std::optional<LayerTime> read_time;
  std::optional<MapTime> frame_time;
  ASSERT_OK(editor.UsesSourceMetadata(wells_id, uses_source));
  ASSERT_OK(editor.LayerMetadata(wells_id, text));
  ASSERT_OK(editor.Time(wells_id, read_time));
  ASSERT_OK(editor.FrameTime("Layers", frame_time));
  EXPECT_TRUE(uses_source);
  EXPECT_EQ(text, "<metadata/>");
  EXPECT_EQ(read_time, time);
  EXPECT_EQ(frame_time->reference, (TimeReference{"UTC", false}));
  ASSERT_OK(editor.DisplayField(owners_id, text));
  EXPECT_EQ(text, "name");
}

}  // namespace
}  // namespace zandrel
