/*
 * Follows a geodatabase on its way to a hosted feature service: its datasets are collected, made
 * into a map document, drafted, staged as a definition and, in one test, published and queried on
 * a server. WriteTown builds the geodatabase that most of the tests use, and their expected lists
 * and counts follow from it. The steps hand on a path: CreateMsd writes the document,
 * CreateServiceDraft makes a draft of it, SetFeatureServerProperties edits the draft, and
 * StageServiceDefinition packs it. The last test checks that a dataset can be deleted without
 * losing the error being reported.
 */
#include "handlers/error_preserving_release.h"
#include "handlers/portal_file_handler.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/service_items.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/mapping/definitions/service_draft.h"
#include "platform/mapping/document/map_document.h"
#include "portal/archive/archive_reader.h"
#include "portal/publishing/tool_runner.h"
#include "support/captured_log.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Owns the message manager that the base handler is given and passes no server connection, so
// these tests use it for work on files alone.
class WorkHandler : public PortalFileHandler {
 public:
  explicit WorkHandler(const FileSystemPath& folder) : PortalFileHandler(&messages_, folder, {}) {
    EXPECT_OK(folder.CreateDirectories());
  }

 private:
  ServerMsgMgr messages_;
};

// Inserts one row for each value, all with the same shape. Without a shape argument the geometry
// is null and no shape field is looked up, as a plain table needs.
void AddRows(Table& table, std::string_view field, const std::vector<FieldValue>& values, Geometry shape = {}) {
  for (const FieldValue& value : values) {
    Row row = table.NewRow();
    row[table.FindField(field)] = value;
    if (!shape.IsNull()) row[table.ShapeIndex()] = shape;
    EXPECT_OK(table.InsertRow(row));
  }
}

Field ShapeField(GeometryType type) {
  return {.name = "Shape", .type = FieldType::kGeometry, .geometry = {type, SpatialReference::Wgs84()}};
}

// A file geodatabase: a point class in a feature dataset, a polygon class and a table at the top, a many-to-many
// relationship class between the table and the points, which has a table, and a one-to-many one, which has none.
WorkspacePtr WriteTown(const FileSystemPath& gdb) {
  WorkspacePtr workspace;
  TablePtr table;
  // ASSERT_OK can't be used in a function that returns a value, so failures here are recorded and
  // the work goes on.
  EXPECT_OK(gdb.Parent().CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, workspace));
  EXPECT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString, 20}, ShapeField(GeometryType::kPoint)}, table,
                                   {.feature_dataset = "utilities"}));
  AddRows(*table, "name", {"North"}, Geometry::FromPoint({10, 20}, SpatialReference::Wgs84()));
  EXPECT_OK(
      workspace->CreateTable("lots", {{"lot", FieldType::kString, 20}, ShapeField(GeometryType::kPolygon)}, table));
  EXPECT_OK(workspace->CreateTable("owners", {{"owner", FieldType::kString, 40}}, table));
  std::vector<FieldValue> owners;
  // More rows than the 10 that SerializeRecordSetToJson gives, so that its limit shows.
  for (int i = 0; i < 25; ++i) owners.push_back("owner " + std::to_string(i));
  AddRows(*table, "owner", owners);
  // The keys owner_id and well_id are fields of neither owners nor wells, so the class needs a
  // table of its own.
  EXPECT_OK(CreateRelationshipClass(*workspace, {.name = "ownership",
                                                 .origin = "owners",
                                                 .destination = "wells",
                                                 .cardinality = Cardinality::kManyToMany,
                                                 .origin_primary_key = "OBJECTID",
                                                 .origin_foreign_key = "owner_id",
                                                 .destination_primary_key = "OBJECTID",
                                                 .destination_foreign_key = "well_id"}));
  EXPECT_OK(workspace->CreateTable("visits", {{"owner_id", FieldType::kInteger}}, table));
  // Here visits itself holds the key owner_id, so no further table is made.
  EXPECT_OK(CreateRelationshipClass(*workspace, {.name = "visited",
                                                 .origin = "owners",
                                                 .destination = "visits",
                                                 .cardinality = Cardinality::kOneToMany,
                                                 .origin_primary_key = "OBJECTID",
                                                 .origin_foreign_key = "owner_id"}));
  return workspace;
}

