/*
 * Publishes zipped file geodatabases and GeoPackages through a running test server and checks the
 * services, rows and items that come of it. A test builds its source on disk, adds it as a portal
 * item and publishes that item by its id. The results are read back over REST, and for the
 * relationship class from the server's managed GeoPackage. Sources or options that cannot be
 * published must fail with a message that tells why.
 */
#include "platform/framework/files/zip.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/table.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Each name must be a field of the table, as the index found is used directly. Fields that are not
// named keep what NewRow gave them.
HRESULT AddRow(Table& table, const std::vector<std::pair<std::string, FieldValue>>& values) {
  Row row = table.NewRow();
  for (const auto& [name, value] : values) row[table.FindField(name)] = value;
  return table.InsertRow(row);
}

// A geodatabase with a feature dataset, a table and a relationship class between them, zipped in a folder.
FileSystemPath MakeZippedGeodatabase() {
  // The folder is zipped as a whole later on, so nothing but the geodatabase may be put in it.
  const FileSystemPath folder = TestFolder() / "zip";
  EXPECT_OK(folder.CreateDirectories());
  WorkspacePtr gdb;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, folder / "water.gdb", gdb));
  Field shape{"Shape", FieldType::kGeometry};
  shape.geometry = {GeometryType::kPolyline, SpatialReference::WebMercator()};
  TablePtr pipes;
  TablePtr inspections;
  // Pipes lies inside a feature dataset and Inspections at the top level, so the relationship
  // class made below reaches across that border.
  EXPECT_OK(gdb->CreateTable("Pipes", {{"OBJECTID", FieldType::kOID}, shape, {"PipeId", FieldType::kInteger}}, pipes,
                             {.feature_dataset = "Network"}));
  EXPECT_OK(gdb->CreateTable(
      "Inspections", {{"OBJECTID", FieldType::kOID}, {"PipeId", FieldType::kInteger}, {"Note", FieldType::kString}},
      inspections));
  for (int id = 1; id <= 2; ++id) {
    Geometry line;
    EXPECT_OK(Geometry::FromWkt(fmt::format("LINESTRING ({} 0, {} 100)", id * 100, id * 100),
                                SpatialReference::WebMercator(), line));
    EXPECT_OK(AddRow(*pipes, {{"Shape", line}, {"PipeId", int64_t{id}}}));
  }
  // All three notes belong to pipe 1 and none to pipe 2, so the row counts of the two tables
  // differ, three against two, and cannot be mistaken for each other.
  for (const char* note : {"rust", "fine", "leak"}) {
    EXPECT_OK(AddRow(*inspections, {{"PipeId", int64_t{1}}, {"Note", std::string(note)}}));
  }
  EXPECT_OK(CreateRelationshipClass(*gdb, {.name = "PipeInspections",
                                           .origin = "Pipes",
                                           .destination = "Inspections",
                                           .origin_primary_key = "PipeId",
                                           .origin_foreign_key = "PipeId"}));
  // The workspace and both tables are let go before the zip is written, so that none of them still
  // holds the geodatabase open while its files are read.
  gdb.reset();
  pipes.reset();
  inspections.reset();
  ZipWriter zip;
  // The archive is written beside the folder and not in it, so that it does not take in itself.
  const FileSystemPath archive = TestFolder() / "water.zip";
  EXPECT_OK(zip.Open(archive));
  EXPECT_OK(zip.AddFolder(folder));
  EXPECT_OK(zip.Commit());
  return archive;
}

std::string AddFileItem(const TestServer& server, const FileSystemPath& file, const std::string& type) {
  std::string id;
  EXPECT_OK(AddPortalFileItem(server.Rest(), server.SharingUrl(), {.file = file, .type = type}, id));
  return id;
}

