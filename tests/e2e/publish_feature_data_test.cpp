#include <cstdlib>

#include "e2e/staged_drafts.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/document/map_document.h"
#include "server_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

// A feature service published through the portal from a definition that carries its data by value: a mobile
// geodatabase that another service handed out, which goes on synchronizing with the new one.
namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

constexpr const char* kReplicaId = "5E1C0A11-0000-4000-8000-00000000000F";

JsonValue Json(std::string_view text) {
  JsonValue value;
  EXPECT_OK(JsonValue::Parse(text, value));
  return value;
}

// "field.geodatabase" with 2 wells, and the record of the replica "field" that holds them as layer 0.
FileSystemPath WriteFieldGeodatabase(const FileSystemPath& folder) {
  const FileSystemPath file = folder / "field.geodatabase";
  WorkspacePtr mobile;
  TablePtr wells;
  EXPECT_OK(folder.CreateDirectories());
  EXPECT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, file, mobile));
  EXPECT_OK(mobile->CreateTable(
      "wells",
      {{"name", FieldType::kString, 20},
       {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}},
      wells));
  EXPECT_OK(wells->AddGlobalId("GlobalID"));
  EXPECT_OK(mobile->ExecuteSql("INSERT INTO wells (name) VALUES ('North'), ('South')"));
  EXPECT_OK(WriteSyncReplica(*mobile, {.id = kReplicaId,
                                       .name = "field",
                                       .owner = "surveyor",
                                       .service_url = "https://old/rest/services/Wells/FeatureServer",
                                       .layers = {{.id = 0, .dataset = "wells"}}}));
  return file;
}

TEST(PublishFeatureData, AMobileGeodatabaseByValueGoesOnSynchronizingWithTheNewService) {
  const TestServer server;
  const FileSystemPath data = TestFolder() / "data";
  const FileSystemPath mobile = WriteFieldGeodatabase(data);
  const Layer wells{.id = 0, .name = "Wells", .data = {.path = mobile, .dataset = "wells"}};
  ASSERT_OK(MapDocument{{Map{.layers = {wells}}}}.Save(data / "town.msd"));

  ServiceDraft draft = MapServiceDraft("Town", "", data / "town.msd", false);
  JsonObject service = draft.Manifest().FirstConfiguration()->Json();
  service.Set("extensions", Json(R"([{"typeName": "FeatureServer", "enabled": true,
      "capabilities": "Query,Create,Update,Delete,Sync"}])"));
  const FileSystemPath sd = StageDraft(draft, TestFolder() / "drafts/Town.sddraft");
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::string id;
  ASSERT_OK(server.Admin().Upload(sd, id));

  const std::string url = server.RestUrl() + "/services/Town/FeatureServer";
  const JsonObject options{
      {"publishedThroughPortal", true},
      {"targetFolder", ""},
      {"sdFullPath", sd.Text()},
      {"editorTrackingInfo", JsonObject{{"enableEditorTracking", true}}},
      {"servicesPortalInfo", JsonArray{JsonObject{{"type", "FeatureServer"}, {"itemId", "f1"}, {"serviceUrl", url}}}}};
  const ToolOutcome published =
      server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id, "in_publish_options=" + options.ToString()});
  ASSERT_TRUE(published.Succeeded()) << published.Messages() << published.json.ToString();

  // The copy, with GlobalIDs, history, editor tracking and the replica, as other programs see it.
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  const ProcessResult layers = RunProgram({"ogrinfo", "-ro", "-so", managed.Text(), "Town_wells"});
  EXPECT_THAT(layers.out, AllOf(HasSubstr("GlobalID"), HasSubstr("Creator"), HasSubstr("EditDate"))) << layers.err;
  const auto sql = [&](const std::string& statement) {
    return RunProgram({"ogrinfo", "-ro", managed.Text(), "-sql", statement}).out;
  };
  EXPECT_THAT(sql("SELECT name FROM sqlite_master WHERE name = 'GDB_History_Town_wells'"),
              HasSubstr("GDB_History_Town_wells"));
  EXPECT_THAT(sql("SELECT Editor FROM Town_wells"), HasSubstr("= admin"));
  EXPECT_THAT(sql("SELECT definition FROM GDB_Items WHERE kind = 'replica'"),
              AllOf(HasSubstr(kReplicaId), HasSubstr(url), HasSubstr(R"("replicaOwner":"admin")")));

  // Overwritten through the portal once the replica is no longer registered (an overwrite of a service with replicas
  // is refused): the new service registers the replica again, and keeps it when the old service's data goes.
  {
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Open(managed, workspace));
    ASSERT_OK(UnregisterReplica(*workspace, kReplicaId));
  }
  ASSERT_OK(server.Admin().Upload(sd, id));
  JsonObject overwrite = options.Clone();
  overwrite.Set("overwrite", true);
  overwrite.Set("serviceItemId", "f1");
  const ToolOutcome republished =
      server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id, "in_publish_options=" + overwrite.ToString()});
  ASSERT_TRUE(republished.Succeeded()) << republished.Messages();

  // The replica is the new service's, and a synchronize from the mobile geodatabase goes through.
  const std::string context = JsonObject{{"serverLoggedInUser", "admin"}}.ToString();
  const ToolOutcome listed = server.RunInside(
      "ReplicaList",
      {R"(in_Connection_Info={"useManaged": true})", "in_Request_Context=" + context, "in_Service_Url=" + url});
  ASSERT_TRUE(listed.Succeeded()) << listed.Messages();
  EXPECT_THAT(listed.Output("out_result"), HasSubstr(kReplicaId));

  const JsonObject configuration = server.Get(server.AdminUrl() + "/services/Town.FeatureServer");
  const JsonObject properties{{"serviceUrl", url},
                              {"databaseConnectionInfo", JsonObject{{"useManaged", true}}},
                              {"fsRoot", configuration["jsonProperties"]}};
  const JsonObject upload{{"replicaID", kReplicaId},
                          {"edits", Json(R"([{"id": 0, "adds": [{"attributes": {"name": "Offline"}}]}])")}};
  const ToolOutcome synchronized = server.RunInside(
      "SyncFeatureServiceReplica", {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties=" + properties.ToString(),
                                    "in_Request_Context=" + context, "in_Client_Req=" + upload.ToString()});
  ASSERT_TRUE(synchronized.Succeeded()) << synchronized.Messages();
  // The overwrite copied the data anew; the new service names its copy.
  std::string table = configuration["jsonProperties"]["layers"].Elements()[0]["adminLayerInfo"]["tableName"].Text();
  table = table.substr(table.rfind('.') + 1);
  EXPECT_THAT(sql("SELECT name FROM " + table), AllOf(HasSubstr("= North"), HasSubstr("= Offline")));
}

