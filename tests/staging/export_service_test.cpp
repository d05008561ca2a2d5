/*
 * Runs the ExportService tool against a test server and checks what comes out: the rows in each
 * format, what filters hold back, who may export, and how failures are told. For feature services,
 * Publish builds the service on a GeoPackage, Export makes a portal item and runs the tool, and
 * Fetch downloads and unpacks the item's data for OgrInfo or a direct read. These steps share
 * item_, the ID of the latest item. Failures are sought in the tool's messages or in the server's
 * log. Map services have a derived fixture that prepares a document, a data store and a manifest.
 */
#include <sys/stat.h>

#include <csignal>

#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "support/parsed_json.h"
#include "support/sample_data.h"
#include "support/small_cache.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The code of a message whose failure left no description.
constexpr int kUndeterminedErrorCode = 321423134;
// The quotes, the comma and the line break must be quoted in a CSV, and the other letters test
// that a format keeps characters beyond ASCII.
constexpr const char* kAwkwardText = "Zoë said \"hi\",\n東京";

// Each table has three rows: one of awkward values, one of nulls with an empty shape, and one that is "secret".
void AddTable(Workspace& workspace, const std::string& name, GeometryType type,
              const std::vector<std::string>& shapes) {
  // The rows below are filled by position, so they must follow this order. The geometry column has
  // to stay last, because the shape is appended to the end of each row.
  Fields fields = {{"fid", FieldType::kOID},
                   {"name", FieldType::kString},
                   {"depth", FieldType::kDouble},
                   {"seen", FieldType::kDate},
                   {"pin", FieldType::kInteger}};
  // An empty list makes a plain table without a geometry column, as "owners" is. Any other list
  // needs a text for each of the three rows, since shapes[i] is read without a check.
  if (!shapes.empty()) {
    fields.push_back({.name = "geom", .type = FieldType::kGeometry, .geometry = {type, SpatialReference::Wgs84()}});
  }
  // The null fid leaves the ID to the table, and the tests count on 1, 2 and 3 in this order.
  // Row(5) holds one null for each plain field.
  std::vector<Row> rows = {{{}, std::string(kAwkwardText), 12.5, *ParseIsoDate("2021-03-04T05:06:07Z"), int64_t{4711}},
                           Row(5),
                           {{}, std::string("secret"), 1.0, {}, int64_t{4712}}};
  TablePtr table;
  // A failed ASSERT leaves only this function, so the caller still goes on with whatever the
  // database holds by then.
  ASSERT_OK(workspace.CreateTable(name, fields, table));
  for (size_t i = 0; i < rows.size(); ++i) {
    Geometry shape;
    if (!shapes.empty()) {
      // An empty text keeps the default Geometry, while "POINT EMPTY" is parsed into an empty
      // shape, so both ways of having no coordinates get exported.
      if (!shapes[i].empty()) {
        ASSERT_OK(Geometry::FromWkt(shapes[i], SpatialReference::Wgs84(), shape));
      }
      rows[i].emplace_back(shape);
    }
    ASSERT_OK(table->InsertRow(rows[i]));
  }
  ASSERT_OK(table->SetMetadata("<metadata><title>About " + name + "</title></metadata>"));
}

// Returns a value, and so must use EXPECT_OK: the ASSERT macros need a void function. The third
// shape of each table lies around 50, 60, far from the first, so that a spatial filter can tell
// them apart.
FileSystemPath WriteDatabase() {
  const FileSystemPath path = TestFolder() / "town.gpkg";
  WorkspacePtr workspace;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kEnterprise, path, workspace));
  AddTable(*workspace, "wells", GeometryType::kPoint, {"POINT (10 20)", "POINT EMPTY", "POINT (50 60)"});
  AddTable(*workspace, "roads", GeometryType::kPolyline, {"LINESTRING (1 2,3 4)", "", "LINESTRING (50 60,51 61)"});
  AddTable(*workspace, "lots", GeometryType::kPolygon,
           {"POLYGON ((0 0,0 7,7 7,0 0))", "POLYGON EMPTY", "POLYGON ((50 60,50 61,51 61,50 60))"});
  AddTable(*workspace, "owners", GeometryType::kNull, {});
  return path;
}

// Divides the length lost by removing every part by the length of one part: "a-b-c" loses 2
// characters without "-", which makes 2. Overlapping occurrences are not counted separately, and
// part must not be empty, or this divides by zero.
int Occurrences(std::string_view text, std::string_view part) {
  return static_cast<int>((text.size() - ReplaceAll(text, part, "").size()) / part.size());
}