TEST(FileGdbHandler, PublishesAZippedGeodatabaseWithItsFeatureDatasetAndRelatedTable) {
  const TestServer server;
  const std::string source = AddFileItem(server, MakeZippedGeodatabase(), "File Geodatabase");
  const JsonObject published = server.Publish(
      {{"itemId", source}, {"filetype", "fileGeodatabase"}, {"publishParameters", R"({"name": "Water"})"}});
  const JsonObject service = published["services"].Elements()[0].Members();
  const std::string url = service["serviceurl"].Text();
  ASSERT_THAT(url, HasSubstr("/Water/FeatureServer")) << published.ToString();

  const JsonObject description = server.Get(url);
  ASSERT_EQ(description["layers"].Elements().Size(), 1U) << description.ToString();
  ASSERT_EQ(description["tables"].Elements().Size(), 1U) << description.ToString();
  const JsonObject layer = server.Get(url + "/0");
  EXPECT_THAT(layer["fields"].ToString(), HasSubstr("PipeId"));
  // The attributes and the count are read through the service, as a client would see them. The
  // same call serves the layer and the table, since both are addressed by their id under the
  // service URL.
  const auto rows = [&](int id) {
    return server.Get(fmt::format("{}/{}/query", url, id), {{"where", "1=1"}, {"outFields", "*"}})["features"]
        .Elements();
  };
  EXPECT_EQ(rows(0).Size(), 2U);
  // The id of the table is taken from the description and not assumed. A missing one becomes -1,
  // which fails the count below.
  const int table_id = description["tables"].Elements()[0]["id"].AsInt().value_or(-1);
  EXPECT_EQ(rows(table_id).Size(), 3U);

  // The relationship class came along, between the copies of its two tables.
  WorkspacePtr managed;
  // The server is still running on this file, so it is opened for reading only.
  ASSERT_OK(Workspace::Open(server.Root() / "data/managed.gpkg", managed, WorkspaceAccess::kReadOnly));
  std::vector<RelationshipClass> relationships;
  ASSERT_OK(GetRelationshipClasses(*managed, relationships));
  // The relationships are joined into one text, so a failed match prints them all. An entry reads
  // like "PipeInspections: Pipes -> Inspections; ".
  std::string found;
  for (const RelationshipClass& relationship : relationships) {
    found += relationship.name + ": " + relationship.origin + " -> " + relationship.destination + "; ";
  }
  EXPECT_THAT(found, HasSubstr("PipeInspections"));
  // The copies need not have exactly the names of the source tables, so the pattern allows more
  // characters around them. Leaving out ";" keeps the match within one relationship, as each entry
  // ends with one.
  EXPECT_THAT(found, testing::ContainsRegex("Pipes[^;]* -> [^;]*Inspections")) << found;

  // This is the item of the new service, not the file item that was published. The publish
  // parameters are kept with it.
  const std::string item = server.SharingUrl() + "/content/items/" + service["serviceItemId"].Text();
  EXPECT_EQ(server.Get(item + "/status")["status"].Text(), "completed");
  EXPECT_EQ(server.Get(item + "/info/publishParameters.json")["name"].Text(), "Water");
}

FileSystemPath MakeGeoPackage() {
  WorkspacePtr gpkg;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "wells.gpkg", gpkg));
  Field shape{"Shape", FieldType::kGeometry};
  shape.geometry = {GeometryType::kPoint, SpatialReference::Wgs84()};
  TablePtr wells;
  EXPECT_OK(gpkg->CreateTable("Wells", {{"OBJECTID", FieldType::kOID}, shape, {"Depth", FieldType::kDouble}}, wells));
  for (const double depth : {12.5, 30.0, 7.25}) {
    EXPECT_OK(AddRow(*wells, {{"Shape", Geometry::FromPoint({10, 60}, SpatialReference::Wgs84())}, {"Depth", depth}}));
  }
  // The path is read before the workspace and the table go out of scope, which they do as the
  // function returns, before the file is added as an item.
  return gpkg->Path();
}