std::vector<std::string> Names(const DatasetNameSet& set) {
  std::vector<std::string> names;
  for (const HandlerDatasetName& name : set) names.push_back(name.name.name);
  return names;
}

TEST(MapDocuments, ATownGivesItsClassesTablesAndTheRelationshipsThatHaveATable) {
  const FileSystemPath gdb = TestFolder() / "data/town.gdb";
  const WorkspacePtr workspace = WriteTown(gdb);
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));  // Nothing twice.
  // The feature dataset utilities is not listed itself, only the class in it, and visited is
  // missing since it has no table.
  EXPECT_THAT(Names(names), ElementsAre("wells", "lots", "owners", "ownership", "visits"));
  for (const HandlerDatasetName& name : names) EXPECT_EQ(name.workspace, gdb);

  std::vector<TablePtr> classes;
  ASSERT_OK(PortalFileHandler::FilterDatasets(names, classes));
  // Sorting through reverse iterators puts the greatest first, so lots leads. The sort below then
  // has to turn the two round, which proves the comparison and not just an order that was right
  // already.
  std::sort(classes.rbegin(), classes.rend(), PortalFileHandler::ShapeTypeLess);
  // The tables and the relationship class drop out of the five names.
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0]->Name(), "lots");
  std::sort(classes.begin(), classes.end(), PortalFileHandler::ShapeTypeLess);
  EXPECT_EQ(classes[0]->Name(), "wells");

  TablePtr owners;
  ASSERT_OK(workspace->OpenTable("owners", owners));
  JsonArray records;
  ASSERT_OK(PortalFileHandler::SerializeRecordSetToJson(*owners, records));
  ASSERT_EQ(records.Size(), 10u);
  EXPECT_EQ(records[9]["owner"].Text(), "owner 9");
  TablePtr wells;
  ASSERT_OK(workspace->OpenTable("wells", wells));
  // The array still holds 10 records from the call before, so a size of 1 shows that they are
  // replaced and not added to.
  ASSERT_OK(PortalFileHandler::SerializeRecordSetToJson(*wells, records));
  ASSERT_EQ(records.Size(), 1u);
  EXPECT_FALSE(records[0].AsObject()->Has("Shape"));
}

TEST(MapDocuments, LeavesOutTheGeodatabasesOwnTablesAndTakesFeatureDatasetsAfterTheRoot) {
  // A mobile geodatabase that a service handed out describes the service in a table of its own, and a file
  // geodatabase may keep such tables too: neither is data to publish. In a folder of shapefiles the name is the user's.
  const FileSystemPath folder = TestFolder() / "data";
  ASSERT_OK(folder.CreateDirectories());
  // In the folder of shapefiles the class GDB_ServiceItems is made by hand and has to be listed.
  // In the two geodatabases WriteServiceItems writes the service's description, and no table of
  // that kind may appear among the names.
  for (const WorkspaceKind kind :
       {WorkspaceKind::kFileGeodatabase, WorkspaceKind::kMobileGeodatabase, WorkspaceKind::kShapefile}) {
    const FileSystemPath path = folder / (kind == WorkspaceKind::kFileGeodatabase     ? "kept.gdb"
                                          : kind == WorkspaceKind::kMobileGeodatabase ? "kept.geodatabase"
                                                                                      : "shapes");
    SCOPED_TRACE(path.Text());
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Create(kind, path, workspace));
    const bool geodatabase = kind != WorkspaceKind::kShapefile;
    if (geodatabase) {
      ASSERT_OK(WriteServiceItems(*workspace, {{.item_info = "{}"}}));
      // A point class inside a feature dataset whose name sorts before the one at the root.
      ASSERT_OK(workspace->CreateTable("alpha", {ShapeField(GeometryType::kPoint)}, table,
                                       {.feature_dataset = kind == WorkspaceKind::kFileGeodatabase ? "network" : ""}));
    } else {
      ASSERT_OK(workspace->CreateTable("GDB_ServiceItems", {ShapeField(GeometryType::kPoint)}, table));
    }
    ASSERT_OK(workspace->CreateTable("zoo", {ShapeField(GeometryType::kPoint)}, table));

    DatasetNameSet names;
    ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
    if (geodatabase) {
      EXPECT_THAT(Names(names), ElementsAre("alpha", "zoo"));
    } else {
      EXPECT_THAT(Names(names), ElementsAre("GDB_ServiceItems", "zoo"));
    }
    // The rest needs a feature dataset, which just the file geodatabase has here.
    if (kind != WorkspaceKind::kFileGeodatabase) continue;
    std::vector<TablePtr> classes;
    ASSERT_OK(PortalFileHandler::CollectWorkspaceFeatureClasses(*workspace, classes));
    ASSERT_EQ(classes.size(), 2u);
    // Classes at the root come first, so zoo stands before alpha here, although
    // CollectWorkspaceDatasets listed alpha first.
    EXPECT_EQ(classes[0]->Name(), "zoo");
    EXPECT_EQ(classes[1]->Name(), "alpha");
  }
}

