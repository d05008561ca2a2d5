#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/table.h"
#include "server/http_calls.h"
#include "support/sample_data.h"

// What publishers ask of the server's administration: whether a service may be made, renaming a service with the input
// folder that a publisher made for it, and its item information.
namespace zandrel {
namespace {

TEST(PublishingAdministration, SaysWhetherAServiceCanBeCreatedAndWhyNot) {
  const TestServer server;
  server.CreateMapService("City/Roads");
  const struct {
    const char* folder;
    const char* service;
    bool can_create;
    const char* reason;
  } cases[] = {
      {"City", R"({"serviceName": "Rivers", "type": "MapServer"})", true, ""},
      {"City", R"({"serviceName": "roads", "type": "mapserver"})", false, "exists already"},
      {"", R"({"serviceName": "Roads", "type": "MapServer"})", true, ""},
      {"City", R"({"serviceName": "Roads", "type": "TeaServer"})", false, "no service type"},
      {"City", R"({"serviceName": "Roads", "type": "QXServer"})", false, "QXServer"},
      {"City", R"({"serviceName": "../Roads", "type": "MapServer"})", false, "not allowed"},
      {"City", R"({"serviceName": "a\\b", "type": "MapServer"})", false, "not allowed"},
      {"..", R"({"serviceName": "Roads", "type": "MapServer"})", false, "not allowed"},
      {"City/Old", R"({"serviceName": "Roads", "type": "MapServer"})", false, "not allowed"},
      {"a\\b", R"({"serviceName": "Roads", "type": "MapServer"})", false, "not allowed"},
  };
  for (const auto& c : cases) {
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(c.service, json));
    bool can_create = !c.can_create;
    std::string reason;
    const JsonObject options{{"isHosted", false}};
    ASSERT_OK(server.Admin().CanCreateService({c.folder, json}, &options, can_create, reason)) << c.service;
    EXPECT_EQ(can_create, c.can_create) << c.folder << " " << c.service;
    EXPECT_THAT(reason, ::testing::HasSubstr(c.reason)) << c.service;
  }
}

// A publisher on this machine keeps a service's data in "<input>/[<folder>/]<name>.<type>", and points its
// configuration there.
TEST(PublishingAdministration, ARenameTakesThePublishersInputFolderAlongOrMovesNothing) {
  const TestServer server;
  const FileSystemPath inputs = server.Root() / "directories/tolvarinput";
  const FileSystemPath extracted = inputs / "City/Roads.MapServer/extracted";
  ASSERT_OK(extracted.CreateDirectories());
  const FileSystemPath document = WriteSampleMap(extracted);
  server.CreateMapService("City/Roads", {}, document);
  const std::string services = server.AdminUrl() + "/services/City/";
  server.Post(services + "Roads.MapServer/iteminfo/edit", {{"serviceItemInfo", R"({"tags":["a"]})"}});

  // A folder of the new name is in the way: nothing moves.
  ASSERT_OK((inputs / "City/Taken.MapServer").CreateDirectories());
  const Response clash =
      CallPost(services + "Roads.MapServer/rename", AdministratorToken(server), {{"serviceNewName", "Taken"}});
  EXPECT_EQ(clash.status_code, 409);
  EXPECT_TRUE(document.IsFile());
  EXPECT_EQ(server.Get(services + "Roads.MapServer")["properties"]["filePath"].Text(), document.Text());

  server.Post(services + "Roads.MapServer/rename", {{"serviceNewName", "Roads_20260101"}});
  const FileSystemPath moved = inputs / "City/Roads_20260101.MapServer/extracted" / document.FileName();
  EXPECT_TRUE(moved.IsFile());
  EXPECT_FALSE((inputs / "City/Roads.MapServer").Exists());
  const JsonObject renamed = server.Get(services + "Roads_20260101.MapServer");
  EXPECT_EQ(renamed["properties"]["filePath"].Text(), moved.Text());
  EXPECT_EQ(server.Get(services + "Roads_20260101.MapServer/iteminfo").ToString(), R"({"tags":["a"]})");
  EXPECT_EQ(CallGet(server.RestUrl() + "/services/City/Roads_20260101/MapServer?f=json").status_code, 200);

  // And back again, as a publisher does when the service that was to replace it could not be made.
  server.Post(services + "Roads_20260101.MapServer/rename", {{"serviceNewName", "Roads"}});
  EXPECT_TRUE(document.IsFile());
  server.Post(services + "Roads.MapServer/delete");
  EXPECT_FALSE((inputs / "City/Roads.MapServer").Exists());
}

TEST(PublishingAdministration, ItemInformationKeepsNestedFoldersAndAThumbnailButStaysInItsFolder) {
  const TestServer server;
  server.CreateMapService("Roads");
  const ServerAdmin& admin = server.Admin();
  const FileSystemPath metadata = WriteTestFile("metadata.xml", "<m/>");
  for (const char* folder : {"metadata/layers/3", "manifest", "metadata"}) {
    ASSERT_OK(admin.UploadItemInfoFile("Roads", "MapServer", metadata, folder)) << folder;
  }
  for (const char* folder : {"../x", "metadata/../../x", "a/../../x"}) {
    EXPECT_TRUE(FAILED(admin.UploadItemInfoFile("Roads", "MapServer", metadata, folder))) << folder;
  }
  const std::string token = AdministratorToken(server);
  const std::string info = server.AdminUrl() + "/services/Roads.MapServer/iteminfo";
  EXPECT_EQ(CallGet(info + "/metadata/layers/3/metadata.xml", token).data, "<m/>");
  EXPECT_EQ(CallGet(info + "/manifest/metadata.xml", token).data, "<m/>");

  ASSERT_OK(admin.EditItemInfo("Roads", "MapServer", R"({"title":"Roads"})", WriteTestFile("t.png", "png")));
  EXPECT_EQ(CallGet(info + "/thumbnail/t.png", token).data, "png");
  EXPECT_EQ(server.Get(info)["title"].Text(), "Roads");
  ASSERT_OK(admin.EditItemInfo("Roads", "MapServer", R"({"title":"Streets"})", {}));
  EXPECT_EQ(server.Get(info)["title"].Text(), "Streets");
  EXPECT_EQ(CallGet(info + "/thumbnail/t.png", token).data, "png");
}

TEST(PublishingAdministration, TellsWhetherDataMayBeCopiedAndItsOwnUrlAndFailsOnErrorAnswers) {
  const TestServer allowing;
  bool allowed = false;
  ASSERT_OK(allowing.Admin().GetCopyDataAllowed(allowed));
  EXPECT_TRUE(allowed);
  const TestServer refusing({{"copyDataAllowed", false}, {"containerised", true}});
  ASSERT_OK(refusing.Admin().GetCopyDataAllowed(allowed));
  EXPECT_FALSE(allowed);
  std::string url;
  ASSERT_OK(refusing.Admin().GetSelfServerUrl(url));
  EXPECT_EQ(url, refusing.Connection().Name().url);

  // Every one of them reads the server's error answer as a failure.
  bool exists = true;
  EXPECT_EQ(refusing.Admin().RenameService("Nothing", "MapServer", "Else"), E_FILENOTFOUND);
  EXPECT_EQ(refusing.Admin().DeleteConfiguration("Nothing", "MapServer"), E_FILENOTFOUND);
  EXPECT_TRUE(FAILED(refusing.Admin().EditItemInfo("Nothing", "MapServer", "{}", {})));
  EXPECT_TRUE(FAILED(refusing.Admin().AddConfigurationWithUpload({"", JsonObject{{"serviceName", "x"}}}, "nope")));
  ASSERT_OK(refusing.Admin().FolderExists("Nowhere", exists));
  EXPECT_FALSE(exists);
  ASSERT_OK(refusing.Admin().FolderExists("", exists));
  EXPECT_TRUE(exists);
}

// A relational feature service on the managed database takes its tables, and every replica of them, along; one over
// another store leaves them.
TEST(PublishingAdministration, DeletingARelationalFeatureServiceDropsItsManagedTablesOnly) {
  const TestServer server;
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
    for (const char* name : {"Town_wells", "Town_owners", "Other_roads"}) {
      ASSERT_OK(workspace->CreateTable(name, {{"name", FieldType::kString}}, table));
    }
    ASSERT_OK(table->SetReplicaTracking(true));
    ASSERT_OK(workspace->OpenTable("Town_wells", table));
    ASSERT_OK(table->SetReplicaTracking(true));
    Replica replica{.name = "field",
                    .service_url = server.RestUrl() + "/services/Town/FeatureServer",
                    .layers = {{.id = 0, .dataset = "Town_wells"}}};
    ASSERT_OK(RegisterReplica(*workspace, replica));
    // One handed out before the service was renamed, which still names its old URL.
    ASSERT_OK(workspace->OpenTable("Town_owners", table));
    ASSERT_OK(table->SetReplicaTracking(true));
    Replica renamed{.name = "before",
                    .service_url = server.RestUrl() + "/services/OldTown/FeatureServer",
                    .layers = {{.id = 1, .dataset = "Town_owners"}}};
    ASSERT_OK(RegisterReplica(*workspace, renamed));
  }
  // A user's store of the same name, whose path sorts before the managed database's, is not the one meant.
  const JsonObject same_name{{"path", "/cloudStores/Managed"}, {"type", "cloudStore"}, {"info", JsonObject{}}};
  server.Post(server.AdminUrl() + "/data/registerItem", {{"item", same_name.ToString()}});
  JsonObject town;
  JsonObject other;
  ASSERT_OK(JsonObject::Parse(R"({"provider": "ZDS", "jsonProperties": {
      "adminServiceInfo": {"database": {"datasource": {"name": "Managed"}}},
      "layers": [{"id": 0, "name": "Wells", "adminLayerInfo": {"tableName": "Town_wells"}}],
      "tables": [{"id": 1, "name": "Town_owners"}, {"id": 2, "name": "Gone"}]}})",
                              town));
  ASSERT_OK(JsonObject::Parse(R"({"provider": "ZDS", "jsonProperties": {
      "layers": [{"id": 0, "adminLayerInfo": {"tableName": "roads"}}]}})",
                              other));
  server.CreateService("Town", ServiceType::kFeatureServer, town);
  const FileSystemPath other_data = WriteSampleData(TestFolder() / "other");
  server.CreateFeatureService("Other", other, other_data);
  server.Post(server.AdminUrl() + "/services/Town.FeatureServer/delete");
  server.Post(server.AdminUrl() + "/services/Other.FeatureServer/delete");

  WorkspacePtr workspace;
  std::vector<DatasetName> names;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
  ASSERT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
  ASSERT_EQ(names.size(), 1U);
  EXPECT_EQ(ParseTableName(names[0].name).table, "Other_roads");
  JsonArray replicas;
  ASSERT_OK(ListReplicas(*workspace, replicas));
  EXPECT_EQ(replicas.Size(), 0U);
  TablePtr roads;
  EXPECT_OK(Table::Open(other_data / "roads", roads));
}