class ExportService : public ::testing::Test {
 protected:
  // The service "City/Town" has the layers Wells (0), Roads (1) and Lots (2), and the table Owners (3). `layer` holds
  // further members for each of them.
  void Publish(const std::string& layer = "", bool is_view = false, const std::string& capabilities = "Query,Extract") {
    JsonArray layers;
    for (const char* name : {"Wells", "Roads", "Lots", "Owners"}) {
      // Parsed anew for each layer, so that a name or table set for one cannot carry over to the
      // next.
      JsonObject definition = ParsedJson("{" + layer + "}");
      // Taken out, extended and put back, so that members given by the test, such as
      // viewLayerDefinition, survive beside tableName.
      JsonObject admin_info = definition["adminLayerInfo"].Members();
      // The tables have the layers' names in lower case: "Wells" reads from "wells".
      admin_info.Set("tableName", ToLower(name));
      definition.Set("adminLayerInfo", admin_info);
      definition.Set("name", name);
      layers.Add(definition);
    }
    JsonObject extra = TestServer::Hosted();
    extra.Set("capabilities", capabilities);
    extra.Set("jsonProperties", JsonObject{{"isView", is_view}, {"layers", layers}});
    // The default database is first written here, so a test that edits "town.gpkg" must publish
    // before it does. A test with its own database must set database_ before publishing.
    server_.CreateFeatureService("City/Town", extra, database_.IsEmpty() ? WriteDatabase() : database_);
  }

