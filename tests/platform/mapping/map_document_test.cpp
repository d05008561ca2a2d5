/*
 * Tests the map document from JSON text to disk and back. The first two tests load a document,
 * save it, load the copy into a second MapDocument and compare that one, so a value passes only if
 * both reader and writer handle it. A table of faulty layers then checks the error text, and the
 * last test turns the JSON of a service into a document with ConvertServiceToMsd and loads the
 * result.
 */
#include "platform/mapping/document/map_document.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/service_converter.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(MapDocument, KeepsAllThatItReadsAndMovesWithItsData) {
  MapDocument first;
  ASSERT_OK(MapDocument::Load(WriteTestFile("a/first.mxd", R"({"maps": [{
    "name": "Town", "background": [1, 2, 3], "minScale": 9000,
    "layers": [
      {"name": "Base", "opacity": 0.5, "layers": [
        {"name": "Photo", "id": 0, "type": "raster", "path": "photo.tif", "visible": false}]},
      {"name": "Trees", "path": "../shared/town.gpkg", "dataset": "trees", "definitionQuery": "age > 9", "maxScale": 500,
       "fields": [{"name": "age", "alias": "Age"}, {"name": "cost", "visible": false}],
       "labels": [{"field": "kind", "symbol": {"type": "kelmTS", "color": [9, 9, 9],
                                              "font": {"family": "URW Gothic", "style": "Demi", "size": 11}}},
                  {"text": "Tree", "symbol": {"type": "kelmTS"}}],
       "renderer": {"type": "uniqueValue", "field1": "kind", "uniqueValueInfos": [{"value": 7, "symbol":
         {"type": "kelmSMS", "style": "kelmSMSSquare", "color": [0, 9, 0, 99], "size": 4, "outline": {"width": 2}}}]}}],
    "tables": [{"name": "Owners", "path": "owners.csv"}]}]})"),
                              first));
  // Saved in the folder that it was loaded from and moved along with it: the copy finds its data
  // under b only if it holds paths relative to its own folder. "photo.tif" then resolves to
  // b/photo.tif, while "../shared/town.gpkg" still leads to the shared folder beside it.
  ASSERT_OK(first.Save(TestFolder() / "a/second.msd"));
  ASSERT_OK((TestFolder() / "a").MoveTo(TestFolder() / "b"));
  MapDocument second;
  ASSERT_OK(MapDocument::Load(TestFolder() / "b/second.msd", second));

  // Names of maps are matched without regard to case, as the document says "Town".
  const Map& map = *second.FindMap("TOWN");
  EXPECT_EQ(map.background, (Color{1, 2, 3, 255}));
  EXPECT_EQ(map.scales.min_scale, 9000);
  // Only Photo has an id in the JSON, 0. The others get the free numbers in document order, the
  // tables after the layers: Base 1, Trees 2 and Owners 3. FindLayer also reaches Photo inside its
  // group.
  EXPECT_EQ(map.FindLayer(0)->data.path, TestFolder() / "b/photo.tif");
  EXPECT_FALSE(map.FindLayer(0)->visible);
  EXPECT_EQ(map.FindLayer(1)->opacity, 0.5);
  EXPECT_EQ(map.FindLayer(3)->type, LayerType::kTable);

  const Layer& trees = *map.FindLayer(2);
  EXPECT_EQ(trees.data.path, TestFolder() / "shared/town.gpkg");
  EXPECT_EQ(trees.definition_query, "age > 9");
  EXPECT_FALSE(trees.fields.at(1).visible);
  const Symbol square{SymbolType::kMarker, {0, 9, 0, 99}, 4, Color{}, 2, MarkerShape::kSquare};
  // The number 7 is kept as the text "7", and since the entry has no label, its value serves as
  // the label too.
  EXPECT_EQ(trees.renderer, (FeatureRenderer{.field = "kind", .values = {{"7", "7", square}}}));
  EXPECT_EQ(trees.labels,
            (std::vector<LabelClass>{{{{9, 9, 9}, "URW Gothic", "Demi", 11}, "kind", ""}, {TextSymbol{}, "", "Tree"}}));
}