// A table that two relational services list is the other's too: deleting one, as a failed replacement deletes the new
// service beside its renamed backup, leaves it and its replica. A service deleted to be put back keeps its tables;
// dropping them afterwards drops only those that no service lists.
TEST(PublishingAdministration, ManagedTablesThatAnotherServiceListsStay) {
  const TestServer server;
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
    for (const char* name : {"Town_wells", "Town_owners"}) {
      ASSERT_OK(workspace->CreateTable(name, {{"name", FieldType::kString}}, table));
      ASSERT_OK(table->SetReplicaTracking(true));
    }
    Replica replica{.name = "field",
                    .service_url = server.RestUrl() + "/services/Town/FeatureServer",
                    .layers = {{.id = 0, .dataset = "Town_wells"}}};
    ASSERT_OK(RegisterReplica(*workspace, replica));
  }
  const auto relational = [](const char* tables) {
    JsonObject configuration;
    EXPECT_OK(JsonObject::Parse(fmt::format(R"({{"provider": "ZDS", "jsonProperties": {{"tables": {}}}}})", tables),
                                configuration));
    return configuration;
  };
  const auto remaining = [&] {
    WorkspacePtr workspace;
    std::vector<DatasetName> names;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
    EXPECT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
    JsonArray replicas;
    EXPECT_OK(ListReplicas(*workspace, replicas));
    return std::pair{names.size(), replicas.Size()};
  };
  const JsonObject both = relational(R"([{"id": 0, "name": "Town_wells"}, {"id": 1, "name": "Town_owners"}])");
  server.CreateService("Town_backup", ServiceType::kFeatureServer, both);
  server.CreateService("Town", ServiceType::kFeatureServer, both);
  server.Post(server.AdminUrl() + "/services/Town.FeatureServer/delete");
  EXPECT_EQ(remaining(), std::pair(size_t{2}, size_t{1}));

  server.Post(server.AdminUrl() + "/services/Town_backup.FeatureServer/delete", {{"keepManagedTables", "true"}});
  EXPECT_EQ(remaining(), std::pair(size_t{2}, size_t{1}));
  server.CreateService("Town", ServiceType::kFeatureServer, relational(R"([{"id": 0, "name": "Town_owners"}])"));
  JsonObject backup = both.Clone();
  backup.Set("serviceName", "Town");
  backup.Set("type", "FeatureServer");
  server.Post(server.AdminUrl() + "/services/dropManagedTables", {{"service", backup.ToString()}, {"folderName", "/"}});
  EXPECT_EQ(remaining(), std::pair(size_t{1}, size_t{0}));
}