  // Exports into a new item of Ann's. `portal_info` adds to or replaces the members that name the item.
  ToolOutcome Export(const std::string& format, const std::string& parameters = "{}",
                     const JsonObject& portal_info = {}) {
    // Each export gets a new item, so that ItemHasData and Fetch do not see data from an earlier
    // one. The item is created as a CSV whatever the format.
    item_ = server_.Post(server_.SharingUrl() + "/content/users/ann/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
                .Text();
    JsonObject info{{"exportItemId", item_}, {"exporterUser", "ann"}, {"exporterToken", token_}};
    // Set last, so these win over the members above. Even when exportItemId is replaced, item_
    // keeps the ID of the item just made.
    for (const auto& [name, value] : portal_info) info.Set(name, value);
    const JsonObject options{
        {"dataOnly", true}, {"dataFormat", format}, {"exportParameters", ParsedJson(parameters)}, {"portalInfo", info}};
    return Run("FeatureServer", options.ToString());
  }

  // The folder is fixed to "City", so `name` is given without it. Tests call this directly when
  // they need options that Export cannot build, or a run without a portal item.
  ToolOutcome Run(const std::string& type, const std::string& options, const std::string& name = "Town") const {
    return server_.RunInside("ExportService", {"serviceName=" + name, "serviceType=" + type, "serviceFolder=City",
                                               "exportOptions=" + options});
  }

  // A failed export is told in the server's log: the user gets E_FAIL and no text of the tool's.
  void ExpectFailureLogged(const ToolOutcome& outcome, size_t log_mark, const std::string& logged) const {
    // `log_mark` is the length of the log before the run. Only text after it counts, so a message
    // from an earlier case cannot satisfy this one.
    EXPECT_EQ(outcome.json["hresult"].Text(), ToString(E_FAIL));
    EXPECT_FALSE(outcome.HasMessage(kUndeterminedErrorCode)) << outcome.Messages();
    EXPECT_THAT(server_.Log().substr(log_mark), HasSubstr(logged));
  }

  std::string ItemUrl() const { return server_.SharingUrl() + "/content/items/" + item_; }
  // Any successful download counts as data. The file it writes is not looked at.
  bool ItemHasData() const { return SUCCEEDED(server_.Rest().Download(ItemUrl() + "/data", TestFolder() / "probe")); }

  // Exports, and fetches the item's data. An archive is unpacked, and the result is its folder.
  FileSystemPath Fetch(const std::string& format, const std::string& extension, const std::string& parameters = "{}") {
    const ToolOutcome outcome = Export(format, parameters);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
    // Named after the item, so that a test can fetch twice without mixing up the files or the
    // unpacked folders.
    const FileSystemPath file = TestFolder() / (item_ + extension);
    EXPECT_OK(server_.Rest().Download(ItemUrl() + "/data", file));
    if (extension != ".zip") return file;
    ZipReader archive;
    EXPECT_OK(archive.Open(file));
    EXPECT_OK(archive.ExtractAll(TestFolder() / item_));
    // A file geodatabase is itself a folder, so that inner folder is returned, ready to be opened
    // as one dataset.
    return format == "FileGeodatabase" ? TestFolder() / item_ / "Town.gdb" : TestFolder() / item_;
  }

  static std::string OgrInfo(const FileSystemPath& path) {
    // Opened read-only, with all features of all layers listed. The option makes the first row of
    // a sheet its field names, instead of leaving GDAL to guess whether it is a header.
    const ProcessResult result = RunProgram({"ogrinfo", "-ro", "-al", "-q", path.Native()}, {"OGR_XLSX_HEADERS=FORCE"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  }

  TestServer server_;
  // Needs a running server_, so it must stay declared after it: members are initialized in the
  // order of their declaration.
  std::string token_ = server_.CreateUser("ann");
  std::string item_;
  FileSystemPath database_;  // By default that of `WriteDatabase`.
};

// What to expect of one export format. `keyword` is the only type keyword the item has afterwards.
// Without shapes, a point's coordinates are looked for in columns x and y instead.
struct Format {
  const char* name;
  const char* extension;
  const char* keyword;
  const char* date;  // As `ogrinfo` shows it.
  bool has_shapes;
};

// Runs each TEST_P below once per format. The whole service is exported and read back as the text
// of `ogrinfo`, so one set of checks serves all formats.
class EachFormat : public ExportService, public ::testing::WithParamInterface<Format> {
 protected:
  std::string ExportAndRead(const std::string& parameters = "{}") {
    return OgrInfo(Fetch(GetParam().name, GetParam().extension, parameters));
  }
};

// GeoJSON shows the date as milliseconds since 1970, where 1614834367000 is 2021-03-04 05:06:07
// UTC, and a shapefile keeps only the day. The format's name becomes part of the test's name, so
// it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, EachFormat,
                         ::testing::Values(Format{"csv", ".zip", "CSV", "2021/03/04 05:06:07", false},
                                           Format{"Excel", ".xlsx", "Excel", "2021/03/04 05:06:07", false},
                                           Format{"FileGeodatabase", ".zip", "File Geodatabase", "2021/03/04 05:06:07",
                                                  true},
                                           Format{"GeoPackage", ".gpkg", "GeoPackage", "2021/03/04 05:06:07", true},
                                           Format{"geojson", ".geojson", "GeoJson", "1614834367000", true},
                                           Format{"shapefile", ".zip", "Shapefile", "2021/03/04", true}),
                         [](const auto& test) { return test.param.name; });

TEST_P(EachFormat, ReachesThePortalWithTheSameRowsAndValues) {
  Publish();
  const std::string info = ExportAndRead();
  SCOPED_TRACE(info);
  // Four tables of three rows each. The rows without a shape must be exported too.
  EXPECT_EQ(Occurrences(info, "OGRFeature("), 12);
  for (const char* value : {kAwkwardText, "12.5", GetParam().date, "4711", "secret"}) {
    // Each value stands in one row of each table, hence 4. The text before it ties the match to
    // the start of a field's value, so that digits inside another value or a coordinate do not
    // count.
    EXPECT_EQ(Occurrences(info, std::string(") = ") + value), 4) << value;
  }
  if (GetParam().has_shapes) {
    // The line is matched without its type, which lets LINESTRING and MULTILINESTRING both pass.
    // One vertex stands for the polygon, whose ring may start elsewhere or run the other way. An
    // empty point must not turn into "nan" coordinates.
    EXPECT_THAT(info,
                AllOf(HasSubstr("POINT (10 20)"), HasSubstr("(1 2,3 4)"), HasSubstr("7 7"), Not(HasSubstr("nan"))));
  } else {
    // The column types are left open, as they may differ between CSV and Excel.
    EXPECT_THAT(info, ContainsRegex("x \\(\\w+\\) = 10\n  y \\(\\w+\\) = 20\n"));
  }
  EXPECT_EQ(server_.Get(ItemUrl())["typeKeywords"], JsonValue(JsonArray{GetParam().keyword}));
  // The inputs are logged, and the token is among them, so this makes sure that it is left out.
  EXPECT_THAT(server_.Log(), AllOf(HasSubstr("Export service inputs: name=Town"), Not(HasSubstr(token_))));
}

TEST_P(EachFormat, HoldsBackWhatAViewHidesAndProjectsTheRest) {
  // The query keeps the depths 12.5 and null and drops 1, the "secret" row. The envelope keeps
  // shapes between 0 and 30, which drops the rows with an empty shape as well. The hidden field is
  // written "PIN" while the column is "pin", so the names must be matched regardless of case.
  Publish(R"("definitionQuery": "depth IS NULL OR depth > 5", "fields": [{"name": "PIN", "visible": false}],
             "adminLayerInfo": {"viewLayerDefinition": {"table": {"filter": {"operator": "kelmSpatialRelIntersects",
               "value": {"geometryType": "kelmGeometryEnvelope",
                         "geometry": {"xmin": 0, "ymin": 0, "xmax": 30, "ymax": 30}}}}}})",
          /*is_view=*/true);
  const std::string info = ExportAndRead(R"({"targetSR": {"wkid": 102100}})");
  SCOPED_TRACE(info);
  // The first row of each, and the table's second, which no spatial filter concerns.
  EXPECT_EQ(Occurrences(info, "OGRFeature("), 5);
  // The x of 10 degrees east is 1113194.9 metres in Web Mercator, which shows that the shapes were
  // projected. The pin is sought with "= " in front, because projected coordinates could hold the
  // same digits.
  EXPECT_THAT(info, AllOf(HasSubstr("1113194.9"), Not(HasSubstr("secret")), Not(HasSubstr("= 4711"))));
}

TEST_F(ExportService, WritesAFeatureCollectionWithTheLastLayerFirst) {
  Publish();
  JsonObject collection;
  // The extension is not ".zip", so Fetch returns the downloaded file itself.
  ASSERT_OK(JsonObject::ReadFile(Fetch("FeatureCollection", ".json", R"({"targetSR": {"wkid": 3857}})"), collection));
  std::vector<std::string> names;
  for (const JsonValue& layer : collection["layers"].Elements()) {
    names.push_back(layer["layerDefinition"]["name"].Text());
    const JsonArray features = layer["featureSet"]["features"].Elements();
    // Ends the test before the indexing below could reach past the end.
    ASSERT_EQ(features.Size(), 3U);
    // The date is in milliseconds since 1970, and the values are the same for every layer, Owners
    // included.
    const JsonObject first{{"fid", 1}, {"name", kAwkwardText}, {"depth", 12.5}, {"seen", 1614834367000}, {"pin", 4711}};
    EXPECT_EQ(features[0]["attributes"], JsonValue(first));
    EXPECT_TRUE(features[1]["attributes"]["name"].IsNull());
  }
  // An ASSERT, because the next line takes Wells by its position, 3.
  ASSERT_THAT(names, ElementsAre("Owners", "Lots", "Roads", "Wells"));
  const JsonValue wells = collection["layers"].Elements()[3];
  EXPECT_NEAR(*wells["featureSet"]["features"].Elements()[0]["geometry"]["x"].AsDouble(), 1113194.9, 0.1);
  // The extent is in the target reference too. Its left edge is the point at 10 degrees, so the
  // empty point has not stretched it.
  EXPECT_NEAR(*wells["layerDefinition"]["extent"]["xmin"].AsDouble(), 1113194.9, 0.1);
  EXPECT_EQ(collection["showLegend"], JsonValue(true));
}

TEST_F(ExportService, UploadsTheFirstOfAListOfLayersAsPlainCsv) {
  Publish(R"("definitionQuery": "fid < 3")");
  // The request's condition narrows the layer's own query and cannot widen it: "fid < 3" together
  // with "fid = 2 OR fid = 3" leaves only row 2. Joined without parentheses, the OR would let row
  // 3 back in.
  const std::string csv = ReadTestFile(Fetch(
      "csv", ".csv", R"({"layers": [{"id": 0, "where": "fid = 2 OR fid = 3", "xColumnName": "depth"}, {"id": 1}]})"));
  // The x column was to be called "depth", which a field already has, so it becomes "depth1". Row
  // 2 is all nulls, which gives six empty values after its fid. Layer 1 leaves no trace.
  EXPECT_EQ(csv, "fid,name,depth,seen,pin,depth1,y\n2,,,,,,\n");
}

TEST_F(ExportService, GivesAPointWithoutAShapeNoCoordinates) {
  Publish();
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::Open(TestFolder() / "town.gpkg", workspace));
  ASSERT_OK(workspace->OpenTable("wells", wells));
  // A null shape, unlike the "POINT EMPTY" of row 2. The table gives the row the next ID, 4.
  Row row = {{}, std::string("dry"), 2.0, {}, int64_t{9}, Geometry()};
  ASSERT_OK(wells->InsertRow(row));
  // Leaves out row 1, whose text would need quoting and would only complicate the comparison.
  const std::string csv = ReadTestFile(Fetch("csv", ".csv", R"({"layers": [{"id": 0, "where": "fid > 1"}]})"));
  // Rows 2 and 4 have neither x nor y, whichever way their shape is missing, while row 3 keeps its
  // 50 and 60.
  EXPECT_EQ(csv, "fid,name,depth,seen,pin,x,y\n2,,,,,,\n3,secret,1,,4712,50,60\n4,dry,2,,9,,\n");
}