TEST(GeopackageHandler, PublishesEveryRowAndRefusesAnotherOutputType) {
  const TestServer server;
  const std::string source = AddFileItem(server, MakeGeoPackage(), "GeoPackage");
  const std::string publish = server.SharingUrl() + "/content/users/admin/publish";
  // The file type is in capitals here and in small letters in the refusals below. Both name the
  // same handler.
  const JsonObject published =
      server.Publish({{"itemId", source}, {"filetype", "GEOPACKAGE"}, {"publishParameters", R"({"name": "Wells"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  const JsonArray features =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
  ASSERT_EQ(features.Size(), 3U);
  // The rows come back in the order of their insertion, so the third has the last depth. 7.25 has
  // an exact binary form and can be compared without a tolerance.
  EXPECT_EQ(features[2]["attributes"]["Depth"].AsDouble(), 7.25);

  // A zip that holds only a scratch geodatabase has nothing to publish.
  ZipWriter zip;
  ASSERT_OK(zip.Open(TestFolder() / "scratch.zip"));
  ASSERT_OK(zip.Add("Scratch.gdb/gdb", "x"));
  ASSERT_OK(zip.Commit());
  const std::string scratch_only = AddFileItem(server, TestFolder() / "scratch.zip", "File Geodatabase");
  // The first refusal has a good source and a wrong output type. The second has good parameters
  // and a source without a usable geodatabase.
  const struct {
    RequestParameters parameters;
    std::string error;
  } refusals[] = {
      {{{"itemId", source},
        {"filetype", "geopackage"},
        {"outputType", "SceneService"},
        {"publishParameters", R"({"name": "Wells3d"})"}},
       "Invalid output type: SceneService"},
      {{{"itemId", scratch_only}, {"filetype", "fileGeodatabase"}, {"publishParameters", R"({"name": "None"})"}},
       "No file gdb found."},
  };
  const auto items = [&] {
    return server.Get(server.SharingUrl() + "/content/users/admin")["items"].Elements().Size();
  };
  // Counted after both sources were added, so a later difference can only come from the failed
  // publishes.
  const size_t before = items();
  for (const auto& refusal : refusals) {
    JsonObject reply;
    // The publish runs as a job, so the test waits for its end before it reads the error and
    // counts the items.
    EXPECT_FALSE(SUCCEEDED(PublishAndWait(server.Rest(), publish, refusal.parameters, reply)));
    EXPECT_THAT(GetErrorDescription(), HasSubstr(refusal.error));
  }
  // The failed jobs took their new service items with them.
  EXPECT_EQ(items(), before);
  // The refused publish asked for the name Wells3d, and the name must be free again once it has
  // failed.
  const JsonObject self = server.Get(server.SharingUrl() + "/portals/self/isServiceNameAvailable",
                                     {{"name", "Wells3d"}, {"type", "FeatureService"}});
  EXPECT_EQ(self["available"].AsBool(), true);
  // The service published above is called "Wells" and the question is for "wells", so names that
  // differ only in case count as taken.
  EXPECT_EQ(server
                .Get(server.SharingUrl() + "/portals/self/isServiceNameAvailable",
                     {{"name", "wells"}, {"type", "FeatureService"}})["available"]
                .AsBool(),
            false);
}

// A GeoPackage whose one layer "counties", of the generic geometry type, holds those features, as `ogr2ogr` writes one.
FileSystemPath MakeGenericGeoPackage(const std::string& name, const std::string& features) {
  // Each call has a folder of its own, named after the package, so two packages in one test do not
  // overwrite each other.
  const FileSystemPath source = TestFolder() / name / "counties.geojson";
  EXPECT_OK(source.Parent().CreateDirectories());
  EXPECT_OK(source.Write(R"({"type": "FeatureCollection", "features": [)" + features + "]}"));
  const FileSystemPath gpkg = TestFolder() / name / (name + ".gpkg");
  // The layer is named "counties" whatever the file is called. This needs the ogr2ogr program on
  // the machine that runs the test, and its error output is shown if it fails.
  const ProcessResult made = RunProgram({"ogr2ogr", "-f", "GPKG", gpkg.Native(), source.Native(), "-nln", "counties"});
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return gpkg;
}

TEST(GeopackageHandler, ALayerOfTheGenericGeometryTypeStagesAsTheOneKindItHoldsAndAMixedOneIsRefused) {
  const TestServer server;
  constexpr const char* kPolygon =
      R"({"type": "Feature", "properties": {"name": "Avon"}, "geometry": {"type": "Polygon",
          "coordinates": [[[0, 0], [0, 1], [1, 1], [0, 0]]]}})";
  constexpr const char* kMultiPolygon =
      R"({"type": "Feature", "properties": {"name": "Isles"}, "geometry": {"type": "MultiPolygon",
          "coordinates": [[[[2, 0], [2, 1], [3, 1], [2, 0]]], [[[4, 0], [4, 1], [5, 1], [4, 0]]]]}})";
  constexpr const char* kPoint =
      R"({"type": "Feature", "properties": {"name": "Town"}, "geometry": {"type": "Point", "coordinates": [0, 0]}})";

  const std::string counties = AddFileItem(
      server, MakeGenericGeoPackage("counties", fmt::format("{},{}", kPolygon, kMultiPolygon)), "GeoPackage");
  const JsonObject published = server.Publish(
      {{"itemId", counties}, {"filetype", "geopackage"}, {"publishParameters", R"({"name": "Counties"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  ASSERT_THAT(url, HasSubstr("/Counties/FeatureServer")) << published.ToString();
  // A polygon and a multipolygon count as one kind, so the layer gets a definite type although the
  // source declares only the generic one.
  EXPECT_EQ(server.Get(url + "/0")["geometryType"].Text(), "kelmGeometryPolygon");
  const JsonArray features =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "name"}, {"returnGeometry", "true"}})["features"]
          .Elements();
  ASSERT_EQ(features.Size(), 2U);
  EXPECT_EQ(features[1]["attributes"]["name"].Text(), "Isles");
  // Each of the two parts of the multipolygon has one outer ring, and both must arrive as rings of
  // a single feature.
  EXPECT_EQ(features[1]["geometry"]["rings"].Elements().Size(), 2U);

  // A point beside a polygon leaves no single kind for the layer to take, so this package is
  // refused.
  const std::string mixed =
      AddFileItem(server, MakeGenericGeoPackage("mixed", fmt::format("{},{}", kPolygon, kPoint)), "GeoPackage");
  JsonObject reply;
  EXPECT_FALSE(SUCCEEDED(PublishAndWait(
      server.Rest(), server.SharingUrl() + "/content/users/admin/publish",
      {{"itemId", mixed}, {"filetype", "geopackage"}, {"publishParameters", R"({"name": "Mixed"})"}}, reply)));
  // The message must name the layer, which is "counties" in this package too, and the kinds that
  // were found in it.
  EXPECT_THAT(GetErrorDescription(), HasSubstr("counties"));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("points and polygons"));
}

}  // namespace
}  // namespace zandrel
