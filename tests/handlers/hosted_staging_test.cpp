/*
 * Takes small file geodatabases through the handler that prepares hosted services: staging them as
 * service definitions, publishing and exporting them, overwriting the service with new rows, and
 * turning tables into feature collections. WriteTown supplies most of the data, and many expected
 * names, counts and coordinates follow from the rows it writes. For an overwrite the order
 * matters: PrepareOverwrite first fills the parameters from the service, StageFSWorkspace then
 * writes the definition from them, and PublishServiceDefinition takes the path of that definition.
 * The first test needs a running server; the others do without one.
 */
#include "handlers/overwrite_builders.h"
#include "handlers/portal_file_handler.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/zip.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/mapping/definitions/service_draft.h"
#include "portal/publishing/tool_runner.h"
#include "support/captured_log.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A handler that brings its own message manager, so a test needs only a work folder and, to reach
// a service, a server connection.
class StagingHandler : public PortalFileHandler {
 public:
  // The base is constructed before messages_, so its constructor may keep the address but not use
  // the object yet.
  StagingHandler(const FileSystemPath& folder, ServerConnection server = {})
      : PortalFileHandler(&messages_, folder, std::move(server)) {
    EXPECT_OK(folder.CreateDirectories());
  }

 private:
  ServerMsgMgr messages_;
};

Field ShapeField(GeometryType type, bool has_z = false) {
  return {.name = "Shape",
          .type = FieldType::kGeometry,
          .geometry = {.type = type, .spatial_reference = SpatialReference::Wgs84(), .has_z = has_z}};
}

// "wells" (points, one row for each name), "lots" (a polygon) and the table "owners" (one row for each owner).
WorkspacePtr WriteTown(const FileSystemPath& gdb, const std::vector<std::string>& wells,
                       const std::vector<std::string>& owners, bool wells_have_z = false) {
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(gdb.Parent().CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, workspace));
  EXPECT_OK(workspace->CreateTable(
      "wells", {{"name", FieldType::kString, 20}, ShapeField(GeometryType::kPoint, wells_have_z)}, table));
  // The wells lie at x = 10, 11 and so on, all at y = 20. Tests rely on the 11 of the second well
  // and on 10 as the least x.
  double x = 10;
  for (const std::string& name : wells) {
    Row row = table->NewRow();
    row[table->FindField("name")] = name;
    row[table->ShapeIndex()] = Geometry::FromPoint({x++, 20}, SpatialReference::Wgs84());
    EXPECT_OK(table->InsertRow(row));
  }
  EXPECT_OK(
      workspace->CreateTable("lots", {{"lot", FieldType::kString, 20}, ShapeField(GeometryType::kPolygon)}, table));
  Row lot = table->NewRow();
  lot[table->FindField("lot")] = "L1";
  // A triangle: the ring runs clockwise and repeats its first point to close.
  lot[table->ShapeIndex()] = Geometry::FromRing({{0, 0}, {0, 1}, {1, 1}, {0, 0}}, SpatialReference::Wgs84());
  EXPECT_OK(table->InsertRow(lot));
  EXPECT_OK(workspace->CreateTable("owners", {{"owner", FieldType::kString, 40}}, table));
  for (const std::string& owner : owners) {
    Row row = table->NewRow();
    row[table->FindField("owner")] = owner;
    EXPECT_OK(table->InsertRow(row));
  }
  return workspace;
}

// A text that does not parse fails the test, but the test goes on with whatever the object then
// holds.
JsonObject Json(std::string_view text) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  return json;
}

// The values of one field of every feature that `ogrinfo` shows, in order.
std::vector<std::string> OgrValues(const std::string& info, const std::string& field) {
  std::vector<std::string> values;
  // The two spaces keep a field from matching the end of a longer name: the key for "name" is not
  // found in "  surname (String) = ".
  const std::string key = "  " + field + " (String) = ";
  for (size_t at = info.find(key); at != std::string::npos; at = info.find(key, at + 1)) {
    const size_t from = at + key.size();
    // On a last line without a line break, find gives npos, and substr then stops at the end of
    // the text.
    values.push_back(info.substr(from, info.find('\n', from) - from));
  }
  return values;
}

