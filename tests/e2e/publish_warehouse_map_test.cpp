/*
 * Builds maps whose layers are SQL queries on a PostgreSQL database marked as a cloud warehouse,
 * publishes them through the server's own PublishServiceDefinition tool, and inspects the result
 * from three sides: the service's answers, the database catalogs and the files on disk. Each test
 * follows the same path: add layers to a map document, save it, make a draft that names the map
 * and carries a serviceInfo text, stage, upload, then run the tool with the upload's id. Every
 * test makes its own database before its server.
 */
#include <filesystem>

#include "e2e/staged_drafts.h"
#include "platform/client/admin/registered_database.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/mapping/document/service_map.h"
#include "support/postgres_server.h"
#include "support/test_server.h"
#include "support/testing.h"

// A map over a warehouse, staged with its data left there and published by the server's publishing task: the layers
// that its service information asks for read a materialized view, or a snapshot in the managed geodatabase.
namespace zandrel {
namespace {

// Two publishes of one saved map, in this order: the first succeeds and sets the baseline of
// database objects, the second asks for a layer that is not there and must leave that baseline as
// it was.
TEST(PublishWarehouseMap, LayersReadTheirMaterializedViewOrSnapshotAndAFailedPublishLeavesNoView) {
  const PostgresDatabase database;
  database.Sql(
      "CREATE TABLE parcels (pid integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
      "INSERT INTO parcels VALUES (1, 'one', 'SRID=4326;POINT(1 1)'), (2, 'two', 'SRID=4326;POINT(2 2)');");
  // Declared after the database, so it is destroyed first and never outlives the database that its
  // services read.
  TestServer server;
  // Both layers read the same table and differ only in their SQL and dataset name, so differing
  // row counts later tell which query a layer serves.
  const auto query = [&](std::string_view name, std::string_view sql) {
    return DataConnection{.dataset = std::string(name),
                          .connection_string = database.ConnectionString(true),
                          .query = {.sql = std::string(sql),
                                    .object_id_fields = {"pid"},
                                    .geometry_field = "shape",
                                    .geometry_type = GeometryType::kPoint,
                                    .spatial_reference = SpatialReference::Wgs84(),
                                    .dynamic = false}};
  };
  MapDocument document;
  ASSERT_OK(NewServiceMapDocument(document));
  DataSources sources;
  Layer* added = nullptr;
  // The order of adding matters: the serviceInfo texts and the expected counts below take this
  // layer as id 0 and the next one as id 1.
  ASSERT_OK(CreateMapMember(sources, query("viewed", "SELECT pid, name, shape FROM parcels"), LayerType::kFeature,
                            document.maps[0], added));
  ASSERT_OK(CreateMapMember(sources, query("copied", "SELECT pid, name, shape FROM parcels WHERE pid > 1"),
                            LayerType::kFeature, document.maps[0], added));
  const FileSystemPath msd = TestFolder() / "data" / "warehouse.msd";
  ASSERT_OK(msd.Parent().CreateDirectories());
  ASSERT_OK(document.Save(msd));

  // Returns the tool's outcome instead of asserting success, because one caller expects a failure.
  // The checks inside are EXPECT, as the ASSERT macros cannot be used in a function that returns a
  // value.
  const auto publish = [&](const std::string& name, std::string_view service_info) {
    ServiceDraft draft = MapServiceDraft(name, "", msd, true);
    // Ties the draft's resource to the map in the saved document by that map's name.
    draft.Manifest().resources[0].map_uri = document.maps[0].name;
    draft.Manifest().FirstConfiguration()->SetProperty("serviceInfo", service_info);
    std::string id;
    EXPECT_OK(server.Admin().Upload(StageDraft(draft, TestFolder() / "drafts" / (name + ".sddraft")), id));
    return server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id});
  };
  // The warehouse's objects, and the snapshot tables of the managed geodatabase.
  const auto objects = [&] {
    // Gives one text of both stores' objects, so a single comparison before and after a publish
    // shows anything added or dropped in either.
    DataStoreItem item;
    EXPECT_OK(server.Admin().GetManagedEgdbDataStoreItem(item));
    WorkspacePtr managed;
    EXPECT_OK(GetEgdbWithDSID(item, managed));
    std::vector<DatasetName> names;
    EXPECT_OK(managed->GetDatasetNames(DatasetType::kAny, names));
    // pg_class lists indexes as well as tables and views, so a leftover index would show too.
    // Ordering by name keeps the text the same between calls. In LIKE each underscore stands for
    // any one character.
    std::string listed = database.Sql(
        "SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname "
        "LIKE 'tvx___%'");
    // The name is parsed first so that the prefix is tested on the bare table name, without any
    // qualifier; other datasets of the managed geodatabase are passed over.
    for (const DatasetName& name : names) {
      if (const std::string table = ParseTableName(name.name).table; table.starts_with("svc")) listed += table + ",";
    }
    return listed;
  };

