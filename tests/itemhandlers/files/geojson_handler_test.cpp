/*
 * Drives GeoJsonHandler directly, without a portal. The fixture writes a document into a work
 * folder and builds a handler on that folder; a test then imports, generates or publishes, and
 * looks at the scratch geodatabase, the returned text or the error. Imported features are sorted
 * into classes by their kind of shape, and Rows() turns such a class into short texts that can be
 * compared. Only one handler exists at a time: the next call of Handler() wipes the folder and
 * replaces it.
 */
#include "itemhandlers/files/geojson_handler.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "support/captured_log.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class GeoJsonItem : public ::testing::Test {
 protected:
  // A handler of a run of its own, in a new work folder.
  GeoJsonHandler& Handler(const std::string& document) {
    // A test may ask for several handlers in turn, so whatever the last one left in the folder
    // goes before the new document is written.
    if (work_.Exists()) EXPECT_OK(work_.DeleteTree());
    EXPECT_OK(work_.CreateDirectories());
    // The handler is told only the folder, not this file's name, and has to find the document
    // there.
    EXPECT_OK((work_ / "data.geojson").Write(document));
    // This destroys the former handler, so a reference from an earlier call must not be used any
    // more.
    handler_.emplace(&messages_, work_, ServerConnection());
    return *handler_;
  }

  // The rows of a class of the scratch geodatabase, each as "field=value" texts of its non-empty values.
  std::vector<std::string> Rows(Workspace& workspace, const std::string& name) {
    TablePtr table;
    EXPECT_OK(workspace.OpenTable(name, table));
    Cursor cursor;
    EXPECT_OK(table->Search({}, cursor));
    std::vector<std::string> rows;
    Row row;
    while (cursor.Next(row) == S_OK) {
      std::string text;
      for (size_t i = 0; i < row.size(); ++i) {
        // The values of a row stand in the order of the table's fields, so one index serves both.
        const Field& field = table->GetFields()[i];
        // Nulls are skipped, so a field absent from the text is one without a value. The object id
        // is left out as well.
        if (field.type == FieldType::kOID || IsNull(row[i])) continue;
        text += (text.empty() ? "" : " ") + field.name + "=";
        // A value holds one alternative, so at most one of these four lines adds to the text. A
        // value of any other type shows as "field=" with nothing after it.
        if (const auto* value = std::get_if<std::string>(&row[i])) text += *value;
        if (const auto* value = std::get_if<int64_t>(&row[i])) text += std::to_string(*value);
        if (const auto* value = std::get_if<double>(&row[i])) text += fmt::format("{}", *value);
        if (const auto* value = std::get_if<Geometry>(&row[i])) text += value->HasZ() ? "shape with z" : "shape";
      }
      // A row of nothing but nulls is still added, as an empty text, so the length of the list is
      // the number of rows.
      rows.push_back(text);
    }
    return rows;
  }

  const FileSystemPath work_ = TestFolder() / "work";
  // Declared before the handler, which is given its address. Members are destroyed in reverse
  // order, so the handler goes first.
  ServerMsgMgr messages_;
  std::optional<GeoJsonHandler> handler_;
};

// Each feature brings a case: names that differ only in case, "point" in small letters, a
// multipolygon with null properties, a null geometry, a missing one, and an empty geometry
// collection. LONG is replaced by a long text in the test.
constexpr const char* kTown = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2, 3]},
   "properties": {"name": "well", "depth": 4, "Shape_Area": 9, "Name": "twin"}},
  {"type": "Feature", "geometry": {"type": "point", "coordinates": [5, 6, 7]}, "properties": {"depth": 4.5}},
  {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, "properties": {"road": 1}},
  {"type": "Feature", "geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [0, 1], [1, 1], [0, 0]]]]},
   "properties": null},
  {"type": "Feature", "geometry": null, "properties": {"note": "a", "count": 2}},
  {"type": "Feature", "properties": {"more": {"text": "LONG"}}},
  {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": []}, "properties": {}}
]})";

TEST_F(GeoJsonItem, GivesAClassForEachKindOfShapeAndNoValueToAFeatureThatLacksIt) {
  std::string document = kTown;
  const std::string long_text(300, 'x');
  document = ReplaceAll(document, "LONG", long_text);
  GeoJsonHandler& handler = Handler(document);
  WorkspacePtr workspace;
  ASSERT_OK(handler.ImportGeoJson(JsonObject{{"targetSR", JsonObject{{"wkid", 4326}}}}, workspace))
      << GetErrorDescription();
  std::vector<DatasetName> names;
  ASSERT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
  std::vector<std::string> listed;
  for (const DatasetName& name : names) listed.push_back(name.name);
  EXPECT_THAT(listed, ElementsAre("lines", "objects", "points", "polygons"));

  // "depth" was an integer and a double, so it is text. "name" and "Name" of one feature keep a field each; the second
  // point had no name and gets none.
  EXPECT_THAT(Rows(*workspace, "points"),
              ElementsAre("depth=4 name=well Name_1=twin Shape=shape with z", "depth=4.5 Shape=shape with z"));
  // A null geometry and a missing one both lead to "objects". The feature with the geometry
  // collection is not there: its row would show as an empty text.
  EXPECT_THAT(Rows(*workspace, "objects"), ElementsAre("count=2 note=a", "more={\"text\":\"" + long_text + "\"}"));
  EXPECT_THAT(Rows(*workspace, "polygons"), ElementsAre("Shape=shape"));
  TablePtr objects;
  ASSERT_OK(workspace->OpenTable("objects", objects));
  // The nested object is stored as its JSON text: 300 letters and the 11 characters of {"text":""}
  // make 311. The field is expected to be 50 wider than that longest value.
  EXPECT_EQ(objects->GetFields()[objects->FindField("more")].length, 311 + 50);
  TablePtr points;
  ASSERT_OK(workspace->OpenTable("points", points));
  EXPECT_EQ(points->GetFields()[points->FindField("depth")].type, FieldType::kString);
  // The first point has a property of this name, which must not become a field; -1 means that
  // there is none.
  EXPECT_EQ(points->FindField("Shape_Area"), -1);
}

