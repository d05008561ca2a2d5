#include "platform/client/admin/enter_server.h"
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/dataset_name.h"
#include "publishing/pipeline/pipeline_fixture.h"

// Replacing a service: the old one stays as it was until the new one stands, whatever fails on the way.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// What a failed replacement must leave: the services, the input folders and what the old service serves.
struct ServerState {
  std::vector<std::string> services;
  std::vector<std::string> inputs;
  std::string marker;  // The file that tells the old service's data from the new.
  int rest_status = 0;

  static ServerState Take(const TestServer& server, const std::string& service = "City/Town") {
    ServerState state;
    std::vector<ServiceListEntry> services;
    EXPECT_OK(server.Admin().ListServices(services));
    for (const ServiceListEntry& entry : services) {
      if (!entry.name.starts_with("System/")) state.services.push_back(entry.name + "." + entry.type);
    }
    std::vector<FileSystemPath> files;
    const FileSystemPath inputs = server.Root() / "directories/tolvarinput";
    IgnoreFailure(inputs.ListFilesRecursively(files));
    for (const FileSystemPath& file : files) state.inputs.push_back(file.Text().substr(inputs.Text().size()));
    std::ranges::sort(state.inputs);
    ServiceConfiguration configuration;
    if (SUCCEEDED(server.Admin().GetConfiguration(service, "MapServer", configuration))) {
      const FileSystemPath document = configuration.Property("filePath");
      IgnoreFailure((document.Parent() / "marker.txt").Read(state.marker));
      JsonObject reply;
      state.rest_status =
          SUCCEEDED(server.Rest().Get(server.RestUrl() + "/services/" + service + "/MapServer", reply)) ? 200 : 500;
    }
    ClearErrorInfo();
    return state;
  }
  friend bool operator==(const ServerState&, const ServerState&) = default;
  friend void PrintTo(const ServerState& state, std::ostream* out) {
    *out << "services " << ::testing::PrintToString(state.services) << " inputs "
         << ::testing::PrintToString(state.inputs) << " marker '" << state.marker << "' REST " << state.rest_status;
  }
};

Definition Marked(const std::string& marker, bool replaces) {
  Definition definition = Definition::Map("Town", "City");
  definition.manifest.overwrite = replaces;
  definition.edit = [marker](const FileSystemPath& root) { ASSERT_OK((root / "p30/marker.txt").Write(marker)); };
  return definition;
}

// Every file write, rename and HTTP call of a replacement fails in its turn. Each failed publish leaves the old
// service with its name, data and files; a fault after the new service stands only warns.
TEST(Replacement, AFailureAtAnyStepLeavesTheOldServiceAsItWas) {
  for (const bool by_folder : {false, true}) {
    SCOPED_TRACE(by_folder ? "folder backup" : "rename backup");
    const TestServer server;
    server.Enter();
    ASSERT_OK(PublishRun(server, Marked("old", false)).Publish());
    const ServerState before = ServerState::Take(server);
    ASSERT_EQ(before.marker, "old");

    int failures = 0;
    for (int step = 1;; ++step) {
      PublishRun run(server, Marked("new", true), fmt::format("town{}.sd", step));
      // A cached service that keeps its cache is backed up as a folder.
      run.publisher->cached = by_folder;
      run.publisher->keeps_cache = by_folder;
      int warnings = 0;
      ServerLogger::Redirect([&](const LogRecord& record) { warnings += record.level <= LogLevel::kWarning; });
      InjectFaultAt(step);
      const HRESULT hr = run.Publish();
      InjectFaultAt(0);
      ServerLogger::Redirect({});
      if (FAILED(hr)) {
        ++failures;
        EXPECT_EQ(ServerState::Take(server), before) << "fault " << step << ": " << hr.code;
        continue;
      }
      const ServerState after = ServerState::Take(server);
      EXPECT_EQ(after.marker, "new") << "fault " << step;
      EXPECT_EQ(after.services, before.services) << "fault " << step;
      if (warnings == 0) break;  // The fault was never reached.
      // The fault came after the new service stood: put the old one back for the next step.
      PublishRun old(server, Marked("old", true), fmt::format("back{}.sd", step));
      ASSERT_OK(old.Publish());
      ASSERT_EQ(ServerState::Take(server), before);
      if (step > 400) FAIL() << "The replacement never ends without a fault.";
    }
    EXPECT_GT(failures, 5);
  }
}