TEST(MapDocument, KeepsTimeMetadataDisplayFieldsAndTransformations) {
  MapDocument first;
  ASSERT_OK(MapDocument::Load(WriteTestFile("time.msd", R"({"documentVersion": 201, "maps": [{"mapType": 2,
    "timeInfo": {"timeReference": {"timeZone": "Pacific Standard Time"}, "timeExtent": [1000, null]},
    "datumTransformations": [{"wkid": 1241, "fromSR": {"wkid": 4267}, "toSR": {"wkid": 4326}},
                             {"wkt": "GEOGTRAN[\"Own\"]", "forward": false}],
    "layers": [{"name": "Quakes", "path": "q.gpkg", "dataset": "quakes", "displayField": "place",
                "metadata": "<metadata/>", "useSourceMetadata": true,
                "timeInfo": {"startTimeField": "seen", "endTimeField": "gone", "timeValueFormat": "yyyy-MM-dd",
                             "timeReference": {"timeZone": "UTC", "respectsDaylightSaving": false}}},
               {"name": "Plain", "path": "q.gpkg", "dataset": "plain", "timeInfo": {"supportsTime": false}}]}]})"),
                              first));
  ASSERT_OK(first.Save(TestFolder() / "again.msd"));
  MapDocument second;
  ASSERT_OK(MapDocument::Load(TestFolder() / "again.msd", second));

  EXPECT_EQ(second.version, 201);
  const Map& map = second.maps.front();
  EXPECT_EQ(map.type, MapType::kGlobalScene);
  // A null in the extent leaves that end open, and daylight saving counts as respected where the
  // JSON does not mention it.
  EXPECT_EQ(map.time, (MapTime{TimeReference{"Pacific Standard Time", true}, {1000, std::nullopt}}));
  ASSERT_EQ(map.datum_transformations.size(), 2);
  EXPECT_EQ(map.datum_transformations[0].wkid, 1241);
  EXPECT_EQ(map.datum_transformations[0].to.Wkid(), 4326);
  EXPECT_EQ(map.datum_transformations[1].wkt, "GEOGTRAN[\"Own\"]");
  EXPECT_FALSE(map.datum_transformations[1].forward);

  const Layer& quakes = *map.FindLayer(0);
  EXPECT_EQ(quakes.display_field, "place");
  EXPECT_EQ(quakes.metadata, "<metadata/>");
  EXPECT_TRUE(quakes.use_source_metadata);
  EXPECT_EQ(quakes.time, (LayerTime{.start_field = "seen",
                                    .end_field = "gone",
                                    .time_format = "yyyy-MM-dd",
                                    .reference = TimeReference{"UTC", false}}));
  // The layer says nothing of time but that it does not support it; this must survive the save as
  // a value and not turn into an absent time.
  EXPECT_FALSE(map.FindLayer(1)->time->supports_time);
  EXPECT_FALSE(map.FindLayer(1)->use_source_metadata);

  // A document that names no version of its content is taken to be of this program's.
  MapDocument plain;
  ASSERT_OK(MapDocument::Load(WriteTestFile("plain.msd", R"({"maps": [{}]})"), plain));
  EXPECT_EQ(plain.version, kMapDocumentVersion);
  EXPECT_FALSE(plain.maps.front().time);
  EXPECT_EQ(plain.maps.front().type, MapType::kMap);
  EXPECT_TRUE(FAILED(MapDocument::Load(WriteTestFile("scene.msd", R"({"maps": [{"mapType": 3}]})"), plain)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("'mapType'"));
}

