/*
 * Takes GeoJSON files and zipped shapefiles through a test portal: a file is uploaded as an item,
 * published or generated, and the service or the reply is read back over REST. The shapefiles are
 * written by the test itself, packed, and uploaded as one archive. Other archives have no
 * shapefile, unpack far beyond their size, or hold a link, and must be refused.
 * GetErrorDescription() tells why, so it is read right after the failed call. The tests for the
 * last two kinds act as a user they create, not as the admin.
 */
#include <unistd.h>

#include "platform/client/http/rest_connection.h"
#include "platform/framework/files/zip.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

// GeoJSON and shapefile items published and generated through the portal, as a user would.
namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Without a connection the upload is made as the admin. `as` says who uploads and `user` whose
// content the item goes to, so another user needs both.
std::string AddFileItem(const TestServer& server, const FileSystemPath& file, const std::string& type,
                        const RestConnection* as = nullptr, const std::string& user = "admin") {
  std::string id;
  EXPECT_OK(
      AddPortalFileItem(as ? *as : server.Rest(), server.SharingUrl(), {.file = file, .type = type, .user = user}, id));
  return id;
}

constexpr const char* kTown = R"({"type": "FeatureCollection", "features": [
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"name": "well", "depth": 4}},
  {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3, 4]}, "properties": {"depth": 5}},
  {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}, "properties": {"road": "A1"}},
  {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [0, 1], [1, 1], [0, 0]]]},
   "properties": {"lot": "L1"}},
  {"type": "Feature", "geometry": null, "properties": {"note": "no place"}}
]})";

TEST(PortalFileItems, AGeoJsonItemBecomesAServiceOfThreeLayersAndATable) {
  const TestServer server;
  const FileSystemPath file = TestFolder() / "town.geojson";
  ASSERT_OK(file.Write(kTown));
  const std::string source = AddFileItem(server, file, "GeoJson");
  const JsonObject published =
      server.Publish({{"itemId", source}, {"filetype", "geojson"}, {"publishParameters", R"({"name": "Town"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  ASSERT_THAT(url, HasSubstr("/Town/FeatureServer")) << published.ToString();
  const JsonObject description = server.Get(url);
  std::vector<std::string> layers;
  for (const JsonValue& layer : description["layers"].Elements()) layers.push_back(layer["name"].Text());
  // The order matters to the query below, which takes /0 to be the points. The feature without a
  // place is no layer but a row of the one table.
  EXPECT_THAT(layers, ElementsAre("points", "lines", "polygons"));
  ASSERT_EQ(description["tables"].Elements().Size(), 1u);

  const JsonArray points =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "name,depth"}})["features"].Elements();
  ASSERT_EQ(points.Size(), 2u);
  std::vector<std::string> names;
  // ToString() and not Text(), so that a missing name shows as null. The query asks for no order,
  // hence the comparison without one.
  for (const JsonValue& point : points) names.push_back(point["attributes"]["name"].ToString());
  // The second well has no name: it does not take the first one's.
  EXPECT_THAT(names, UnorderedElementsAre("\"well\"", "null"));

  // More than 4000 features are not generated.
  std::string many = R"({"features": [)";
  for (int i = 0; i < 4001; ++i) {
    many += fmt::format(R"({}{{"geometry": {{"type": "Point", "coordinates": [{}, 0]}}, "properties": {{}}}})",
                        i ? "," : "", i % 90);
  }
  many += "]}";
  const FileSystemPath big = TestFolder() / "many.geojson";
  ASSERT_OK(big.Write(many));
  // The upload itself must succeed, since the limit applies to generating and not to adding an
  // item.
  const std::string many_id = AddFileItem(server, big, "GeoJson");
  JsonObject reply;
  EXPECT_FALSE(SUCCEEDED(server.Rest().Post(
      server.SharingUrl() + "/content/features/generate",
      {{"itemid", many_id}, {"filetype", "geojson"}, {"publishParameters", R"({"targetSR": {"wkid": 4326}})"}},
      reply)));
}