TEST(Replacement, ADamagedDefinitionOrAFailingHookLeavesTheOldServiceAndTheBackupIsNotEmptied) {
  const TestServer server;
  server.Enter();
  ASSERT_OK(PublishRun(server, Marked("old", false)).Publish());
  const ServerState before = ServerState::Take(server);

  for (const bool by_folder : {false, true}) {
    PublishRun damaged(server, Marked("new", true), "damaged.sd");
    damaged.publisher->cached = damaged.publisher->keeps_cache = by_folder;
    ASSERT_OK(damaged.publisher->sd_full_path_.Write("not an archive"));
    EXPECT_EQ(damaged.Publish(), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("Failed to extract the service definition"));
    EXPECT_EQ(ServerState::Take(server), before);

    // A definition that lacks the document that its resource names.
    Definition without_document = Marked("new", true);
    without_document.edit = [](const FileSystemPath& root) { ASSERT_OK((root / "p30/sample.msd").Delete()); };
    PublishRun incomplete(server, without_document, "incomplete.sd");
    incomplete.publisher->cached = incomplete.publisher->keeps_cache = by_folder;
    EXPECT_EQ(incomplete.Publish(), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("does not hold its resource 'p30/sample.msd'"));
    EXPECT_EQ(ServerState::Take(server), before);

    PublishRun failing(server, Marked("new", true), "failing.sd");
    failing.publisher->cached = failing.publisher->keeps_cache = by_folder;
    failing.publisher->failing = {"DoAfterSDExtraction"};
    EXPECT_EQ(failing.Publish(), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr("DoAfterSDExtraction was told to fail"));
    EXPECT_EQ(ServerState::Take(server), before);
    // The hook dropped what the failed creation made, never the backup's data, which the restored service uses.
    for (const FileSystemPath& folder : failing.publisher->deleted_data_of) {
      EXPECT_EQ(folder, server.Root() / "directories/tolvarinput/City/Town.MapServer");
    }
  }

  // A success drops the data of what it replaced: by folder, the backup's copy below its server folder. The service's
  // portal item outlives the old service, and belongs to the new one.
  const std::string admin = server.AdminUrl() + "/services/City/Town.MapServer";
  const std::string item_id = server.Get(admin)["portalProperties"]["portalItems"].Elements()[0]["itemID"].Text();
  const JsonObject item = server.Get(server.SharingUrl() + "/content/items/" + item_id);
  ASSERT_TRUE(item["created"].IsNumber()) << item.ToString();
  PublishRun replaced(server, Marked("new", true), "good.sd");
  replaced.publisher->cached = replaced.publisher->keeps_cache = true;
  ASSERT_OK(replaced.Publish());
  EXPECT_EQ(server.Get(admin)["portalProperties"]["portalItems"].Elements()[0]["itemID"].Text(), item_id);
  EXPECT_EQ(server.Get(server.SharingUrl() + "/content/items/" + item_id)["created"], item["created"]);
  ASSERT_EQ(replaced.publisher->deleted_data_of.size(), 1U);
  EXPECT_TRUE(replaced.publisher->deleted_data_of[0].Text().ends_with("/City/Town.MapServer"));
  EXPECT_EQ(ServerState::Take(server).marker, "new");
}

TEST(Replacement, ACachedServiceThatDropsItsCacheKeepsItsRenamedBackup) {
  const TestServer server;
  server.Enter();
  ASSERT_OK(PublishRun(server, Marked("old", false)).Publish());
  PublishRun run(server, Marked("new", true), "new.sd");
  run.publisher->cached = true;
  ASSERT_OK(run.Publish());
  const ServerState after = ServerState::Take(server);
  ASSERT_EQ(after.services.size(), 2U);
  EXPECT_THAT(after.services[0] + after.services[1], HasSubstr("City/Town_"));
}

// A relational feature service on the managed database, listing these tables.
Definition Relational(const std::vector<std::string>& tables, bool replaces) {
  Definition definition = Definition::Map("Town", "City");
  definition.manifest.overwrite = replaces;
  JsonObject json = definition.manifest.configurations.front().Json();
  json.Set("type", "FeatureServer");
  json.Set("provider", "ZDS");
  JsonArray entries;
  for (const std::string& table : tables) entries.Add(JsonObject{{"id", entries.Size()}, {"name", table}});
  json.Set("jsonProperties", JsonObject{{"tables", entries}});
  return definition;
}