// A by-value map service with feature access that is replaced on the server under the same name: the old service is
// renamed aside while the new one is made. Each replacement copies the data anew; once it stands, the old service's
// copy goes, and a replacement that fails leaves the old copy with its rows.
TEST(PublishFeatureData, AReplacementLeavesOnlyTheCopyThatTheServiceLists) {
  const TestServer server;
  const FileSystemPath data = TestFolder() / "data";
  const Layer wells{.id = 0, .name = "Wells", .data = {.path = WriteFieldGeodatabase(data), .dataset = "wells"}};
  ASSERT_OK(MapDocument{{Map{.layers = {wells}}}}.Save(data / "town.msd"));
  int staged = 0;
  const auto stage_and_upload = [&](bool replaces) {
    ServiceDraft draft = MapServiceDraft("Town", "", data / "town.msd", false);
    draft.Manifest().overwrite = replaces;
    JsonObject service = draft.Manifest().FirstConfiguration()->Json();
    service.Set("extensions", Json(R"([{"typeName": "FeatureServer", "enabled": true,
        "capabilities": "Query,Create,Update,Delete"}])"));
    const FileSystemPath sd = StageDraft(draft, TestFolder() / fmt::format("drafts/Town{}.sddraft", ++staged));
    return UploadDefinition(server, sd);
  };
  const auto publish = [&](bool replaces) {
    return server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + stage_and_upload(replaces)});
  };
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  // The copies of "wells" in the managed database.
  const auto copies = [&] {
    WorkspacePtr workspace;
    std::vector<DatasetName> names;
    EXPECT_OK(Workspace::Open(managed, workspace));
    EXPECT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
    std::vector<std::string> found;
    for (const DatasetName& name : names) {
      const std::string table = ParseTableName(name.name).table;
      if (ContainsNoCase(table, "wells")) found.push_back(table);
    }
    std::ranges::sort(found);
    return found;
  };
  // The map document that the service draws, which names the copy it uses.
  const auto listed = [&] {
    const JsonObject configuration = server.Get(server.AdminUrl() + "/services/Town.MapServer");
    std::string document;
    EXPECT_OK(FileSystemPath(configuration["properties"]["filePath"].Text()).Read(document));
    return document;
  };

  const ToolOutcome first = publish(false);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();
  const std::vector<std::string> original = copies();
  ASSERT_EQ(original.size(), 1U) << listed();
  for (int replacement = 1; replacement <= 2; ++replacement) {
    SCOPED_TRACE(replacement);
    const ToolOutcome replaced = publish(true);
    ASSERT_TRUE(replaced.Succeeded()) << replaced.Messages();
    const std::vector<std::string> now = copies();
    ASSERT_EQ(now.size(), 1U) << ::testing::PrintToString(now);
    EXPECT_THAT(listed(), HasSubstr(now[0]));
  }

  // A replacement that fails on its way, before or after its own copy was made, leaves the old copy with its rows,
  // and nothing of its own; one that fails only after the new service stands replaces the old as above.
  std::vector<std::string> before = copies();
  const auto rows = [&] {
    return RunProgram({"ogrinfo", "-ro", managed.Text(), "-sql", "SELECT name FROM " + before[0]}).out;
  };
  int failures = 0;
  for (int step = 20; step <= 60; step += 2) {
    SCOPED_TRACE(step);
    const std::string id = stage_and_upload(true);
    setenv("ZANDREL_FAIL_AT", std::to_string(step).c_str(), 1);
    const ToolOutcome outcome = server.RunInside("PublishServiceDefinition", {"in_sdp_id=" + id});
    unsetenv("ZANDREL_FAIL_AT");
    if (outcome.Succeeded()) {
      before = copies();
      ASSERT_EQ(before.size(), 1U) << ::testing::PrintToString(before);
    } else {
      ++failures;
      EXPECT_EQ(copies(), before);
    }
    EXPECT_THAT(listed(), HasSubstr(before[0]));
    EXPECT_THAT(rows(), AllOf(HasSubstr("= North"), HasSubstr("= South")));
  }
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace zandrel