TEST(PortalFileItems, TwoPropertiesOfOneFeatureWhoseNamesDifferInCaseKeepAFieldEach) {
  const TestServer server;
  const FileSystemPath file = TestFolder() / "sizes.geojson";
  // "Größe" and "größe" differ in a letter pair within ASCII but contain others outside it, so the
  // comparison of names has to cope with both. The second feature has only the later spellings,
  // "NAME" and "größe".
  ASSERT_OK(file.Write(R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "geometry": null, "properties": {"Name": "a", "NAME": "b", "Größe": 1, "größe": 2}},
    {"type": "Feature", "geometry": null, "properties": {"NAME": "c", "größe": 3}}]})"));
  const std::string source = AddFileItem(server, file, "GeoJson");
  const JsonObject published =
      server.Publish({{"itemId", source}, {"filetype", "geojson"}, {"publishParameters", R"({"name": "Sizes"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  ASSERT_THAT(url, HasSubstr("/Sizes/FeatureServer")) << published.ToString();
  // No feature has a geometry, so the service has a table at /0, without a shape field.
  const JsonObject table = server.Get(url + "/0");
  std::vector<std::string> fields;
  for (const JsonValue& field : table["fields"].Elements()) fields.push_back(field["name"].Text());
  // The second of a feature follows the first, named as the field checker names a name that is taken.
  EXPECT_THAT(fields, ElementsAre("Größe", "größe_1", "Name", "NAME_1", "OBJECTID"));
  const JsonArray rows =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "Größe,größe_1,Name,NAME_1"}})["features"]
          .Elements();
  ASSERT_EQ(rows.Size(), 2u);
  EXPECT_EQ(rows[0]["attributes"].ToString(), R"({"Größe":1,"größe_1":2,"Name":"a","NAME_1":"b"})");
  // A feature with one of them fills the field of the first, as any feature fills a property's field.
  EXPECT_EQ(rows[1]["attributes"].ToString(), R"({"Größe":3,"größe_1":null,"Name":"c","NAME_1":null})");
}

// A shapefile of one point in `folder`.
void WriteWells(const FileSystemPath& folder) {
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(folder.CreateDirectories());
  ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, folder, workspace));
  ASSERT_OK(workspace->CreateTable(
      "wells",
      {{"label", FieldType::kString, 10},
       {.name = "Shape",
        .type = FieldType::kGeometry,
        .geometry = {.type = GeometryType::kPoint, .spatial_reference = SpatialReference::WebMercator()}}},
      wells));
  Row row = wells->NewRow();
  row[wells->FindField("label")] = "east";
  // This many metres along the equator is one degree, so the point has x = 1 once it is converted
  // to WGS 84 (4326).
  row[wells->ShapeIndex()] = Geometry::FromPoint({111319.49079327357, 0}, SpatialReference::WebMercator());
  ASSERT_OK(wells->InsertRow(row));
}