  const ToolOutcome published = publish("Wh", R"({"usesCdwData": true, "layers": [
      {"id": 0, "createMaterializedView": true}, {"id": 1, "createSnapshot": true}]})");
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  // One, not two: layer 1 asked for a snapshot, and the pattern ends in the id of layer 0.
  EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_matviews WHERE matviewname LIKE 'tvx___svc%_lyr0'"), "1\n");
  // The new row satisfies both queries, since 3 > 1. Layers that still read the table would answer
  // 3 and 2 features instead of the 2 and 1 expected below.
  database.Sql("INSERT INTO parcels VALUES (3, 'three', 'SRID=4326;POINT(3 3)');");
  // The view and the snapshot hold the rows as they were; the table has a third.
  for (const auto& [layer, count] : {std::pair{0, 2}, std::pair{1, 1}}) {
    const JsonObject answer =
        server.Get(server.RestUrl() + "/services/Wh/MapServer/" + std::to_string(layer) + "/query",
                   {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
    EXPECT_EQ(answer["features"].Elements().Size(), static_cast<size_t>(count)) << answer.ToString();
  }
  // Taken after the successful publish and before the failing one, so it includes the objects that
  // the first service still needs.
  const std::string made = objects();

  // A layer that the map does not have fails the publish, after the view of layer 0 was made.
  const ToolOutcome failed = publish("Broken", R"({"usesCdwData": true, "layers": [
      {"id": 0, "createMaterializedView": true}, {"id": 7, "createMaterializedView": true}]})");
  EXPECT_FALSE(failed.Succeeded());
  EXPECT_THAT(failed.Messages(), ::testing::HasSubstr("The map has no layer or table 7."));
  // Equality covers both directions: the view made for the broken service is gone, and those of
  // the working service were not dropped with it.
  EXPECT_EQ(objects(), made);
}

// A connection given with its password in plain text keeps it encrypted in the document, the definition staged from it,
// and the service published from that.
TEST(PublishWarehouseMap, APasswordGivenPlainlyIsInNoFileOfTheMapItsDefinitionOrItsService) {
  const PostgresDatabase database;
  database.Sql(
      "CREATE TABLE parcels (pid integer PRIMARY KEY, shape geometry(Point, 4326));"
      "INSERT INTO parcels VALUES (1, 'SRID=4326;POINT(1 1)');");
  // The connection string is put together by hand from name=value entries, so the password stands
  // in it as plain text when the layer is created.
  PropertySet properties = database.ConnectionProperties();
  properties.Set(ConnectionProperty::kCloudWarehouse, "TRUE");
  std::vector<std::string> entries;
  for (const auto& [name, value] : properties) entries.push_back(name + '=' + value.Text());
  const std::string password = database.Server().Password();
  // Kept outside the block because the search runs after the server has been destroyed, when the
  // files it wrote while running and stopping are all there to read.
  FileSystemPath root;
  {
    TestServer server;
    root = server.Root();
    MapDocument document;
    ASSERT_OK(NewServiceMapDocument(document));
    DataSources sources;
    Layer* added = nullptr;
    const DataConnection connection{.dataset = "parcels",
                                    .connection_string = Join(entries, ";"),
                                    .query = {.sql = "SELECT pid, shape FROM parcels",
                                              .object_id_fields = {"pid"},
                                              .geometry_field = "shape",
                                              .geometry_type = GeometryType::kPoint,
                                              .spatial_reference = SpatialReference::Wgs84(),
                                              .dynamic = false}};
    ASSERT_OK(CreateMapMember(sources, connection, LayerType::kFeature, document.maps[0], added));
    const FileSystemPath msd = TestFolder() / "data" / "plain.msd";
    ASSERT_OK(msd.Parent().CreateDirectories());
    ASSERT_OK(document.Save(msd));
    ServiceDraft draft = MapServiceDraft("Plain", "", msd, true);
    draft.Manifest().resources[0].map_uri = document.maps[0].name;
    draft.Manifest().FirstConfiguration()->SetProperty(
        "serviceInfo", R"({"usesCdwData": true, "layers": [{"id": 0, "createMaterializedView": true}]})");
    const FileSystemPath sd = StageDraft(draft, TestFolder() / "drafts" / "Plain.sddraft");
    std::string id;
    ASSERT_OK(server.Admin().Upload(sd, id));
    const ToolOutcome published = server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id});
    ASSERT_TRUE(published.Succeeded()) << published.Messages();
    const JsonObject answer =
        server.Get(server.RestUrl() + "/services/Plain/MapServer/0/query", {{"where", "1=1"}, {"f", "json"}});
    // The row has to come back through the stored connection, which shows that the password is
    // still usable and was not simply dropped.
    EXPECT_EQ(answer["features"].Elements().Size(), 1U) << answer.ToString();
    // The tool's messages and the server's log are checked here as text, apart from the search of
    // files below.
    EXPECT_THAT(published.Messages() + server.Log(), ::testing::Not(::testing::HasSubstr(password)));
  }
  // Collects the paths instead of stopping at the first hit, so a failure lists each file that
  // holds the password.
  std::vector<std::string> revealing;
  for (const FileSystemPath& folder : {TestFolder() / "data", TestFolder() / "drafts", root}) {
    // This form of the iterator throws if the folder is missing, so all three folders, the
    // server's root included, must still exist here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Text())) {
      if (entry.is_regular_file() && Contains(ReadTestFile(FileSystemPath(entry.path().string())), password)) {
        revealing.push_back(entry.path());
      }
    }
  }
  EXPECT_THAT(revealing, ::testing::IsEmpty());
}