TEST(MapDocuments, AMapServiceDocumentOfTheTownStagesAsAHostedFeatureService) {
  const FileSystemPath gdb = TestFolder() / "data/town.gdb";
  const WorkspacePtr workspace = WriteTown(gdb);
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
  WorkHandler handler(TestFolder() / "work");
  FileSystemPath path;
  // Empty parameters ask for no spatial reference, and the map gets 102100, though the data are in
  // WGS 84.
  ASSERT_OK(handler.CreateMsd({}, names, path));
  EXPECT_EQ(path.Parent(), TestFolder() / "work");
  EXPECT_EQ(path.Extension(), ".msd");

  MapDocument document;
  ASSERT_OK(MapDocument::Load(path, document));
  const Map& map = document.maps.at(0);
  EXPECT_EQ(map.name, "Map");
  EXPECT_EQ(map.spatial_reference.Wkid(), 102100);
  ASSERT_EQ(map.layers.size(), 2u);
  EXPECT_EQ(map.layers[0].name, "wells");
  EXPECT_EQ(map.layers[0].data.path, gdb);
  // These are owners, visits and ownership, the relationship class, which is taken as a table too.
  ASSERT_EQ(map.tables.size(), 3u);
  // The one well sits on a point, which gets room around it.
  EXPECT_THAT(map.initial_extent.Width(), DoubleNear(0.22, 1e-9));

  // The path goes in as the document's and comes back as the draft's, which the next steps edit
  // and stage.
  ASSERT_OK(handler.CreateServiceDraft("Town", path, DraftData::kCopied, path));
  ASSERT_OK(handler.SetFeatureServerProperties("1000", "Query", false, 0, path));
  ASSERT_OK(LoadToolLibrary());
  FileSystemPath definition;
  ASSERT_OK(PortalUtils::StageServiceDefinition(path, definition)) << GetErrorDescription();
  kelmSevenZip::C7ZipReader reader;
  ASSERT_OK(reader.OpenArchive(definition));
  // The draft was made with kCopied, so the definition has to carry the geodatabase itself.
  EXPECT_THAT(reader.ListItems(), Contains(HasSubstr("town.gdb")));
}