// The ids, names and fields of a service's layers and tables, as its administrative description lists them.
std::string LayersAndTables(const JsonObject& admin) {
  JsonArray kept;
  for (const char* key : {"layers", "tables"}) {
    for (const JsonValue& layer : admin["jsonProperties"][key].Elements()) {
      kept.Add(JsonObject{{"id", layer["id"]}, {"name", layer["name"]}, {"fields", layer["fields"]}});
    }
  }
  return kept.ToString();
}

// Publishes one town, exports it, prepares overwrites of it with three builders and carries out
// the last with other rows. The later steps use the service and the item of the earlier ones, so
// their order can't change.
TEST(HostedStaging, AFileGeodatabasePublishesExportsAndIsOverwrittenIntoTheSameService) {
  const TestServer server;
  const std::string token = server.CreateUser("ann");
  const WorkspacePtr town = WriteTown(TestFolder() / "item/town.gdb", {"North", "South"}, {"Ann", "Bo"});
  StagingHandler handler(TestFolder() / "work", server.Connection());
  // Staging and publishing run tools from this library, so it has to be loaded before them.
  ASSERT_OK(LoadToolLibrary());

  JsonObject parameters = Json(R"({"name": "Town", "layerInfo": {"capabilities": "Query,Extract"}})");
  FileSystemPath sd;
  ASSERT_OK(handler.StageFSWorkspace(parameters, nullptr, *town, sd)) << GetErrorDescription();
  EXPECT_EQ(sd, TestFolder() / "work/Town.sd");
  const ProcessResult listed = RunProgram({"7z", "l", sd.Native()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_THAT(listed.out, AllOf(HasSubstr("serviceconfiguration.json"), HasSubstr("town.gdb")));

  // The portal item is there before the service, so that its id and the coming address can be
  // passed along with the definition.
  const std::string item = server
                               .Post(server.SharingUrl() + "/content/users/admin/addItem",
                                     {{"title", "Town"}, {"type", "Feature Service"}})["id"]
                               .Text();
  const std::string url = server.RestUrl() + "/services/Hosted/Town/FeatureServer";
  JsonObject options{
      {"publishedThroughPortal", true},
      {"targetFolder", "Hosted"},
      {"sdFullPath", sd.Text()},
      {"servicesPortalInfo", JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", item}, {"serviceUrl", url}}}}};
  std::string results;
  server.Enter();
  // The clone keeps options unchanged, since the overwrite below starts from them again.
  ASSERT_OK(PortalUtils::PublishServiceDefinition(options.Clone(), &results)) << GetErrorDescription();
  const JsonObject service = server.Get(url);
  std::vector<std::string> layers;
  for (const JsonValue& layer : service["layers"].Elements()) layers.push_back(layer["name"].Text());
  EXPECT_THAT(layers, ElementsAre("wells", "lots"));
  const JsonObject admin = server.Get(server.AdminUrl() + "/services/Hosted/Town.FeatureServer");
  const std::string tables = LayersAndTables(admin);

  // Exported to a GeoPackage, the service gives back the rows of the item.
  const auto exported = [&](const std::string& name) {
    // The export needs an item to write to, and it is added to the content of ann, the exporting
    // user.
    const std::string out =
        server.Post(server.SharingUrl() + "/content/users/ann/addItem", {{"title", name}, {"type", "GeoPackage"}})["id"]
            .Text();
    const JsonObject export_options{
        {"dataOnly", true},
        {"dataFormat", "GeoPackage"},
        {"portalInfo", JsonObject{{"exportItemId", out}, {"exporterUser", "ann"}, {"exporterToken", token}}}};
    const ToolOutcome outcome =
        server.RunInside("ExportService", {"serviceName=Town", "serviceType=FeatureServer", "serviceFolder=Hosted",
                                           "exportOptions=" + export_options.ToString()});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
    const FileSystemPath file = TestFolder() / (name + ".gpkg");
    // Reads the result back through the portal, as the item's data, and not from a path on the
    // server.
    EXPECT_OK(server.Rest().Download(server.SharingUrl() + "/content/items/" + out + "/data", file));
    // Opens the file read only (-ro) and shows the features of all layers (-al) with fewer
    // messages around them (-q).
    return RunProgram({"ogrinfo", "-ro", "-al", "-q", file.Native()}).out;
  };
  std::string info = exported("first");
  const std::string source = RunProgram({"ogrinfo", "-ro", "-al", "-q", (TestFolder() / "item/town.gdb").Native()}).out;
  // Each field belongs to another table, so this covers the points, the polygon and the plain
  // table, with the rows in the same order.
  for (const char* field : {"name", "lot", "owner"}) EXPECT_EQ(OgrValues(info, field), OgrValues(source, field));
  EXPECT_THAT(OgrValues(info, "name"), ElementsAre("North", "South"));

  // A tabular item's builders take the service's first layer, with the fields of the parameters that the item stored.
  const JsonObject stored = Json(R"({"name": "Old", "type": "csv", "layerInfo": {"fields": [{"name": "kept"}],
      "excelSheetName": "Sheet 2"}, "layers": [{"fields": [{"name": "kept"}], "excelSheetName": "Sheet 2"}]})");
  // Gives the builder known parameters instead of reading the item's own. The check of the id
  // shows that the builder asks for the item that is being overwritten.
  const auto read_stored = [&](std::string_view id, JsonObject& read) {
    EXPECT_EQ(id, item);
    read = stored.Clone();
    return S_OK;
  };
  const JsonObject tabular_options{{"overwrite", true}, {"serviceItemId", item}, {"targetFolder", "Hosted"}};
  StagingHandler tabular(TestFolder() / "work3", server.Connection());
  OverwritePubParamsBuilder_CSV csv;
  csv.readStoredParameters = read_stored;
  JsonObject csv_parameters = Json(R"({"name": "Town"})");
  ASSERT_OK(tabular.PrepareOverwrite(csv_parameters, &tabular_options, &csv)) << GetErrorDescription();
  EXPECT_EQ(csv_parameters["name"].Text(), "Town");
  // The layer's name comes from the service, while its fields are those that the stored parameters
  // hold.
  EXPECT_EQ(csv_parameters["layerInfo"]["name"].Text(), "wells");
  EXPECT_EQ(csv_parameters["layerInfo"]["fields"].ToString(), R"([{"name":"kept"}])");
  // layerInfo describes the first layer alone, but layers and tables list both layers and the
  // table of the service. The stored fields are not given to the table.
  EXPECT_EQ(csv_parameters["layers"].Elements().Size(), 2u);
  EXPECT_EQ(csv_parameters["tables"].Elements()[0]["name"].Text(), "owners");
  EXPECT_FALSE(csv_parameters["tables"].Elements()[0].AsObject()->Has("fields"));
  OverwritePubParamsBuilder_Excel excel;
  excel.readStoredParameters = read_stored;
  JsonObject excel_parameters = Json(R"({"name": "Town"})");
  ASSERT_OK(tabular.PrepareOverwrite(excel_parameters, &tabular_options, &excel)) << GetErrorDescription();
  // For Excel just the first layer is listed, with the service's name for it and the stored sheet
  // name.
  ASSERT_EQ(excel_parameters["layers"].Elements().Size(), 1u);
  EXPECT_EQ(excel_parameters["layers"].Elements()[0]["name"].Text(), "wells");
  EXPECT_EQ(excel_parameters["layers"].Elements()[0]["excelSheetName"].Text(), "Sheet 2");

  // The same item again with other rows, over the service: the publish parameters come from the service.
  const WorkspacePtr changed = WriteTown(TestFolder() / "item2/town.gdb", {"East"}, {"Cy", "Di", "Ed"});
  StagingHandler second(TestFolder() / "work2", server.Connection());
  JsonObject overwrite = options.Clone();
  overwrite.Set("overwrite", true);
  overwrite.Set("serviceItemId", item);
  JsonObject again = Json(R"({"name": "Town"})");
  OverwritePubParamsBuilder_FGDB builder;
  // Fills in the layers that the parameters lack from the service, so staging has to come after
  // it.
  ASSERT_OK(second.PrepareOverwrite(again, &overwrite, &builder)) << GetErrorDescription();
  EXPECT_EQ(again["layers"].Elements().Size(), 2u);
  EXPECT_EQ(again["layers"].Elements()[0]["name"].Text(), "wells");
  ASSERT_OK(second.StageFSWorkspace(again, &overwrite, *changed, sd)) << GetErrorDescription();
  // Staging wrote the path of the new definition to sd, while the copied options still hold the
  // first one.
  overwrite.Set("sdFullPath", sd.Text());
  ASSERT_OK(PortalUtils::PublishServiceDefinition(overwrite, &results)) << GetErrorDescription();

  info = exported("second");
  // The old wells and owners must be gone, not joined by the new ones.
  EXPECT_THAT(OgrValues(info, "name"), ElementsAre("East"));
  EXPECT_THAT(OgrValues(info, "owner"), ElementsAre("Cy", "Di", "Ed"));
  const JsonObject replaced = server.Get(server.AdminUrl() + "/services/Hosted/Town.FeatureServer");
  // The same layers and tables with their ids and fields, and the same item.
  EXPECT_EQ(LayersAndTables(replaced), tables);
  EXPECT_EQ(replaced["portalProperties"]["portalItems"].ToString(),
            admin["portalProperties"]["portalItems"].ToString());
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST(HostedStaging, TheDraftGetsZDefaultsAndTheRecordLimitAndOnlyABooleanAsksToOverwrite) {
  const WorkspacePtr town = WriteTown(TestFolder() / "item/town.gdb", {"North"}, {"Ann"}, /*wells_have_z=*/true);
  StagingHandler handler(TestFolder() / "work");
  ASSERT_OK(LoadToolLibrary());
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*town, names));
  bool has_z = false;
  // One dataset whose geometry declares z values is enough; the lots have none.
  ASSERT_OK(PortalFileHandler::HasZs(names, has_z));
  EXPECT_TRUE(has_z);

  FileSystemPath sd;
  JsonObject nameless = Json(R"({"layerInfo": {"maxRecordCount": 5}})");
  EXPECT_EQ(handler.StageFSWorkspace(nameless, nullptr, *town, sd), E_FAIL);

  // The text "true" is no request to overwrite, which would need a service to overwrite.
  JsonObject parameters = Json(R"({"name": "Town", "maxRecordCount": 2000, "layerInfo": {"capabilities": "Query"}})");
  const JsonObject options = Json(R"({"overwrite": "true"})");
  ASSERT_OK(handler.StageFSWorkspace(parameters, &options, *town, sd)) << GetErrorDescription();
  // InjectAdminInfo adds this member, so its absence shows that staging did not go the way of an
  // overwrite.
  EXPECT_FALSE(parameters.Has("adminServiceInfo"));
  ServiceDraft draft;
  ASSERT_OK(ServiceDraft::Load(TestFolder() / "work/Town.sddraft", draft));
  const JsonObject service = draft.Manifest().FirstConfiguration()->Json();
  // The z defaults are set both on the service and on its first extension, while the capabilities
  // of layerInfo go to the extension.
  EXPECT_EQ(service["properties"]["enableZDefaults"].Text(), "true");
  EXPECT_EQ(service["properties"]["zDefaultValue"].Text(), "0");
  EXPECT_EQ(service["properties"]["maxRecordCount"].Text(), "2000");
  const JsonObject extension = service["extensions"].Elements()[0].Members();
  EXPECT_EQ(extension["capabilities"].Text(), "Query");
  EXPECT_EQ(extension["properties"]["enableZDefaults"].Text(), "true");

  // A search without a match must leave the caller's text as it was.
  std::string name = "kept";
  EXPECT_EQ(PortalFileHandler::FindFirstFileName(TestFolder() / "work", "*.csv", name), E_FAIL);
  EXPECT_EQ(name, "kept");
  // The pattern finds Town.sddraft although its case differs.
  ASSERT_OK(PortalFileHandler::FindFirstFileName(TestFolder() / "work", "*.SDDRAFT", name));
  EXPECT_EQ(name, "Town.sddraft");
}

TEST(HostedStaging, TheOverwriteNamesEachLayersDatasetAndWhereItLiesWhenElsewhere) {
  const WorkspacePtr town = WriteTown(TestFolder() / "a/town.gdb", {"North"}, {"Ann"});
  WorkspacePtr other;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "a/other.gdb", other));
  ASSERT_OK(other->CreateTable("visits", {{"day", FieldType::kString, 10}}, table));
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*town, names));
  // The second call adds to the set, which then holds datasets of two geodatabases.
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*other, names));
  StagingHandler handler(TestFolder() / "work");

  // WELLS has to find wells whatever the case, and the 7, which is no object, is passed over
  // instead of failing the call.
  JsonObject parameters = Json(R"({"name": "Town", "layers": [{"name": "WELLS"}, 7, {"name": "lots"}],
                                   "tables": [{"name": "owners"}, {"name": "visits"}]})");
  ASSERT_OK(handler.InjectAdminInfo(parameters, names)) << GetErrorDescription();
  // The service as a whole is given town.gdb, so datasets in it need just their table name. visits
  // lies in other.gdb and carries a connection string of its own.
  EXPECT_EQ(parameters["adminServiceInfo"]["database"]["cimConnectionString"].Text(),
            "DATABASE=" + (TestFolder() / "a/town.gdb").Text());
  EXPECT_EQ(parameters["adminServiceInfo"]["status"].Text(), "Started");
  EXPECT_EQ(parameters["layers"].Elements()[0]["adminLayerInfo"].ToString(), R"({"tableName":"wells"})");
  EXPECT_EQ(parameters["tables"].Elements()[0]["adminLayerInfo"].ToString(), R"({"tableName":"owners"})");
  EXPECT_EQ(parameters["tables"].Elements()[1]["adminLayerInfo"]["database"]["cimConnectionString"].Text(),
            "DATABASE=" + (TestFolder() / "a/other.gdb").Text());

  CapturedLog log;
  parameters = Json(R"({"name": "Town", "tables": [{"name": "wells"}]})");
  // wells exists, but as a feature class: a name under tables is not matched with one.
  EXPECT_EQ(handler.InjectAdminInfo(parameters, names), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Unable to find input dataset for table: wells");

  EXPECT_EQ(PortalFileHandler::GetArrayMemberCount(&parameters, "Tables"), -1);  // Another member's name.
  EXPECT_EQ(PortalFileHandler::GetArrayMemberCount(&parameters, "tables"), 1);
  EXPECT_EQ(PortalFileHandler::GetArrayMemberCount(&parameters, "name"), -1);

  // A request that lists its layers is published as it stands.
  OverwritePubParamsBuilder_SHP builder;
  const JsonObject options = Json(R"({"overwrite": true, "serviceItemId": "i1"})");
  // This handler was given no server connection, so the call has to succeed without asking a
  // service for its layers.
  ASSERT_OK(handler.PrepareOverwrite(parameters, &options, &builder));
  EXPECT_EQ(parameters["tables"].Elements().Size(), 1u);
  std::string item;
  ASSERT_OK(PortalFileHandler::GetOverwriteServiceItemId(&options, item));
  EXPECT_EQ(item, "i1");
}