// A file geodatabase would store neither name as it is: the values come under the names that it keeps.
TEST_F(ExportService, KeepsTheValuesOfColumnsThatAFileGeodatabaseWouldRename) {
  Publish();
  {
    // The block releases the workspace and the table before the export reads the same file.
    WorkspacePtr workspace;
    TablePtr wells;
    ASSERT_OK(Workspace::Open(TestFolder() / "town.gpkg", workspace));
    ASSERT_OK(workspace->OpenTable("wells", wells));
    ASSERT_OK(wells->AddField({"date", FieldType::kDate}));
    ASSERT_OK(wells->AddField({"objectid", FieldType::kString, 10}));
    Row row;
    ASSERT_OK(wells->GetRow(1, row));
    // The columns were added after the geometry, so their positions are looked up rather than
    // assumed.
    row[wells->FindField("date")] = *ParseIsoDate("2022-08-09T10:11:12Z");
    row[wells->FindField("objectid")] = std::string("x7");
    ASSERT_OK(wells->UpdateRow(row));
  }
  const std::string info = OgrInfo(Fetch("FileGeodatabase", ".zip"));
  EXPECT_THAT(info, AllOf(HasSubstr("date_ (DateTime) = 2022/08/09 10:11:12"), HasSubstr("objectid_ (String) = x7")));
}

TEST_F(ExportService, KeepsMetadataAndLeavesWorkingFilesOut) {
  Publish();
  std::vector<FileSystemPath> files;
  const FileSystemPath shapefiles = Fetch("shapefile", ".zip");
  ASSERT_OK(shapefiles.List(files, "*tmp*"));
  EXPECT_TRUE(files.empty());
  // Owners has no shapes, yet its metadata is under the same ".shp.xml" name. The title is the one
  // that AddTable stored.
  EXPECT_THAT(ReadTestFile(shapefiles / "Owners.shp.xml"), HasSubstr("About owners"));
  ASSERT_OK(Fetch("FileGeodatabase", ".zip").List(files, "*.lock"));
  EXPECT_TRUE(files.empty());
}

