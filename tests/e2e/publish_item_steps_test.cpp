/*
 * Publishes a hosted feature service from a tiny dataset and follows its dates, field map and
 * metadata to where they end up. The fixture writes a one-row GeoPackage, a map document that
 * refers to it and a draft that refers to the document, then stages the draft into `sd_`; each
 * step builds on the file of the one before, so their order matters. The test uploads that
 * definition, publishes it under a fixed item id, and inspects the managed database, the portal
 * and the server in turn.
 */
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// A town's quake log: its dates are on Oslo's clock, and the layer has metadata of its own.
constexpr std::string_view kMap = R"({"maps": [{"name": "Layers", "layers": [
  {"name": "Quakes", "id": 0, "path": "town.gpkg", "dataset": "quakes",
   "metadata": "<metadata><idAbs>Quakes felt in town</idAbs></metadata>"}]}]})";

// Doubled braces are fmt's escape for literal ones, so the single pair after documentPath is the
// one place filled in. A brace added to this JSON must be doubled too.
std::string Draft(const FileSystemPath& document) {
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 1, "byReference": false,
  "properties": {{"CallingContext": 0, "PortalVersion": "8.0", "IsPortal": "true"}},
  "itemInfo": {{"title": "Quakes", "tags": ["town"], "snippet": "Quakes"}},
  "resources": [{{"name": "Quakes", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "Quakes", "type": "FeatureServer", "capabilities": "Query",
    "clusterName": "default", "configuredState": "STARTED", "properties": {{}}}}}}]}}}})",
                     document.Text());
}

class PublishItemSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK((TestFolder() / "data").CreateDirectories());
    ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "data/town.gpkg", workspace));
    const GeometryDef points{GeometryType::kPoint, SpatialReference::WebMercator()};
    ASSERT_OK(workspace->CreateTable(
        "quakes",
        {{"place"}, {"felt", FieldType::kDate}, {.name = "shape", .type = FieldType::kGeometry, .geometry = points}},
        table));
    Row row = table->NewRow();
    row[table->FindField("place")] = "Harbour";
    // Twelve o'clock stands for the log's local reading, although the text ends in Z: the
    // `dateFieldsTimezoneID` option of the publish has it taken for Oslo time, two hours ahead of
    // UTC in July.
    row[table->FindField("felt")] = *ParseIsoDate("2026-07-01T12:00:00Z");
    // `emplace` puts an empty geometry into the row's shape cell, and FromWkt fills it there.
    ASSERT_OK(
        Geometry::FromWkt("POINT (100 200)", points.spatial_reference, row[table->ShapeIndex()].emplace<Geometry>()));
    ASSERT_OK(table->InsertRow(row));
    // Both handles are given up, the table before its workspace, so that the fixture holds neither
    // while the file is staged.
    table.reset();
    workspace.reset();
    // The map names its data as plain "town.gpkg", so the document has to lie beside it in data/.
    const FileSystemPath document = WriteTestFile("data/town.msd", kMap);
    const FileSystemPath draft = WriteTestFile("out/town.sddraft", Draft(document));
    ASSERT_NO_FATAL_FAILURE(StageOnServer(server_, draft, sd_));
  }

  static constexpr char kItemId[] = "fedcba9876543210fedcba9876543210";
  const TestServer server_;
  const FileSystemPath sd_ = TestFolder() / "out/town.sd";
};

TEST_F(PublishItemSteps, AHostedFeatureServiceHasItsDatesInUtcItsFieldMapAndItsLayersMetadata) {
  std::string upload;
  ASSERT_OK(server_.Admin().Upload(sd_, upload));
  // The same id goes into `serviceItemId` and the portal info, and the publish results are later
  // read from the item of that id.
  const JsonObject item{{"type", "FeatureServer"}, {"itemId", kItemId}};
  const JsonObject options{{"publishedThroughPortal", true},
                           {"targetFolder", "Hosted"},
                           {"sdFullPath", sd_.Text()},
                           {"serviceItemId", kItemId},
                           {"servicesPortalInfo", JsonArray{item}},
                           {"dateFieldsTimezoneID", "Europe/Oslo"}};
  const ToolOutcome published = server_.RunInside("PublishServiceDefinition",
                                                  {"in_sdp_id=" + upload, "in_publish_options=" + options.ToString()});
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  const std::string url = published.Output("out_rest_svc_url");

  // Noon in Oslo in summer is ten o'clock UTC.
  const ProcessResult dates =
      RunProgram({"sqlite3", (server_.Root() / "data/managed.gpkg").Text(), "select felt from Quakes_quakes"});
  EXPECT_EQ(dates.out, "2026-07-01T10:00:00.000Z\n") << dates.err;

  const JsonObject results =
      server_.Get(server_.SharingUrl() + "/content/items/" + kItemId + "/info/publishResults.json");
  // The map is keyed by the source field's name, and each entry describes the field that the
  // service got for it.
  const JsonObject fields = results["results"]["layers"].Elements()[0]["fieldMap"].Members();
  EXPECT_EQ(fields["place"]["name"].Text(), "place") << results.ToString();
  EXPECT_EQ(fields["felt"]["type"].Text(), "kelmFieldTypeDate") << results.ToString();

  const JsonObject configuration = server_.Get(server_.AdminUrl() + "/services/Hosted/Quakes.FeatureServer");
  EXPECT_EQ(configuration["jsonProperties"]["layers"].Elements()[0]["hasMetadata"], JsonValue(true));
  std::string metadata;
  // The configuration only flags that there is metadata; the text itself is XML, so it is fetched
  // as bytes and not as a JSON reply.
  ASSERT_OK(server_.Rest().GetBytes(url + "/0/metadata", metadata));
  EXPECT_THAT(metadata, HasSubstr("Quakes felt in town"));
}

}  // namespace
}  // namespace zandrel