TEST(FeatureCollections, PointsComeFirstAndGenerateResultsDescribeTheirTable) {
  const WorkspacePtr town = WriteTown(TestFolder() / "a/town.gdb", {"North", "South"}, {"Ann"});
  StagingHandler handler(TestFolder() / "work");
  std::string text;
  EXPECT_EQ(handler.BuildFeatureCollectionFromWorkspace({}, *town, text), E_UNEXPECTED);
  ASSERT_OK(handler.BuildFeatureCollectionFromWorkspace(Json(R"({"targetSR": {"wkid": 4326}})"), *town, text));
  JsonObject result = Json(text);
  const JsonArray layers = result["featureCollection"]["layers"].Elements();
  // Only the two feature classes become layers; the owners table is left out.
  ASSERT_EQ(layers.Size(), 2u);
  EXPECT_EQ(layers[0]["layerDefinition"]["name"].Text(), "wells");
  EXPECT_EQ(layers[0]["layerDefinition"]["id"].AsInt(), 0);
  EXPECT_EQ(layers[1]["layerDefinition"]["id"].AsInt(), 1);
  EXPECT_EQ(layers[0]["featureSet"]["features"].Elements().Size(), 2u);
  EXPECT_EQ(layers[0]["featureSet"]["features"].Elements()[1]["geometry"]["x"].AsDouble(), 11);
  EXPECT_EQ(result["featureCollection"]["showLegend"].AsBool(), true);

  TablePtr owners;
  ASSERT_OK(town->OpenTable("owners", owners));
  // The same parameters serve two calls. For the table, minScale 5 stays. For the points the call
  // writes its own values: minScale becomes 0, and xmin goes from 1 to 10, the least x of the
  // wells.
  JsonObject parameters = Json(R"({"layerInfo": {"minScale": 5, "extent": {"xmin": 1}}})");
  ASSERT_OK(handler.BuildGenerateResult(parameters, *owners, 10, 2, text));
  result = Json(text);
  EXPECT_EQ(result["geocodeResults"].ToString(), R"({"accepted":10,"rejected":2})");
  const JsonObject definition = result["featureCollection"]["layers"].Elements()[0]["layerDefinition"].Members();
  EXPECT_EQ(definition["type"].Text(), "Table");
  EXPECT_EQ(definition["minScale"].AsInt(), 5);  // A table keeps what the request said.
  EXPECT_EQ(parameters["layerInfo"]["objectIdField"].Text(), "OBJECTID");
  TablePtr wells;
  ASSERT_OK(town->OpenTable("wells", wells));
  // Counts of -1 leave geocodeResults out of the answer.
  ASSERT_OK(handler.BuildGenerateResult(parameters, *wells, -1, -1, text));
  result = Json(text);
  EXPECT_FALSE(result.Has("geocodeResults"));
  EXPECT_EQ(parameters["layerInfo"]["type"].Text(), "Feature Layer");
  EXPECT_EQ(parameters["layerInfo"]["minScale"].AsInt(), 0);
  EXPECT_EQ(parameters["layerInfo"]["extent"]["xmin"].AsDouble(), 10);
  EXPECT_EQ(handler.BuildGenerateResult({}, *wells, -1, -1, text), E_FAIL);
}