// Two stores of the warehouse, one of them asking for upper-case names and listed first: the map's connection is the
// other's, and its view is named as that store names objects.
TEST(PublishWarehouseMap, AConnectionKeepsTheStoreThatItIsWhereAnotherStoreOfItsDatabaseIsListedFirst) {
  const PostgresDatabase database;
  // No rows are needed, as this test looks only at the name of the view.
  database.Sql("CREATE TABLE parcels (pid integer PRIMARY KEY, shape geometry(Point, 4326));");
  TestServer server;
  // The two stores differ only in the NAME_CASE entry. Registering "upper" first means that a
  // lookup which took the first store of the same database would pick the wrong one.
  for (const auto& [name, connection] : {std::pair{"upper", database.ConnectionString(true) + ";NAME_CASE=UPPER"},
                                         std::pair{"warehouse", database.ConnectionString(true)}}) {
    const JsonObject item{{"path", fmt::format("/enterpriseDatabases/{}", name)},
                          {"type", "egdb"},
                          {"info", JsonObject{{"connectionString", connection}}}};
    server.Post(server.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  }
  MapDocument document;
  ASSERT_OK(NewServiceMapDocument(document));
  DataSources sources;
  Layer* added = nullptr;
  // The same connection string as the "warehouse" store, without NAME_CASE.
  ASSERT_OK(CreateMapMember(sources,
                            DataConnection{.dataset = "viewed",
                                           .connection_string = database.ConnectionString(true),
                                           .query = {.sql = "SELECT pid, shape FROM parcels",
                                                     .object_id_fields = {"pid"},
                                                     .geometry_field = "shape",
                                                     .geometry_type = GeometryType::kPoint,
                                                     .spatial_reference = SpatialReference::Wgs84(),
                                                     .dynamic = false}},
                            LayerType::kFeature, document.maps[0], added));
  const FileSystemPath msd = TestFolder() / "data" / "warehouse.msd";
  ASSERT_OK(msd.Parent().CreateDirectories());
  ASSERT_OK(document.Save(msd));
  ServiceDraft draft = MapServiceDraft("Wh", "", msd, true);
  draft.Manifest().resources[0].map_uri = document.maps[0].name;
  draft.Manifest().FirstConfiguration()->SetProperty(
      "serviceInfo", R"({"usesCdwData": true, "layers": [{"id": 0, "createMaterializedView": true}]})");
  std::string id;
  ASSERT_OK(server.Admin().Upload(StageDraft(draft, TestFolder() / "drafts" / "Wh.sddraft"), id));
  const ToolOutcome published = server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id});
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  // ILIKE ignores case and so finds the view under either naming, while the ~ match is
  // case-sensitive and accepts lower case alone. An upper-case view would be printed by its own
  // name, and a second view would add another entry after a comma; both fail the comparison. The
  // pattern leaves the hexadecimal part open.
  EXPECT_EQ(database.Sql("SELECT string_agg(CASE WHEN matviewname ~ '^tvx___svc[0-9a-f]+_lyr0$' THEN 'named in lower "
                         "case' ELSE matviewname END, ',') FROM pg_matviews WHERE matviewname ILIKE 'tvx%'"),
            "named in lower case\n");
}

}  // namespace
}  // namespace zandrel