TEST(PortalFileItems, AZippedShapefileComesBackInTheTargetReferenceAndAZipWithoutOneIsRefused) {
  const TestServer server;
  WriteWells(TestFolder() / "archive/parcels");
  ASSERT_OK((TestFolder() / "archive/__MACOSX/parcels").CreateDirectories());
  // Archives made on a Mac carry such "._" companions. This one ends in .shp but is no shapefile,
  // so it must not be taken for the layer.
  ASSERT_OK((TestFolder() / "archive/__MACOSX/parcels/._wells.shp").Write("mac"));
  const FileSystemPath archive = TestFolder() / "parcels.zip";
  ZipWriter zip;
  ASSERT_OK(zip.Open(archive));
  ASSERT_OK(zip.AddFolder(TestFolder() / "archive"));
  // The archive is finished here, before it is uploaded.
  ASSERT_OK(zip.Commit());
  const std::string source = AddFileItem(server, archive, "Shapefile");

  const JsonObject generated = server.Post(
      server.SharingUrl() + "/content/features/generate",
      {{"itemid", source}, {"filetype", "shapefile"}, {"publishParameters", R"({"targetSR": {"wkid": 4326}})"}});
  const JsonValue& point =
      generated["featureCollection"]["layers"].Elements()[0]["featureSet"]["features"].Elements()[0];
  // The shapefile is in Web Mercator and the request asks for 4326, so x is 1 only if the
  // coordinates were converted.
  EXPECT_NEAR(point["geometry"]["x"].AsDouble().value_or(0), 1, 1e-6) << generated.ToString();
  EXPECT_EQ(point["attributes"]["label"].Text(), "east");

  const JsonObject published =
      server.Publish({{"itemId", source}, {"filetype", "shapefile"}, {"publishParameters", R"({"name": "Parcels"})"}});
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  ASSERT_THAT(url, HasSubstr("/Parcels/FeatureServer")) << published.ToString();
  const JsonArray features =
      server.Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}})["features"].Elements();
  ASSERT_EQ(features.Size(), 1u);
  EXPECT_EQ(features[0]["attributes"]["label"].Text(), "east");
  // The text field is as wide as the shapefile's column.
  for (const JsonValue& field : server.Get(url + "/0")["fields"].Elements()) {
    if (field["name"].Text() == "label") EXPECT_EQ(field["length"].AsInt(), 10);
  }

  const FileSystemPath empty = TestFolder() / "empty.zip";
  ZipWriter none;
  ASSERT_OK(none.Open(empty));
  // A sound archive, but with nothing in it that ends in .shp. The item can be added, and the
  // refusal comes when it is published.
  ASSERT_OK(none.Add("readme.txt", "no shapes"));
  ASSERT_OK(none.Commit());
  const std::string empty_id = AddFileItem(server, empty, "Shapefile");
  JsonObject reply;
  EXPECT_TRUE(FAILED(PublishAndWait(
      server.Rest(), server.SharingUrl() + "/content/users/admin/publish",
      {{"itemId", empty_id}, {"filetype", "shapefile"}, {"publishParameters", R"({"name": "None"})"}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("No shape file found."));
}

// 80 MB of zeros beside the shapefile pack into less than a megabyte, past the 100 to 1 that the defaults allow.
TEST(PortalFileItems, AZipThatUnpacksPastItsLimitsIsRefusedOnEveryRoadAndLeavesNoScratch) {
  const TestServer server;
  WriteWells(TestFolder() / "archive");
  ASSERT_OK((TestFolder() / "archive/zeros.bin").Write(std::string(80 << 20, '\0')));
  const FileSystemPath archive = TestFolder() / "bomb.zip";
  ZipWriter zip;
  ASSERT_OK(zip.Open(archive));
  ASSERT_OK(zip.AddFolder(TestFolder() / "archive"));
  ASSERT_OK(zip.Commit());
  ASSERT_OK((TestFolder() / "archive").DeleteTree());
  // The last check of this test uses the same bound to tell unpacked data from the archive, so the
  // archive itself has to be below it.
  ASSERT_LT(archive.FileSize(), 1 << 20);

  const RestConnection ann = server.WithToken(server.CreateUser("ann"));
  // The item belongs to ann, and the requests below use her connection and her publish address.
  const std::string item = AddFileItem(server, archive, "Shapefile", &ann, "ann");
  JsonObject reply;
  EXPECT_TRUE(FAILED(ann.Post(server.SharingUrl() + "/content/features/analyze",
                              {{"itemid", item}, {"filetype", "shapefile"}}, reply)))
      << reply.ToString();
  // The message names the setting that was exceeded. Analyzing and publishing are separate
  // requests, and each has to enforce it.
  EXPECT_THAT(GetErrorDescription(), HasSubstr("ArchiveMaxRatio"));
  EXPECT_TRUE(FAILED(PublishAndWait(
      ann, server.SharingUrl() + "/content/users/ann/publish",
      {{"itemId", item}, {"filetype", "shapefile"}, {"publishParameters", R"({"name": "Bomb"})"}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("ArchiveMaxRatio"));

  // Nothing of what was unpacked is left: no file of the server's is larger than the archive.
  std::vector<FileSystemPath> files;
  ASSERT_OK(server.Root().ListFilesRecursively(files));
  // zeros.bin would be 83886080 bytes, 80 times the bound. The walk covers everything under the
  // server's root, so a file of the server's own that reached 1 MB would fail here too.
  for (const FileSystemPath& file : files) EXPECT_LT(file.FileSize(), 1 << 20) << file.Text();
}

// A link in a user's archive would come out as a plain file that holds where it leads, and the layer read through it
// would be broken: the item is refused, naming the entry.
TEST(PortalFileItems, AZipWithALinkIsRefusedByTheEntrysName) {
  const TestServer server;
  // The link gets a real .dbf to lead to, so the refusal cannot be put down to a link that leads
  // nowhere.
  WriteWells(TestFolder() / "elsewhere");
  WriteWells(TestFolder() / "archive/parcels");
  // symlink() fails if the name is taken, so the real file makes way first.
  ASSERT_OK((TestFolder() / "archive/parcels/wells.dbf").Delete());
  // The target is resolved from the link's own folder: up from parcels to archive, up again to the
  // test folder, then down into elsewhere.
  ASSERT_EQ(symlink("../../elsewhere/wells.dbf", (TestFolder() / "archive/parcels/wells.dbf").Text().c_str()), 0);
  // With -snl, 7z stores the link as a link and not the content it leads to. The paths are
  // relative, so the command counts on starting in the test folder. Packing from within archive
  // makes the entry "parcels/wells.dbf", the name that the error must give.
  const ProcessResult zipped = RunProgram({"sh", "-c", "cd archive && 7z a -tzip -snl ../linked.zip parcels"});
  ASSERT_EQ(zipped.exit_status, 0) << zipped.out << zipped.err;

  const RestConnection ann = server.WithToken(server.CreateUser("ann"));
  const std::string item = AddFileItem(server, TestFolder() / "linked.zip", "Shapefile", &ann, "ann");
  JsonObject reply;
  EXPECT_TRUE(FAILED(PublishAndWait(
      ann, server.SharingUrl() + "/content/users/ann/publish",
      {{"itemId", item}, {"filetype", "shapefile"}, {"publishParameters", R"({"name": "Linked"})"}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("The item 'parcels/wells.dbf' of the archive"));
}

}  // namespace
}  // namespace zandrel