TEST(FeatureCollections, AGenerateThatAsksForItGeneralizesAndRoundsItsShapes) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(TestFolder().CreateDirectories());
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "shapes.gdb", workspace));
  ASSERT_OK(workspace->CreateTable("wells", {ShapeField(GeometryType::kPoint)}, table));
  Row well = table->NewRow();
  well[table->ShapeIndex()] = Geometry::FromPoint({10.123456, 20.987654}, SpatialReference::Wgs84());
  ASSERT_OK(table->InsertRow(well));
  ASSERT_OK(workspace->CreateTable("lots", {ShapeField(GeometryType::kPolygon)}, table));
  Row lot = table->NewRow();
  // The vertex at the top's middle lies 0.001 off the straight edge.
  lot[table->ShapeIndex()] =
      Geometry::FromRing({{0, 0}, {0, 1}, {0.5, 1.001}, {1, 1}, {1, 0}, {0, 0}}, SpatialReference::Wgs84());
  ASSERT_OK(table->InsertRow(lot));
  StagingHandler handler(TestFolder() / "work");

  // Returns the first shape of each layer, the point and then the polygon, since points come
  // first.
  const auto shapes = [&](std::string_view parameters) {
    std::string text;
    EXPECT_OK(handler.BuildFeatureCollectionFromWorkspace(Json(parameters), *workspace, text));
    const JsonArray layers = Json(text)["featureCollection"]["layers"].Elements();
    EXPECT_EQ(layers.Size(), 2u);
    // ASSERT_EQ can't be used in a lambda that returns a value, so this return keeps the indexing
    // below in range.
    if (layers.Size() != 2) return std::pair<JsonObject, JsonObject>();
    return std::pair(layers[0]["featureSet"]["features"].Elements()[0]["geometry"].Members(),
                     layers[1]["featureSet"]["features"].Elements()[0]["geometry"].Members());
  };
  auto [point, polygon] = shapes(R"({"targetSR": {"wkid": 4326}, "maxAllowableOffset": 0.01,
                                     "numberOfDigitsAfterDecimal": 2})");
  // Without "generalize" and "reducePrecision" the shapes stay as they are.
  EXPECT_NEAR(point["x"].AsDouble().value_or(0), 10.123456, 1e-6);
  EXPECT_EQ(polygon["rings"].Elements()[0].Elements().Size(), 6u);

  // The offset and the digits were given before as well; what is new are the two switches that put
  // them to use.
  std::tie(point, polygon) = shapes(R"({"targetSR": {"wkid": 4326}, "generalize": true, "maxAllowableOffset": 0.01,
                                        "reducePrecision": true, "numberOfDigitsAfterDecimal": 2})");
  // Rounded to two digits, 10.123456 gives 10.12 and 20.987654 gives 20.99.
  EXPECT_EQ(point["x"].AsDouble(), 10.12);
  EXPECT_EQ(point["y"].AsDouble(), 20.99);
  // The vertex 0.001 off the edge is within the offset of 0.01 and goes, so 6 points become 5, the
  // closing point included.
  EXPECT_EQ(polygon["rings"].Elements()[0].Elements().Size(), 5u) << polygon.ToString();
}

