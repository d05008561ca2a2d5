/*
 * Checks that a mobile geodatabase can be published again from the service items stored inside it.
 * The first test turns those items directly into a service definition and tries sets of items that
 * must be refused. The second stages a definition file from a geodatabase in the handler's work
 * folder. The third goes the whole way on a test server: it publishes a service, takes a replica
 * from it, uploads the replica as a portal item and publishes that. The later steps of that test
 * each use what the earlier ones returned, such as the replica's id and download address.
 */
#include "itemhandlers/files/sqlite_handler.h"

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/service_items.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "portal/publishing/tool_runner.h"
#include "support/captured_log.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the open workspace, and the file stays in use for as long as the caller keeps the
// pointer. Because it returns a value it checks with EXPECTs, so a failed step is recorded and the
// next one still runs.
WorkspacePtr WriteMobile(const FileSystemPath& file, const std::vector<ServiceItem>& items) {
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(file.Parent().CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, workspace));
  EXPECT_OK(workspace->CreateTable(
      "wells",
      {{"name", FieldType::kString, 20},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
      table));
  // The rows are inserted without a Shape: the tests that use this file look at service items and
  // not at geometries.
  EXPECT_OK(workspace->ExecuteSql("INSERT INTO wells (name) VALUES ('North'), ('South')"));
  if (!items.empty()) EXPECT_OK(WriteServiceItems(*workspace, items));
  return workspace;
}

TEST(SqliteHandler, BuildsTheServiceDefinitionFromTheServiceItems) {
  // The item with id -1 describes the service, the others its layers and tables. Its own "layers"
  // entry is stale on purpose: the definition must be built from the items that follow, so two
  // layers are expected and not the one listed here. "feature layer" in small letters still counts
  // as a layer, while "Table" goes to the tables.
  const std::vector<ServiceItem> items{
      {-1, R"({"capabilities": "Query,Sync", "layers": [{"stale": true}]})"},
      {0, R"({"id": 0, "name": "Wells", "type": "Feature Layer"})", "wells"},
      {1, R"({"id": 1, "name": "Roads", "type": "feature layer"})", "roads"},
      {2, R"({"id": 2, "name": "Owners", "type": "Table"})", "owners"},
  };
  const WorkspacePtr workspace = WriteMobile(TestFolder() / "a.geodatabase", items);
  TablePtr table;
  ASSERT_OK(workspace->OpenTable(kServiceItemsTable, table));
  JsonObject definition;
  {
    // The inner block ends the capture before the broken geodatabases are tried with captures of
    // their own.
    const CapturedLog log;
    ASSERT_OK(SqliteHandler::GetZdsDefinition("Field", *workspace, *table, definition));
    EXPECT_THAT(
        log.ScopeLines(),
        ElementsAre("23838 SqliteHandler.GetZdsDefinition: SqliteHandler.GetZdsDefinition starting.",
                    "23839 SqliteHandler.GetZdsDefinition: SqliteHandler.GetZdsDefinition ending successfully."));
  }
  ASSERT_EQ(definition["layers"].Elements().Size(), 2u);
  ASSERT_EQ(definition["tables"].Elements().Size(), 1u);
  // The table name comes from the item's third value, "roads", and not from the layer name "Roads"
  // in its JSON. Layers keep the order of their items, so Roads is the second.
  EXPECT_EQ(definition["layers"].Elements()[1]["adminLayerInfo"]["tableName"].Text(), "roads");
  EXPECT_EQ(definition["adminServiceInfo"]["name"].Text(), "Field");
  EXPECT_THAT(definition["adminServiceInfo"]["database"]["cimConnectionString"].Text(), HasSubstr("a.geodatabase"));

  // A definition needs exactly one service item, and each layer or table needs a type. Each row
  // breaks one of these rules: -1 twice, -1 absent, and a layer with just a name.
  const struct {
    std::vector<ServiceItem> items;
    const char* name;
  } kBroken[] = {
      {{{-1, "{}"}, {-1, "{}"}}, "two services"},
      {{{0, R"({"name": "Wells", "type": "Table"})", "wells"}}, "no service"},
      {{{-1, "{}"}, {0, R"({"name": "Wells"})", "wells"}}, "a layer without a type"},
  };
  int n = 0;
  for (const auto& broken : kBroken) {
    // The counter gives each case a file of its own (b0, b1, b2), since all of them are created in
    // the same test folder.
    const WorkspacePtr other = WriteMobile(TestFolder() / fmt::format("b{}.geodatabase", n++), broken.items);
    ASSERT_OK(other->OpenTable(kServiceItemsTable, table));
    // Made after the geodatabase is written and anew in each round, so the expected single line
    // can come from this call alone.
    const CapturedLog log;
    EXPECT_EQ(SqliteHandler::GetZdsDefinition("Field", *other, *table, definition), E_FAIL) << broken.name;
    // A failed method has no closing line.
    EXPECT_THAT(log.ScopeLines(),
                ElementsAre("23838 SqliteHandler.GetZdsDefinition: SqliteHandler.GetZdsDefinition starting."))
        << broken.name;
  }
}

