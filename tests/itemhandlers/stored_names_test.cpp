/*
 * Publishes a GeoJSON file, a zipped shapefile and an Excel workbook through the portal, each with
 * columns called date and OBJECTID in some spelling, and reads the values back from the service.
 * Each test writes its source file, adds it with AddFileItem, publishes the item under the id that
 * this returns, and hands the publishing result to ValuesByAlias. That helper expects exactly one
 * feature, so each source holds a single record. The workbook test also checks the field map
 * stored with the service's item.
 */
#include "platform/framework/files/zip.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

// Names of columns that the file geodatabase would change on its own, through the roads of other items than CSV
// files: each value comes back under the field whose alias is the column's name.
namespace zandrel {
namespace {

// A failed add is recorded but doesn't end the test, since a fatal assertion needs a function that
// returns void. The test then goes on with whatever the id holds.
std::string AddFileItem(const TestServer& server, const FileSystemPath& file, const std::string& type) {
  std::string id;
  EXPECT_OK(AddPortalFileItem(server.Rest(), server.SharingUrl(), {.file = file, .type = type}, id));
  return id;
}

// The values of the first feature of the service's first layer, by the alias of their fields.
std::map<std::string, std::string> ValuesByAlias(const TestServer& server, const JsonObject& published) {
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  // Attributes are keyed by the stored field name, which may differ from the column's name, so the
  // alias has to be turned into that name first.
  std::map<std::string, std::string> name_by_alias;
  for (const JsonValue& field : server.Get(url + "/0")["fields"].Elements()) {
    // The service's own object ID field is left out. If its alias were OBJECTID too, it would
    // compete with the source's column for the same key in this map.
    if (!field["type"].Text().ends_with("OID")) name_by_alias[field["alias"].Text()] = field["name"].Text();
  }
  const JsonArray features =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
  EXPECT_EQ(features.Size(), 1u) << published.ToString();
  std::map<std::string, std::string> values;
  // The expectation above doesn't return, so this check keeps features[0] from being read when the
  // query gave nothing. The callers then find their keys missing in an empty map.
  if (features.Size() != 1) return values;
  // ToString keeps the JSON form, so text comes back with its quotes and a number without:
  // "spring" is compared as "\"spring\"", but 42 as "42". A value that changed its type is noticed
  // that way.
  for (const auto& [alias, name] : name_by_alias) values[alias] = features[0]["attributes"][name].ToString();
  return values;
}

// The two cases differ in the letter case of the names and swap the types: date holds text and
// OBJECTID a number in the first, Date a number and objectid text in the second. Neither value
// would fit a field that was taken for a real date or object ID because of its name.
TEST(StoredNames, OfGeoJsonPropertiesKeepTheirValues) {
  const TestServer server;
  const struct {
    const char* properties;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {R"({"date": "spring", "OBJECTID": 42})", {{"date", "\"spring\""}, {"OBJECTID", "42"}}},
      {R"({"Date": 2.5, "objectid": "x7"})", {{"Date", "2.5"}, {"objectid", "\"x7\""}}},
  };
  // Both cases publish to the same server, so the number keeps the file and service names apart:
  // points0.geojson becomes Points0, then points1.geojson becomes Points1. It is raised only in
  // the publish parameters, after the file name has used it.
  int count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    const FileSystemPath file = TestFolder() / fmt::format("points{}.geojson", count);
    // Doubled braces are literal ones to fmt; the single pair after "properties" takes the case's
    // text.
    ASSERT_OK(file.Write(fmt::format(R"({{"type": "FeatureCollection", "features": [{{"type": "Feature",
      "geometry": {{"type": "Point", "coordinates": [1, 2]}}, "properties": {}}}]}})",
                                     c.properties)));
    const JsonObject published =
        server.Publish({{"itemId", AddFileItem(server, file, "GeoJson")},
                        {"filetype", "geojson"},
                        {"publishParameters", fmt::format(R"({{"name": "Points{}"}})", count++)}});
    const std::map<std::string, std::string> values = ValuesByAlias(server, published);
    for (const auto& [property, value] : c.expected) {
      // This must be fatal, because at() throws on a key that isn't there.
      ASSERT_TRUE(values.contains(property)) << property;
      EXPECT_EQ(values.at(property), value) << property;
    }
  }
}