TEST(FeatureCollections, TheRowLimitOfAGenerateIsTheRequestsBelow4000) {
  // Four rows in all: two wells, a lot and an owner.
  const WorkspacePtr town = WriteTown(TestFolder() / "a/town.gdb", {"North", "South"}, {"Ann"});
  // A request can lower the limit of 4000 but not raise it, and 0 counts as no request. The limit
  // is exceeded only when there are more rows than it allows: the town's four rows fit a limit of
  // 4 but not one of 3.
  const struct {
    const char* parameters;
    int limit;
    bool exceeded;
  } kCases[] = {{R"({})", 4000, false},
                {R"({"maxRecordCount": 5000})", 4000, false},
                {R"({"maxRecordCount": 0})", 4000, false},
                {R"({"maxRecordCount": 3999})", 3999, false},
                {R"({"maxRecordCount": 4})", 4, false},
                {R"({"maxRecordCount": 3})", 3, true},
                {R"({"maxRecordCount": 1})", 1, true}};
  for (const auto& row : kCases) {
    EXPECT_EQ(PortalFileHandler::GenerateRowLimit(Json(row.parameters)), row.limit) << row.parameters;
    // Starts as the wrong answer, so the call has to write the right one.
    bool exceeded = !row.exceeded;
    ASSERT_OK(PortalFileHandler::CheckRecordLimit(*town, Json(row.parameters), exceeded));
    EXPECT_EQ(exceeded, row.exceeded) << row.parameters;
  }
  const PortalFileHandler::GeometryResultOptions options = PortalFileHandler::GetGeneralizeOptions(
      Json(R"({"generalize": true, "reducePrecision": "true", "numberOfDigitsAfterDecimal": 3})"));
  // Without maxAllowableOffset the offset is 0. The text "true" is not the boolean, so the
  // request's 3 digits are not taken over.
  EXPECT_EQ(options.max_allowable_offset, 0);
  EXPECT_EQ(options.digits_after_decimal, -2);
}

}  // namespace
}  // namespace zandrel