// Goes on from where the test above ends: the definition is uploaded and published by a tool on
// the server, and the rows are read back through the service.
TEST(MapDocuments, TheStagedTownPublishesAsAHostedFeatureServiceWithItsRows) {
  const TestServer server;
  const WorkspacePtr workspace = WriteTown(TestFolder() / "data/town.gdb");
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
  WorkHandler handler(TestFolder() / "work");
  FileSystemPath path;
  ASSERT_OK(handler.CreateMsd({}, names, path));
  ASSERT_OK(handler.CreateServiceDraft("Town", path, DraftData::kCopied, path));
  ASSERT_OK(handler.SetFeatureServerProperties("1000", "Query,Create,Update,Delete,Editing", false, 0, path));
  // The provider that serves a map's feature access over the copied data.
  ASSERT_OK(handler.ApplyServiceProvider(path, "Corvane"));
  ASSERT_OK(LoadToolLibrary());
  FileSystemPath definition;
  ASSERT_OK(PortalUtils::StageServiceDefinition(path, definition)) << GetErrorDescription();

  std::string id;
  // The upload returns the id by which the publishing tool is told of the definition.
  ASSERT_OK(server.Admin().Upload(definition, id));
  const std::string url = server.RestUrl() + "/services/Hosted/Town/FeatureServer";
  const JsonObject options{
      {"publishedThroughPortal", true},
      {"targetFolder", ""},
      {"sdFullPath", definition.Text()},
      {"servicesPortalInfo", JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", "f1"}, {"serviceUrl", url}}}}};
  const ToolOutcome published =
      server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id, "in_publish_options=" + options.ToString()});
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();

  const JsonObject service = server.Get(url);
  std::vector<std::string> layers;
  for (const JsonValue& layer : service["layers"].Elements()) layers.push_back(layer["name"].Text());
  EXPECT_THAT(layers, ElementsAre("wells", "lots"));
  EXPECT_EQ(service["tables"].Elements().Size(), 3u);
  // Ids run on from the layers to the tables: wells is 0, lots is 1, and so owners, the first
  // table, is 2.
  const JsonObject owners = server.Get(url + "/2/query", {{"where", "1=1"}, {"outFields", "owner"}});
  ASSERT_EQ(owners["features"].Elements().Size(), 25u);
  EXPECT_EQ(owners["features"].Elements()[24]["attributes"]["owner"].Text(), "owner 24");
}

TEST(MapDocuments, DocumentsTakeTheTargetSpatialReferenceAndFailWithoutLayers) {
  const FileSystemPath gdb = TestFolder() / "data/town.gdb";
  const WorkspacePtr workspace = WriteTown(gdb);
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
  WorkHandler handler(TestFolder() / "work");

  JsonObject parameters{{"targetSR", JsonObject{{"wkid", 4326}}}};
  FileSystemPath path;
  ASSERT_OK(handler.CreateMxd(parameters, names, path));
  EXPECT_EQ(path.Extension(), ".mxd");
  MapDocument document;
  ASSERT_OK(MapDocument::Load(path, document));
  EXPECT_EQ(document.maps.at(0).spatial_reference.Wkid(), 4326);
  EXPECT_EQ(document.maps.at(0).layers.size(), 2u);

  // A negative id names no spatial reference. CreateMsd reports a text of its own for it, while
  // CreateMxd fails with a different one.
  parameters = {{"targetSR", JsonObject{{"wkid", -7}}}};
  EXPECT_EQ(handler.CreateMsd(parameters, names, path), E_INVALIDARG);
  EXPECT_EQ(GetErrorDescription(), "Invalid publish parameter: targetSR.");
  EXPECT_TRUE(FAILED(handler.CreateMxd(parameters, names, path)));
  EXPECT_NE(GetErrorDescription(), "Invalid publish parameter: targetSR.");

  // The capture has to start before the call that logs.
  CapturedLog log;
  // A feature dataset makes neither a layer nor a table, so it is passed over with a line in the
  // log, and the map stays empty, which is an error.
  const DatasetNameSet none{{{"utilities", DatasetType::kFeatureDataset}, 0, gdb}};
  EXPECT_EQ(handler.CreateMsd({}, none, path), E_FAIL);
  EXPECT_EQ(GetErrorDescription(),
            "Failed to recreate the map doc for the service: no layers or tables were added to the map.");
  EXPECT_THAT(log.Text(), HasSubstr("Dataset utilities of type: "));
}