TEST_F(GeoJsonItem, ReadsTheCrsAndRefusesWhatIsNoFeatureCollection) {
  GeoJsonHandler& handler = Handler(R"({"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:EPSG::3857"}},
      "features": [{"geometry": {"type": "Point", "coordinates": [111319.49, 0]}, "properties": {}}]})");
  std::string text;
  ASSERT_OK(handler.Generate(JsonObject{{"targetSR", JsonObject{{"wkid", 4326}}}}, std::nullopt, text));
  JsonObject result;
  ASSERT_OK(JsonObject::Parse(text, result));
  const JsonValue& point = result["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements()[0];
  // 111319.49 metres along the equator in Web Mercator is one degree of longitude, so x must come
  // back as 1. A missing x counts as 0 and fails the check.
  EXPECT_NEAR(point["geometry"]["x"].AsDouble().value_or(0), 1, 1e-6);

  // The handler above is gone from here on.
  GeoJsonHandler& without = Handler(R"({"type": "FeatureCollection"})");
  WorkspacePtr workspace;
  EXPECT_EQ(without.ImportGeoJson({}, workspace), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("\"features\""));
  std::string published;
  JsonObject options{{"targetFolder", ""}};
  // The document still lacks "features", yet the error is about "name": the missing name is
  // reported before the document's own fault.
  EXPECT_EQ(without.Publish(JsonObject{}, std::nullopt, &options, published), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("\"name\""));
}

// Valid GeoJSON that GDAL reads, as files of county borders have it: a county with no area has an empty polygon.
TEST_F(GeoJsonItem, AnEmptyGeometryIsAnEmptyShapeAndOneThatCannotBeReadNamesItsFeature) {
  GeoJsonHandler& handler = Handler(R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "id": "01001", "properties": {"GEOID": "01001"},
     "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [0, 1], [1, 1], [0, 0]]]}},
    {"type": "Feature", "id": "02999", "properties": {"GEOID": "02999"}, "geometry": {"type": "Polygon", "coordinates": []}},
    {"type": "Feature", "properties": {"GEOID": "03003"}, "geometry": {"type": "MultiPolygon", "coordinates": [[]]}},
    {"type": "Feature", "properties": {"GEOID": "04004"}, "geometry": {"type": "Point", "coordinates": []}}]})");
  WorkspacePtr workspace;
  const JsonObject parameters{{"targetSR", JsonObject{{"wkid", 4326}}}};
  ASSERT_OK(handler.ImportGeoJson(parameters, workspace)) << GetErrorDescription();
  // The scratch geodatabase keeps an empty shape as none, as GDAL reads the document.
  EXPECT_THAT(Rows(*workspace, "polygons"), ElementsAre("GEOID=01001 Shape=shape", "GEOID=02999", "GEOID=03003"));
  // An empty point still goes into "points" and not into "objects", as the class follows the
  // geometry's type. Its shape is null, and so Rows() shows only the GEOID.
  EXPECT_THAT(Rows(*workspace, "points"), ElementsAre("GEOID=04004"));

  const struct {
    const char* feature;
    // How the message must name the feature: by its position and, if it has one, its id as JSON. A
    // text id keeps its quotes, a number has none, and a line break in an id stays written as \n,
    // so the message remains on one line.
    const char* named;
  } unreadable[] = {
      {R"({"type": "Feature", "id": "05005", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[1, 2]]}})",
       R"(features[1] (id "05005"))"},
      {R"({"type": "Feature", "id": 7, "properties": {}, "geometry": {"type": "Polygon", "coordinates": 3}})",
       "features[1] (id 7)"},
      {R"({"type": "Feature", "id": "a\nb", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[1, 2]]}})",
       R"(features[1] (id "a\nb"))"},
      {R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[1]]}})",
       "features[1]"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.feature);
    // A feature without a geometry, which is valid, comes first. The faulty one is therefore at
    // position 1, counted from 0.
    GeoJsonHandler& broken = Handler(std::string(R"({"type": "FeatureCollection", "features": [)") +
                                     R"({"type": "Feature", "properties": {}, "geometry": null}, )" + c.feature + "]}");
    EXPECT_EQ(broken.ImportGeoJson(parameters, workspace), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(),
                HasSubstr(std::string("The geometry of the GeoJSON feature ") + c.named + " cannot be read: "));
  }
}

TEST_F(GeoJsonItem, MoreThan4000FeaturesAreNotGenerated) {
  std::string document = R"({"features": [)";
  // 4001 is the smallest number past the limit of 4000.
  for (int i = 0; i < 4001; ++i) {
    // Doubled braces are literal ones in a format string. The remainder keeps x between 0 and 89,
    // so each point has a valid longitude.
    document += fmt::format(R"({}{{"geometry": {{"type": "Point", "coordinates": [{}, 0]}}, "properties": {{}}}})",
                            i ? "," : "", i % 90);
  }
  document += "]}";
  GeoJsonHandler& handler = Handler(document);
  std::string text;
  const JsonObject parameters{{"targetSR", JsonObject{{"wkid", 4326}}}};
  EXPECT_EQ(handler.Generate(parameters, std::nullopt, text), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("more records than can be generated"));
}

}  // namespace
}  // namespace zandrel