TEST(MapDocument, SaysWhatIsWrong) {
  // Each entry is put as it stands into the layers of one map, so the third holds two layers with
  // the same id. The reason is only a part of the message, enough to tell which check failed.
  const struct {
    const char *layers, *reason;
  } cases[] = {
      {R"({"id": 1})", "name"},
      {R"(7)", "must be an object"},
      {R"({"name": "A", "id": 1}, {"name": "B", "id": 1})", "'B'"},
      {R"({"name": "A", "type": "globe"})", "Layer 'A': There is no layer type 'globe'"},
      {R"({"name": "A", "renderer": {"type": "heatmap"}})", "'heatmap'"},
      {R"({"name": "A", "renderer": {"type": "simple", "symbol": {"type": "kelmSLS", "color": [1, 2, 300]}}})",
       "colour"},
      {R"({"name": "A", "renderer": {"type": "simple", "symbol": {"type": "kelmSLS", "width": -1}}})", "'width'"},
      {R"({"name": "A", "labels": [{"symbol": {"type": "kelmTS"}}]})", "no field and no text"},
      {R"({"name": "A", "labels": [{"text": "x", "symbol": {"type": "kelmTS", "font": {"size": 0}}}]})", "size"},
      {R"({"name": "A", "labels": [{"text": "x", "symbol": {"type": "kelmSMS"}}]})", "text symbols"},
      {R"({"name": "A", "timeInfo": {"startTimeField": "t", "timeExtent": [1]}})", "start and an end"},
      {R"({"name": "A", "timeInfo": {"startTimeField": "t", "timeExtent": ["soon", null]}})", "milliseconds"},
      {R"({"name": "A", "timeInfo": {"timeReference": {"respectsDaylightSaving": true}}})", "timeZone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    MapDocument document;
    // Doubled braces come out of fmt::format as single ones, and the one plain pair takes the
    // layer text, whose own braces are left alone because it is an argument and not the format.
    const auto path = WriteTestFile("bad.msd", fmt::format(R"({{"maps": [{{"layers": [{}]}}]}})", c.layers));
    EXPECT_TRUE(FAILED(MapDocument::Load(path, document)));
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.reason));
  }
}

TEST(ServiceConverter, ConnectsTheLayersAndHidesEveryPassword) {
  // The service's password holds a semicolon, which also separates the parts of a connection
  // string, so it comes back whole only if it is escaped or encoded. The owners table has a
  // connection of its own with a second password. The heatmap renderer is one that
  // MapDocument::Load refuses, as the test above shows, so the converter must not carry it over.
  constexpr std::string_view kService = R"({
    "adminServiceInfo": {"database": {"connectionAttributes":
      {"instance": "gvx:local", "databaseName": "/data/town.gpkg", "userName": "ada", "password": "first;secret"}}},
    "layers": [{"id": 5, "name": "Trees", "viewDefinitionQuery": "age > 9", "fields": [{"name": "age"}],
                "drawingInfo": {"renderer": {"type": "heatmap"}},
                "adminLayerInfo": {"tableName": "town.ada.trees", "viewLayerDefinition": {"table": {"filter":
                  {"value": {"geometry": {"xmin": 0, "ymin": 0, "xmax": 2, "ymax": 3}}}}}}}],
    "tables": [{"id": 9, "name": "Owners", "adminLayerInfo": {"tableName": "owners", "database":
                {"cimConnectionString": "DATABASE=/data/other.gpkg;PASSWORD=secondsecret"}}}]})";
  const FileSystemPath path = TestFolder() / "service.msd";
  MapDocument document;
  ASSERT_OK(ConvertServiceToMsd(kService, path, {{"GDBCONNECTION", "TRUE"}, {"SAVELAYERIDS", "TRUE"}}));
  EXPECT_THAT(ReadTestFile(path), Not(HasSubstr("secret")));
  ASSERT_OK(MapDocument::Load(path, document));

  const Layer& trees = *document.maps[0].FindLayer(5);
  EXPECT_EQ(trees.data.dataset, "town.ada.trees");
  EXPECT_EQ(trees.definition_query, "age > 9");
  EXPECT_TRUE(trees.area_of_interest.IsNull());
  PropertySet connection;
  std::string password;
  ASSERT_OK(ParseConnectString(trees.data.connection_string, connection));
  // Hidden does not mean lost: the password must still be recovered from the stored string for the
  // layer to connect.
  ASSERT_OK(GetConnectionPassword(connection, password));
  EXPECT_EQ(password, "first;secret");
  // The table's own connection wins over the one of the service, which names town.gpkg.
  EXPECT_THAT(document.maps[0].FindLayer(9)->data.connection_string, HasSubstr("other.gpkg"));

  // Without SAVELAYERIDS the layers are numbered afresh, so Trees is 0 instead of 5. The filter's
  // rectangle becomes the area of interest only with this option, and measures 2 by 3, or 6.
  ASSERT_OK(ConvertServiceToMsd(kService, path, {{"PRESERVEHFSVIEWAOI", "TRUE"}}));
  ASSERT_OK(MapDocument::Load(path, document));
  EXPECT_EQ(document.maps[0].FindLayer(0)->area_of_interest.Area(), 6);
  EXPECT_EQ(ConvertServiceToMsd(R"({"layers": [{"name": "A"}]})", path, {{"GDBCONNECTION", "TRUE"}}), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