TEST(MapDocuments, AServiceDocumentWidensTheRangeOfItsSystemToHoldItsDataWithTheRoomAroundThem) {
  // From one edge of the Web Mercator world to the other: with the room around it, the extent leaves the system's
  // usual range.
  const FileSystemPath gdb = TestFolder() / "data/world.gdb";
  ASSERT_OK(gdb.Parent().CreateDirectories());
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, gdb, workspace));
  const Field shape{.name = "Shape",
                    .type = FieldType::kGeometry,
                    .geometry = {GeometryType::kPoint, SpatialReference::WebMercator()}};
  ASSERT_OK(workspace->CreateTable("ports", {{"name", FieldType::kString, 20}, shape}, table));
  const double edge = SpatialReference::WebMercator().Domain().xmax;
  for (const double x : {-edge, edge}) {
    Row row = table->NewRow();
    // The points are (-edge, -1000) and (edge, 1000): the data span the whole width but very
    // little of the height.
    row[table->ShapeIndex()] = Geometry::FromPoint({x, 1000 * x / edge}, SpatialReference::WebMercator());
    ASSERT_OK(table->InsertRow(row));
  }
  DatasetNameSet names;
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*workspace, names));
  WorkHandler handler(TestFolder() / "work");
  FileSystemPath path;
  ASSERT_OK(handler.CreateMsd({}, names, path));
  MapDocument document;
  ASSERT_OK(MapDocument::Load(path, document));
  const Map& map = document.maps.at(0);
  // The width of 2 * edge grows by a tenth, half of it on each side, so xmax moves from edge to
  // 1.1 * edge. The tolerance is one map unit.
  EXPECT_THAT(map.full_extent.xmax, DoubleNear(edge * 1.1, 1));
  // The reference keeps its id 102100 but gets another range, since the usual one ends at edge and
  // would not hold the extent.
  EXPECT_FALSE(map.spatial_reference.HasDefaultDomain());
  EXPECT_TRUE(map.spatial_reference.Domain().Contains(map.full_extent));
  // In y the data reach only 1000, far inside the range, so this bound stays at edge.
  EXPECT_EQ(map.spatial_reference.Domain().ymax, edge);  // Only where the data need more room.
  EXPECT_EQ(map.spatial_reference.Wkid(), 102100);

  // Data well inside the range leave it as it is.
  const WorkspacePtr town = WriteTown(TestFolder() / "data/town.gdb");
  // Collecting adds to the set, so the ports have to go first, or they would be in the second map
  // too.
  names.clear();
  ASSERT_OK(PortalFileHandler::CollectWorkspaceDatasets(*town, names));
  ASSERT_OK(handler.CreateMsd({}, names, path));
  ASSERT_OK(MapDocument::Load(path, document));
  EXPECT_TRUE(document.maps.at(0).spatial_reference.HasDefaultDomain());
}

// The call belongs in the cleanup after a failure: the dataset has to go, but the error text must
// stay the one that was set before.
TEST(ErrorPreservingRelease, DeletesTheDatasetAndKeepsTheFailureBeingReported) {
  const WorkspacePtr workspace = WriteTown(TestFolder() / "data/town.gdb");
  TablePtr lots;
  ASSERT_OK(workspace->OpenTable("lots", lots));
  SetErrorInfo(ErrorInfo{.description = "The import failed."});
  ErrorPreservingRelease(lots);
  // The call empties the caller's pointer as well, so the deleted table can't be used through it.
  EXPECT_EQ(lots, nullptr);
  EXPECT_EQ(GetErrorDescription(), "The import failed.");
  DatasetName found;
  // S_FALSE is a success code, here for a dataset that was not found, so the exact value is
  // compared.
  EXPECT_EQ(workspace->FindDataset("lots", DatasetType::kFeatureClass, found), S_FALSE);
  ErrorPreservingRelease(lots);  // Nothing held: nothing to do.
  EXPECT_EQ(GetErrorDescription(), "The import failed.");
}

}  // namespace
}  // namespace zandrel