// The program that wrote a geodatabase may have left its service items out of gpkg_contents: they are found all the
// same, and the service is staged from them.
TEST(SqliteHandler, StagesFromTheServiceItemsAlsoWhereGpkgContentsDoesNotListThem) {
  const TestServer server;
  // The server is entered and the tool library loaded before anything is staged. The test of
  // `GetZdsDefinition` above needs neither.
  server.Enter();
  ASSERT_OK(LoadToolLibrary());
  for (const bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "listed" : "not listed");
    const FileSystemPath work = TestFolder() / (listed ? "listed" : "unlisted");
    {
      // Held in a block of its own, so that the workspace is released before the handler opens the
      // same file.
      const WorkspacePtr written = WriteMobile(
          work / "field.geodatabase",
          {{-1, R"({"capabilities": "Query,Sync", "maxRecordCount": 500})"},
           {0, R"({"id": 0, "name": "Wells", "type": "Feature Layer", "geometryType": "kelmGeometryPoint"})",
            "wells"}});
      if (!listed) {
        // This takes away just the row that lists the table. The table GDB_ServiceItems and its
        // rows stay in the file, so looking in gpkg_contents alone would miss service items that
        // are there.
        ASSERT_OK(written->ExecuteSql("DELETE FROM gpkg_contents WHERE table_name = 'GDB_ServiceItems'"));
      }
    }
    ServerMsgMgr messages;
    SqliteHandler handler(&messages, work, server.Connection());
    // The parameters give a name for the service but no path: the geodatabase is found in the work
    // folder that the handler was built with.
    JsonObject parameters{{"name", "Field"}};
    FileSystemPath sd;
    const CapturedLog log;
    ASSERT_OK(handler.StageLocalPath(parameters, sd)) << GetErrorDescription();
    // The definition file alone would not tell what it was staged from. This log line shows that
    // the service items were found, in both rounds.
    EXPECT_THAT(log.Text(), HasSubstr("Service items table found."));
    EXPECT_TRUE(sd.IsFile());
  }
}