TEST(StoredNames, OfAZippedShapefilesAttributesKeepTheirValuesAndNames) {
  const TestServer server;
  const FileSystemPath folder = TestFolder() / "archive";
  ASSERT_OK(folder.CreateDirectories());
  {
    // The inner block lets go of the table and the workspace before the folder is zipped, so the
    // archive isn't made while they still have the shapefile open.
    WorkspacePtr workspace;
    TablePtr wells;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, folder, workspace));
    // The table bears the name date as well, so the layer's name is put to the same test as the
    // column's.
    ASSERT_OK(workspace->CreateTable(
        "date",
        {{"date", FieldType::kDate},
         {"OBJECTID", FieldType::kInteger},
         {"label", FieldType::kString, 10},
         {.name = "Shape",
          .type = FieldType::kGeometry,
          .geometry = {.type = GeometryType::kPoint, .spatial_reference = SpatialReference::WebMercator()}}},
        wells));
    Row row = wells->NewRow();
    row[wells->FindField("date")] = *ParseIsoDate("2021-03-04");
    row[wells->FindField("OBJECTID")] = int64_t{42};
    row[wells->FindField("label")] = "east";
    row[wells->ShapeIndex()] = Geometry::FromPoint({1000, 2000}, SpatialReference::WebMercator());
    ASSERT_OK(wells->InsertRow(row));
  }
  const FileSystemPath archive = TestFolder() / "wells.zip";
  ZipWriter zip;
  ASSERT_OK(zip.Open(archive));
  // A shapefile is a set of files side by side, so the whole folder goes into the archive.
  ASSERT_OK(zip.AddFolder(folder));
  ASSERT_OK(zip.Commit());

  const JsonObject published = server.Publish({{"itemId", AddFileItem(server, archive, "Shapefile")},
                                               {"filetype", "shapefile"},
                                               {"publishParameters", R"({"name": "Wells"})"}});
  const std::map<std::string, std::string> values = ValuesByAlias(server, published);
  ASSERT_TRUE(values.contains("date") && values.contains("OBJECTID")) << published.ToString();
  // A shapefile's dates have no time of day, which the service gives as text.
  EXPECT_EQ(values.at("date"), "\"2021-03-04\"");
  EXPECT_EQ(values.at("OBJECTID"), "42");
  EXPECT_EQ(values.at("label"), "\"east\"");
}

// A sheet's columns named as the store would not keep them, written by python3-xlwt.
constexpr const char* kVisitsScript = R"(
import datetime, sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Visits")
for column, name in enumerate(["date", "OBJECTID", "Name"]):
    sheet.write(0, column, name)
sheet.write(1, 0, datetime.date(2021, 3, 4), xlwt.easyxf(num_format_str="yyyy-mm-dd"))
sheet.write(1, 1, 42)
sheet.write(1, 2, "north")
book.save(sys.argv[1])
)";

TEST(StoredNames, OfAWorkbooksColumnsKeepTheirValuesUnderTheNamesOfTheFieldMap) {
  const TestServer server;
  const FileSystemPath workbook = TestFolder() / "visits.xls";
  // The script gets the workbook's path as sys.argv[1]. An interpreter without xlwt exits with an
  // error, and the assertion below then shows what it wrote to stderr.
  const ProcessResult written =
      RunProgram({FileSystemPath("/usr/bin/python3").IsFile() ? "/usr/bin/python3" : "python3", "-c", kVisitsScript,
                  workbook.Native()});
  ASSERT_EQ(written.exit_status, 0) << written.err;
  const std::string item = AddFileItem(server, workbook, "Microsoft Excel");
  // The analysis proposes the publish parameters. The test changes only the name and the location
  // type and sends the rest back as it came.
  JsonObject parameters = server
                              .Post(server.SharingUrl() + "/content/features/analyze",
                                    {{"itemid", item}, {"filetype", "excel"}})["publishParameters"]
                              .Members();
  parameters.Set("name", "Visits");
  JsonObject layer = parameters["layers"].Elements()[0].Members();
  // The sheet has no columns that give a place, so its rows are published without a location.
  layer.Set("locationType", "none");
  parameters.Set("layers", JsonArray{layer});
  JsonObject published;
  ASSERT_OK(PublishAndWait(server.Rest(), server.SharingUrl() + "/content/users/admin/publish",
                           {{"itemId", item}, {"filetype", "excel"}, {"publishParameters", parameters.ToString()}},
                           published))
      << GetErrorDescription();
  const std::map<std::string, std::string> values = ValuesByAlias(server, published);
  ASSERT_TRUE(values.contains("date") && values.contains("OBJECTID")) << published.ToString();
  // Midnight UTC of 2021-03-04 in milliseconds since 1970: 1614816000 seconds times 1000. Unlike
  // the shapefile's date, this one comes back as a number.
  EXPECT_EQ(values.at("date"), "1614816000000");
  EXPECT_EQ(values.at("OBJECTID"), "42");
  EXPECT_EQ(values.at("Name"), "\"north\"");
  const std::string service_item = published["services"].Elements()[0]["serviceItemId"].Text();
  const JsonObject stored =
      server.Get(server.SharingUrl() + "/content/items/" + service_item + "/info/publishParameters.json");
  // The stored parameters may describe the layer in layerInfo or as the first element of layers;
  // either form is accepted.
  const JsonValue& layer_info = stored["layerInfo"].IsNull() ? stored["layers"].Elements()[0] : stored["layerInfo"];
  // The map leads from the sheet's column to the stored field, which gets an underscore. The
  // values above were still found under date because the alias keeps the column's name.
  EXPECT_EQ(layer_info["publishFieldMap"]["date"].Text(), "date_");
  EXPECT_EQ(layer_info["publishFieldMap"]["OBJECTID"].Text(), "OBJECTID_");
}

}  // namespace
}  // namespace zandrel