// A service deleted to be put back, as a replacement deletes the service it replaces, keeps its item information for
// its own configuration added back; once the replacement stands, dropping what the old service used removes it. A
// plain deletion removes it at once.
TEST(PublishingAdministration, ADeletionThatKeepsManagedTablesKeepsTheItemInformationForTheServicePutBack) {
  const TestServer server;
  const ServerAdmin& admin = server.Admin();
  const FileSystemPath infos = server.Root() / "iteminfo";
  const std::string info = server.AdminUrl() + "/services/Roads.MapServer/iteminfo";
  const auto folders = [&] {
    std::vector<FileSystemPath> entries;
    EXPECT_OK(infos.List(entries));
    return entries.size();
  };
  const auto make_old = [&] {
    server.CreateMapService("Roads");
    ASSERT_OK(admin.EditItemInfo("Roads", "MapServer", R"({"title":"Old"})", {}));
    ASSERT_OK(
        admin.UploadItemInfoFile("Roads", "MapServer", WriteTestFile("metadata.xml", "<m/>"), "metadata/layers/0"));
  };

  make_old();
  ServiceConfiguration old;
  ASSERT_OK(admin.GetConfiguration("Roads", "MapServer", old));
  ASSERT_OK(admin.DeleteConfigurationKeepingTables("Roads", "MapServer", /*keep_portal_items=*/true));
  EXPECT_EQ(folders(), 1U);
  // The replacement fails: the configuration added back answers with the old item information.
  ASSERT_OK(admin.AddConfiguration(old));
  EXPECT_EQ(server.Get(info)["title"].Text(), "Old");
  EXPECT_EQ(CallGet(info + "/metadata/layers/0/metadata.xml", AdministratorToken(server)).data, "<m/>");
  EXPECT_EQ(folders(), 1U);

  // The replacement stands: it has item information of its own, and the old one's goes with its tables.
  ASSERT_OK(admin.DeleteConfigurationKeepingTables("Roads", "MapServer", /*keep_portal_items=*/true));
  server.CreateMapService("Roads");
  EXPECT_EQ(server.Get(info).ToString(), "{}");
  ASSERT_OK(admin.DropManagedTables(old));
  EXPECT_EQ(folders(), 0U);
  ASSERT_OK(admin.DeleteConfiguration("Roads", "MapServer"));

  // A plain deletion keeps nothing, also for a configuration that is added back with its ID.
  make_old();
  ASSERT_OK(admin.GetConfiguration("Roads", "MapServer", old));
  ASSERT_OK(admin.DeleteConfiguration("Roads", "MapServer"));
  EXPECT_EQ(folders(), 0U);
  ASSERT_OK(admin.AddConfiguration(old));
  EXPECT_EQ(server.Get(info).ToString(), "{}");
}

}  // namespace
}  // namespace zandrel