// A mobile geodatabase that a hosted feature service handed out with createReplica is published again through the
// portal from the service items that it keeps, with the capabilities that the server knows.
TEST(SqliteHandler, AReplicaOfAServiceIsPublishedAgainThroughThePortal) {
  const TestServer server;
  // A hosted feature service with sync, staged from a file geodatabase of two wells.
  WorkspacePtr town;
  TablePtr wells;
  ASSERT_OK(TestFolder().CreateDirectories());
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "town.gdb", town));
  ASSERT_OK(town->CreateTable(
      "wells",
      {{"name", FieldType::kString, 20},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
      wells));
  for (const char* name : {"North", "South"}) {
    Row row = wells->NewRow();
    row[wells->FindField("name")] = std::string(name);
    row[wells->ShapeIndex()] = Geometry::FromPoint({1, 2}, SpatialReference::Wgs84());
    ASSERT_OK(wells->InsertRow(row));
  }
  // Lets go of the table after the last insert. The workspace stays open, because staging reads
  // from it below.
  wells.reset();
  ServerMsgMgr messages;
  SqliteHandler stager(&messages, TestFolder() / "work", server.Connection());
  ASSERT_OK((TestFolder() / "work").CreateDirectories());
  server.Enter();
  ASSERT_OK(LoadToolLibrary());
  // Sync has to be among the capabilities, because a feature service hands out replicas only when
  // it allows synchronizing.
  JsonObject parameters{{"name", "Town"}, {"layerInfo", JsonObject{{"capabilities", "Query,Sync,Extract,Uploads"}}}};
  FileSystemPath sd;
  ASSERT_OK(stager.StageFSWorkspace(parameters, nullptr, *town, sd)) << GetErrorDescription();
  // Put together before the service exists: folder "Hosted" and name "Town" decide the address.
  // The portal information for publishing and the properties for the replica tool must both carry
  // this same address.
  const std::string url = server.RestUrl() + "/services/Hosted/Town/FeatureServer";
  const JsonObject options{
      {"publishedThroughPortal", true},
      {"targetFolder", "Hosted"},
      {"sdFullPath", sd.Text()},
      {"servicesPortalInfo", JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", "f1"}, {"serviceUrl", url}}}}};
  ASSERT_OK(PortalUtils::PublishServiceDefinition(options)) << GetErrorDescription();

  // The replica tool is run directly, not through the service's REST address, so the test has to
  // supply the service properties itself. They are read back from the published service, not
  // written by hand.
  const JsonObject configuration = server.Get(server.AdminUrl() + "/services/Hosted/Town.FeatureServer");
  const JsonObject properties{{"serviceUrl", url},
                              {"databaseConnectionInfo", JsonObject{{"useManaged", true}}},
                              {"fsRoot", configuration["jsonProperties"]}};
  const JsonObject request{{"replicaName", "field"}, {"layers", JsonArray{0}}, {"dataFormat", "sqlite"}};
  const ToolOutcome created =
      server.RunInside("CreateFeatureServiceReplica",
                       {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties=" + properties.ToString(),
                        "in_Request_Context=" + JsonObject{{"serverLoggedInUser", "admin"}}.ToString(),
                        "in_Client_Req=" + request.ToString()});
  ASSERT_TRUE(created.Succeeded()) << created.Messages();
  JsonObject replica;
  // The tool's output is JSON text. `resultUrl` leads to the geodatabase file, and `replicaID` is
  // needed twice more: to unregister the replica and to find it again at the end.
  ASSERT_OK(JsonObject::Parse(created.Output("out_result"), replica));
  const FileSystemPath copy = TestFolder() / "field.geodatabase";
  ASSERT_OK(server.Rest().Download(replica["resultUrl"].Text(), copy)) << replica.ToString();

  // The first service lets the replica go, as when it is deleted; a replica is registered with one service at a time.
  {
    WorkspacePtr managed;
    // Opened in a block of its own, so that the test no longer holds the server's database when
    // the server publishes into it.
    ASSERT_OK(Workspace::Open(server.Root() / "data/managed.gpkg", managed));
    ASSERT_OK(UnregisterReplica(*managed, replica["replicaID"].Text()));
  }
  std::string added;
  ASSERT_OK(AddPortalFileItem(server.Rest(), server.SharingUrl(),
                              {.file = copy, .type = "SQLite Geodatabase", .title = "field"}, added));
  // A new name keeps this service apart from "Town", which is still published in the same place.
  const JsonObject published = server.Publish(
      {{"itemId", added}, {"filetype", "sqliteGeodatabase"}, {"publishParameters", R"({"name": "Again"})"}});
  // Taken from the reply, as a client would do. The check is fatal because the requests below are
  // sent to this address.
  const std::string again = published["services"].Elements()[0]["serviceurl"].Text();
  ASSERT_THAT(again, HasSubstr("/Again/FeatureServer")) << published.ToString();
  const JsonObject description = server.Get(again);
  EXPECT_EQ(description["layers"].Elements().Size(), 1u);
  const JsonArray rows =
      server.Get(again + "/0/query", {{"where", "1=1"}, {"outFields", "name"}})["features"].Elements();
  // "North" and "South" have now gone from the file geodatabase to the first service, into the
  // replica and on into the second service.
  EXPECT_EQ(rows.Size(), 2u);
  // The replica goes on synchronizing, now with the new service, whose address the portal told the publish.
  const ProcessResult sql = RunProgram({"ogrinfo", "-ro", (server.Root() / "data/managed.gpkg").Text(), "-sql",
                                        "SELECT definition FROM GDB_Items WHERE kind = 'replica'"});
  EXPECT_THAT(sql.out, AllOf(HasSubstr(replica["replicaID"].Text()), HasSubstr("/Again/FeatureServer")));
}

}  // namespace
}  // namespace zandrel