// A relational feature service replaced by folder backup is deleted before the new one is made. Its tables and
// replicas must outlive that while the replacement may still fail; once it stands, what the old one alone used goes.
TEST(Replacement, ARelationalServiceKeepsItsTablesUntilItsReplacementStands) {
  const TestServer server;
  server.Enter();
  const FileSystemPath managed = server.Root() / "data/managed.gpkg";
  const auto tables_and_replicas = [&] {
    WorkspacePtr workspace;
    std::vector<DatasetName> names;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
    EXPECT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
    std::vector<std::string> found;
    for (const DatasetName& name : names) found.push_back(ParseTableName(name.name).table);
    std::ranges::sort(found);
    JsonArray replicas;
    EXPECT_OK(ListReplicas(*workspace, replicas));
    return std::pair{found, replicas.Size()};
  };
  {
    WorkspacePtr workspace;
    TablePtr table;
    ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, managed, workspace));
    for (const char* name : {"Town_new", "Town_owners", "Town_wells"}) {
      ASSERT_OK(workspace->CreateTable(name, {{"name", FieldType::kString}}, table));
    }
    ASSERT_OK(workspace->OpenTable("Town_owners", table));
    ASSERT_OK(table->SetReplicaTracking(true));
    Replica replica{.name = "field",
                    .service_url = server.RestUrl() + "/services/City/Town/FeatureServer",
                    .layers = {{.id = 1, .dataset = "Town_owners"}}};
    ASSERT_OK(RegisterReplica(*workspace, replica));
  }
  ASSERT_OK(PublishRun(server, Relational({"Town_wells", "Town_owners"}, false)).Publish());
  const auto before = tables_and_replicas();
  ASSERT_EQ(before.first, (std::vector<std::string>{"Town_new", "Town_owners", "Town_wells"}));
  ASSERT_EQ(before.second, 1U);

  PublishRun failing(server, Relational({"Town_wells", "Town_new"}, true), "failing.sd");
  failing.publisher->cached = failing.publisher->keeps_cache = true;
  failing.publisher->failing = {"DoAfterSDExtraction"};
  EXPECT_EQ(failing.Publish(), E_FAIL);
  EXPECT_EQ(tables_and_replicas(), before);
  ServiceConfiguration restored;
  ASSERT_OK(server.Admin().GetConfiguration("City/Town", "FeatureServer", restored));
  EXPECT_EQ(restored.Json()["jsonProperties"]["tables"].Elements().Size(), 2U);
  EXPECT_EQ(restored.Json()["jsonProperties"]["tables"].Elements()[1]["name"].Text(), "Town_owners");

  PublishRun replacing(server, Relational({"Town_wells", "Town_new"}, true), "good.sd");
  replacing.publisher->cached = replacing.publisher->keeps_cache = true;
  ASSERT_OK(replacing.Publish());
  EXPECT_EQ(tables_and_replicas(), std::pair(std::vector<std::string>{"Town_new", "Town_wells"}, size_t{0}));
}

// A user who is not an administrator replaces only a service of that user's: another's is refused before anything
// changes, whatever the definition says, and stays for its owner.
TEST(Replacement, AUserReplacesNoServiceOfAnother) {
  const TestServer server;
  const std::string bob = server.CreateUser("bob");
  server.Enter();
  ASSERT_OK(PublishRun(server, Marked("old", false)).Publish());
  const ServerState before = ServerState::Take(server);

  ASSERT_OK(EnterServerEnvironment(server.Root(), {.user_name = "bob", .token = {.token = bob}}));
  PublishRun as_bob(server, Marked("bob's", true), "bobs.sd");
  EXPECT_EQ(as_bob.Publish(), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("'City/Town' exists already and is not yours"));
  ClearErrorInfo();
  EXPECT_EQ(ServerState::Take(server), before);

  server.Enter();
  ASSERT_OK(PublishRun(server, Marked("new", true), "new.sd").Publish());
  EXPECT_EQ(ServerState::Take(server).marker, "new");
}

}  // namespace
}  // namespace zandrel