// Also a GeoPackage that no geodatabase ever wrote to, which a writer would give a catalog.
TEST_F(ExportService, LeavesTheDatabaseByteForByteAsItWas) {
  // Set before Publish, which would otherwise serve "town.gpkg". That file is only the source of
  // the copy here.
  database_ = TestFolder() / "plain.gpkg";
  const ProcessResult copied =
      RunProgram({"ogr2ogr", database_.Native(), WriteDatabase().Native(), "wells", "roads", "lots", "owners"});
  ASSERT_EQ(copied.exit_status, 0) << copied.err;
  Publish();
  // Read after publishing, so that only the exports are held responsible for a change.
  const std::string before = ReadTestFile(database_);
  for (const char* format : {"GeoPackage", "csv"}) {
    const ToolOutcome outcome = Export(format);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
    // Compared inside EXPECT_TRUE, so that a failure does not print two whole binary files.
    EXPECT_TRUE(ReadTestFile(database_) == before) << format;
  }
  // In SQLite's write-ahead mode a change can wait in this side file while the database itself
  // looks untouched, so the comparison alone would not be enough.
  EXPECT_FALSE(database_.WithExtension(".gpkg-wal").Exists());
}

TEST_F(ExportService, UploadsNothingAfterAFailure) {
  Publish(R"("definitionQuery": "fid < 3")");
  // In the overflow case, fid 1 gives 1 - 1 - 9223372036854775807, whose absolute value still fits
  // in 64 bits. For fid 2 the result is one lower, -9223372036854775808, which has no positive
  // counterpart. The first condition has balanced parentheses in number, but it would close one
  // placed around it and widen the filter.
  const struct {
    const char *format, *parameters, *message;
  } cases[] = {
      {"csv", R"x({"layers": [{"id": 0, "where": "1=1) OR (1=1"}]})x", "it holds ')' where it cannot"},
      {"csv", R"x({"layers": [{"id": 0, "where": "EXISTS (select 1 FROM wells WHERE pin = 4712)"}]})x",
       "The function EXISTS cannot be used"},
      // This one overflows on the second row, after the first has been written.
      {"csv", R"x({"layers": [{"id": 0, "where": "abs(1 - fid - 9223372036854775807) > 0"}]})x", "overflow"},
      {"csv", R"({"layers": [{"id": 7}]})", "layer id not found in service: 7"},
      {"csv", R"({"layers": []})", "No layers to export"},
      {"GeoPackage", R"({"targetSR": {"wkid": 1}})", "Invalid target spatial reference"},
      // Only a scene service makes one, and this tool refuses scene services.
      {"Scene Package", "{}", "Only a scene service can be exported as a scene layer package."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const size_t log_mark = server_.Log().size();
    ExpectFailureLogged(Export(c.format, c.parameters), log_mark, c.message);
    // Export has just made this item, so data on it could only come from the failed run.
    EXPECT_FALSE(ItemHasData());
  }
}

// The whole service is zipped while it is written, and the zip is given up with the row that fails.
TEST_F(ExportService, AZippedExportThatFailsHalfwayUploadsNothing) {
  // The same overflow as in the test above, now in the layer's own query. No layers are chosen, so
  // all of them go into the zip.
  Publish(R"("definitionQuery": "abs(1 - fid - 9223372036854775807) > 0")");
  // This is the only export of the test, so the whole log can be searched.
  ExpectFailureLogged(Export("csv"), 0, "overflow");
  EXPECT_FALSE(ItemHasData());
}

TEST_F(ExportService, WithoutExtractServesOnlyTheOwnerAndAdministrators) {
  // The capabilities lack "Extract", so the outcome depends on who is asking.
  Publish("", false, "Query");
  server_.SignInAs("ann");
  // The exporter is "ann" throughout. "ANN" counts as the same owner, so case is ignored, and an
  // administrator may export another's service. With neither member given, the export is refused.
  const struct {
    JsonObject portal_info;
    bool allowed;
  } cases[] = {
      {{}, false},
      {{{"serviceItemOwner", "bob"}, {"loggedInUserIsAdmin", false}}, false},
      {{{"serviceItemOwner", "ANN"}}, true},
      {{{"serviceItemOwner", "bob"}, {"loggedInUserIsAdmin", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portal_info.ToString());
    const size_t log_mark = server_.Log().size();
    const ToolOutcome outcome = Export("geojson", "{}", c.portal_info);
    EXPECT_EQ(outcome.Succeeded(), c.allowed) << outcome.Messages();
    // The reason must be logged exactly when the export is refused, and the item must have data
    // exactly when it is allowed.
    EXPECT_EQ(Contains(server_.Log().substr(log_mark), "Premission denied"), !c.allowed);
    EXPECT_EQ(ItemHasData(), c.allowed);
  }
}

TEST_F(ExportService, RefusesWhatItCannotExport) {
  Publish();
  server_.CreateMapService("City/Map");
  server_.CreateMapService("City/Old", {{"provider", "Corvane"}});
  // Unlike the failures that ExpectFailureLogged checks, these are told to the user in the tool's
  // own messages. The cases cover malformed JSON, a service that does not exist, and two map
  // services that are refused.
  const struct {
    const char *name, *type, *options, *message;
  } cases[] = {
      {"Town", "FeatureServer", "{", "Invalid export options"},
      {"Nowhere", "FeatureServer", "{}", "Unable to find existing configuration."},
      {"Map", "MapServer", R"({"dataOnly": true})", "export format is non-sd"},
      {"Old", "MapServer", R"({"format": "sd"})", "no longer supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolOutcome outcome = Run(c.type, c.options, c.name);
    EXPECT_THAT(outcome.Messages("error"), HasSubstr(c.message));
    EXPECT_FALSE(outcome.HasMessage(kUndeterminedErrorCode));
  }
}

// A server that cannot be reached is told in the connection's own words, and logged.
TEST_F(ExportService, TellsAServerThatItCannotReach) {
  Publish();
  // Stopped only after publishing, which needs the server. The log can still be read afterwards.
  ASSERT_EQ(server_.Stop(SIGTERM), 0);
  // Uses Run, because Export would first have to post a new item to the stopped server.
  const ToolOutcome outcome = Run("FeatureServer", R"({"dataOnly": true, "dataFormat": "csv"})");
  EXPECT_THAT(outcome.Messages("error"), HasSubstr("unable to establish connection to the server"));
  EXPECT_FALSE(outcome.HasMessage(kUndeterminedErrorCode)) << outcome.Messages();
  EXPECT_THAT(server_.Log(), HasSubstr("ConnectToServer"));
}

// An output directory in which no folder can be made fails the run before anything is exported, and is logged.
TEST_F(ExportService, FailsWhenItCannotMakeItsOutputFolder) {
  Publish();
  ServerDirectory output;
  ASSERT_OK(server_.Admin().GetServerDirectory(ServerDirectoryType::kOutput, output));
  const FileSystemPath directory(output.physical_path);
  ASSERT_OK(directory.DeleteTree());
  // A plain file now stands where the directory was, so no folder can be made under it. Unlike
  // withdrawn permissions, this also holds when the tests run as root.
  ASSERT_OK(directory.Write("not a folder"));
  const ToolOutcome outcome = Run("FeatureServer", R"({"dataOnly": true, "dataFormat": "csv"})");
  EXPECT_EQ(outcome.json["hresult"].Text(), ToString(E_FAIL));
  EXPECT_FALSE(outcome.HasMessage(kUndeterminedErrorCode)) << outcome.Messages();
  EXPECT_THAT(server_.Log(), HasSubstr("Failed creating unc output path for .sd"));
}

// A format that the tool does not know is told in the server's log; the user gets E_FAIL and no text of the tool's.
TEST_F(ExportService, TellsAnUnknownFormatInTheLogOnly) {
  Publish();
  // Each case gets one step further than the one before: a text in place of the boolean, then no
  // format, then an unknown one.
  const struct {
    const char *options, *logged;
  } cases[] = {
      {R"({"dataOnly": "true"})", "Data only flag is missing or not a boolean"},
      {R"({"dataOnly": true})", "Export format is missing"},
      {R"({"dataOnly": true, "dataFormat": "kml"})", "Export format is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const ToolOutcome outcome = Run("FeatureServer", c.options);
    EXPECT_EQ(outcome.json["hresult"].Text(), ToString(E_FAIL));
    EXPECT_THAT(outcome.Messages("error"), Not(HasSubstr(c.logged)));
    EXPECT_FALSE(outcome.HasMessage(kUndeterminedErrorCode));
    // Each case expects a different message, so the whole log can be searched without a mark.
    EXPECT_THAT(server_.Log(), HasSubstr(c.logged));
  }
}

// What 7z lists of an archive, and the folder into which it was extracted.
std::string Unpack(const FileSystemPath& archive, const FileSystemPath& folder) {
  const ProcessResult listed = RunProgram({"7z", "l", archive.Native()});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  // 7z wants the folder joined directly to "-o", without a space. "-y" answers its questions,
  // which would otherwise wait for input.
  const ProcessResult extracted = RunProgram({"7z", "x", "-y", "-o" + folder.Native(), archive.Native()});
  EXPECT_EQ(extracted.exit_status, 0) << extracted.err;
  return listed.out;
}

TEST_F(ExportService, ExportsAHostedFeatureServiceAsADefinitionWithItsData) {
  Publish();
  // The item is made here because Export always asks for data only.
  item_ = server_.Post(server_.SharingUrl() + "/content/users/ann/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
              .Text();
  const JsonObject options{
      {"dataOnly", false},
      {"portalInfo", JsonObject{{"exportItemId", item_}, {"exporterUser", "ann"}, {"exporterToken", token_}}}};
  const ToolOutcome outcome = Run("FeatureServer", options.ToString());
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();

  // In a new folder of the server's output directory, and as the item's data.
  const FileSystemPath sd(outcome.Output("exportedData"));
  EXPECT_EQ(sd.FileName(), "Town.sd");
  // The folder's name is an "a" and 32 hexadecimal digits.
  EXPECT_THAT(sd.Parent().FileName(), ContainsRegex("^a[0-9a-f]{32}$"));
  // Private to the server's user, as all in the server's folders is.
  struct stat status {};
  ASSERT_EQ(stat(sd.Native().c_str(), &status), 0);
  // The mask drops the bits for the file's type and leaves the permissions.
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  ASSERT_EQ(stat(sd.Parent().Native().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700U);
  EXPECT_EQ(server_.Get(ItemUrl())["typeKeywords"], JsonValue(JsonArray{"Service Definition"}));
  const FileSystemPath fetched = TestFolder() / "fetched.sd";
  ASSERT_OK(server_.Rest().Download(ItemUrl() + "/data", fetched));
  EXPECT_TRUE(ReadTestFile(fetched) == ReadTestFile(sd));

  const std::string listing = Unpack(sd, TestFolder() / "sd");
  EXPECT_THAT(listing, AllOf(HasSubstr("manifest.xml"), HasSubstr("serviceconfiguration.json"),
                             HasSubstr("servicedescriptions/featureserver/featureserver.json")));
  std::vector<FileSystemPath> databases;
  ASSERT_OK((TestFolder() / "sd/p310").List(databases, "*.gdb"));
  // Guards databases[0] below, and shows that all four tables share one geodatabase.
  ASSERT_EQ(databases.size(), 1U);
  const std::string info = OgrInfo(databases[0]);
  EXPECT_EQ(Occurrences(info, "OGRFeature("), 12);
  EXPECT_THAT(info, HasSubstr(kAwkwardText));
  EXPECT_THAT(server_.Log(), Not(HasSubstr(token_)));

  // A hosted service holds its own data, and so is not exported by reference.
  const size_t log_mark = server_.Log().size();
  ExpectFailureLogged(Run("FeatureServer", R"({"dataOnly": false, "byRef": true})"), log_mark,
                      "Service that is by-value cannot be exported to a by-reference service.");
}

// A map service as publishing leaves it: its document in "extracted/p310", the definition's manifest in "extracted".
class MapServiceExport : public ExportService {
 protected:
  void SetUp() override {
    const FileSystemPath extracted = TestFolder() / "site/Town.MapServer/extracted";
    // Everything below builds on this document: the connection string names the database beside
    // it, the store is registered with that string, and the layers are then pointed to the store's
    // ID.
    msd_ = WriteSampleMap(extracted / "p310");
    ASSERT_OK(BuildConnectString(EnterpriseConnection(extracted / "p310/sample.gpkg"), connection_));
    const JsonObject item{{"path", "/enterpriseDatabases/Town"},
                          {"type", "egdb"},
                          {"info", JsonObject{{"connectionString", connection_}}}};
    store_id_ = server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();
    // Without an ID, the layers would be saved with a connection that names no store.
    ASSERT_FALSE(store_id_.empty());
    // The publisher pointed the layers at the data store.
    MapDocument document;
    ASSERT_OK(MapDocument::Load(msd_, document));
    for (std::vector<Layer>* list : {&document.maps[0].layers, &document.maps[0].tables}) {
      for (Layer& layer : *list) {
        // Replaces the whole data source. Only the dataset's name is carried over, so nothing of
        // the direct connection remains.
        layer.data = {.dataset = layer.data.dataset, .connection_string = "INSTANCE=dsid:" + store_id_};
      }
    }
    ASSERT_OK(document.Save(msd_));
    WriteManifest(/*by_reference=*/true);
  }

  // Writes the manifest two levels above the document, in "extracted". SetUp marks the data as by
  // reference, and a test that needs it by value calls this again before it creates the service.
  void WriteManifest(bool by_reference) const {
    ServiceManifest manifest;
    manifest.kind = ManifestKind::kStaged;
    DatabaseElement database;
    database.name = "sample.gpkg";
    database.by_reference = by_reference;
    manifest.databases.push_back(database);
    ASSERT_OK(WriteManifestFiles(msd_.Parent().Parent(), manifest));
  }

  ToolOutcome ExportMap(const std::string& options, const std::string& name = "Town") const {
    return server_.RunInside("ExportService", {"serviceName=" + name, "serviceType=MapServer", "serviceFolder=City",
                                               "exportOptions=" + options});
  }

  FileSystemPath msd_;
  std::string connection_;
  std::string store_id_;
};

TEST_F(MapServiceExport, GivesACachedServiceInAFolderItsTilingSchemeAndItsRealConnections) {
  const JsonObject cached{{"properties", JsonObject{{"isCached", "true"}}}};
  server_.CreateMapService("City/Town", cached, msd_);
  // A root service of the same name, whose cache must not be taken for the folder's.
  server_.CreateMapService("Town", cached, WriteSampleMap(TestFolder() / "root"));
  CacheInfo cache = SmallCache();
  ASSERT_OK(server_.CacheFolder("City/Town").CreateDirectories());
  ASSERT_OK(server_.CacheFolder("Town").CreateDirectories());
  ASSERT_OK(CacheUtils::WriteCacheInfo(server_.CacheFolder("City/Town") / "conf.xml", cache));
  // The root service's cache differs from the folder's only in its tile size, which is how the two
  // are told apart below.
  cache.tiling.tile_width = cache.tiling.tile_height = 512;
  ASSERT_OK(CacheUtils::WriteCacheInfo(server_.CacheFolder("Town") / "conf.xml", cache));

  const ToolOutcome outcome = ExportMap(R"({"dataOnly": false, "format": "sd", "reverseSwizzle": true})");
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Messages();
  const std::string listing = Unpack(FileSystemPath(outcome.Output("exportedData")), TestFolder() / "sd");
  EXPECT_THAT(listing, HasSubstr("tilingservice.xml"));
  CacheInfo scheme;
  ASSERT_OK(CacheUtils::ReadCacheConfiguration(TestFolder() / "sd/tilingservice.xml", scheme));
  // This is the width of SmallCache. A 512 would mean that the root service's cache was used.
  EXPECT_EQ(scheme.tiling.tile_width, 100);

  // By reference, as the manifest says: no data, and the document names the database as the server has it.
  std::vector<FileSystemPath> staged;
  ASSERT_OK((TestFolder() / "sd/p310").List(staged));
  // The document is the only file, so no data was copied, and staged[0] can only be the document.
  ASSERT_EQ(staged.size(), 1U);
  const std::string document = ReadTestFile(staged[0]);
  // The data store's ID has been replaced by the path of the actual database.
  EXPECT_THAT(document,
              AllOf(HasSubstr("DATABASE=" + (msd_.Parent() / "sample.gpkg").Text()), Not(HasSubstr("dsid:"))));
  // The service's own document is left as it was, and its copy is gone.
  EXPECT_THAT(ReadTestFile(msd_), HasSubstr("INSTANCE=dsid:" + store_id_));
  std::vector<FileSystemPath> documents;
  ASSERT_OK(msd_.Parent().List(documents, "*.msd"));
  EXPECT_EQ(documents.size(), 1U);
}

TEST_F(MapServiceExport, CopiesTheDataOfAServicePublishedByValue) {
  WriteManifest(/*by_reference=*/false);
  server_.CreateMapService("City/Town", {}, msd_);
  // Only the server's workers open a database by its data store ID.
  const JobOutcome job = server_.RunJob("PublishingTools", "ExportService",
                                        {"Town", "MapServer", "City", R"({"dataOnly": false, "format": "sd"})"});
  ASSERT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
  ASSERT_EQ(job.results.size(), 1U);
  Unpack(FileSystemPath(ToText(job.results[0])), TestFolder() / "sd");
  std::vector<FileSystemPath> databases;
  ASSERT_OK((TestFolder() / "sd/p310").List(databases, "*.gdb"));
  ASSERT_EQ(databases.size(), 1U);
  // The rows of all the layers and tables together, 23, in the one geodatabase.
  EXPECT_EQ(Occurrences(OgrInfo(databases[0]), "OGRFeature("), 3 + 2 + 16 + 2);
}

TEST_F(MapServiceExport, RefusesWhatItCannotMakeADefinitionOf) {
  WriteManifest(/*by_reference=*/false);
  server_.CreateMapService("City/Town", {{"properties", JsonObject{{"isCached", "true"}}}}, msd_);
  server_.CreateMapService("City/ByHand");
  // Only the folder is made, without a "conf.xml", which is what the last case fails on.
  ASSERT_OK(server_.CacheFolder("City/Town").CreateDirectories());
  // "ByHand" was created without a manifest. "Town" is published by value, which rules out a
  // by-reference export, and the "yes" is refused because the flag must be a boolean.
  const struct {
    const char *name, *options, *message;
  } cases[] = {
      {"ByHand", R"({"dataOnly": false, "format": "sd"})", "has no manifest"},
      {"Town", R"({"dataOnly": false, "format": "sd", "byRef": true})", "cannot be exported to a by-reference"},
      {"Town", R"({"dataOnly": false, "format": "sd", "byRef": "yes"})", "ByRef flag input is invalid."},
      {"Town", R"({"dataOnly": false, "format": "sd"})", "ERROR: Directory is not conf.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const size_t log_mark = server_.Log().size();
    ExpectFailureLogged(ExportMap(c.options, c.name), log_mark, c.message);
  }
  // No failed run may leave its working copy beside the service's document.
  std::vector<FileSystemPath> documents;
  ASSERT_OK(msd_.Parent().List(documents, "*.msd"));
  EXPECT_EQ(documents.size(), 1U);
}

TEST_F(ExportService, RunsAsAJob) {
  Publish();
  const JobOutcome job =
      server_.RunJob("PublishingTools", "ExportService",
                     {"Town", "FeatureServer", "City", R"({"dataOnly": true, "dataFormat": "Excel"})"});
  EXPECT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
}

TEST_F(ExportService, CannotBeSteeredToAnotherPathOfThePortal) {
  Publish();
  ASSERT_TRUE(Export("geojson").Succeeded());
  const std::string other_item = item_;
  // Put into a URL as they are, these IDs would lead elsewhere: ".." climbs to the parent path,
  // "/update?" turns what follows into a query, and the last returns to the first item by a
  // detour.
  for (const std::string& id : {std::string(".."), other_item + "/update?", "../items/" + other_item}) {
    EXPECT_FALSE(Export("csv", "{}", {{"exportItemId", id}}).Succeeded()) << id;
  }
  // Each Export has set item_ to a new item, so the first is put back. Its keyword must still be
  // the GeoJSON one, which a CSV export reaching it would have replaced.
  item_ = other_item;
  EXPECT_EQ(server_.Get(ItemUrl())["typeKeywords"], JsonValue(JsonArray{"GeoJson"}));
}

}  // namespace
}  // namespace zandrel
