#include <cstdlib>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "server_publishing.h"
#include "support/hosted_town.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class PublishFeatureServiceRun : public ::testing::Test {
 protected:
  void SetUp() override { StageHostedTown(server_, sd_); }

  // Publishes the definition as the portal has its hosting server do, into the folder "Hosted".
  ToolOutcome Publish(bool overwrite, const std::string& config_overwrite = {}) const {
    std::vector<std::string> arguments{"in_sdp_id=-1",
                                       "in_publish_options=" + HostedTownPublishOptions(sd_, overwrite).ToString()};
    if (!config_overwrite.empty()) arguments.push_back("in_config_overwrite=" + config_overwrite);
    return server_.RunInside("PublishServiceDefinition", arguments);
  }

  JsonObject Configuration() const { return server_.Get(server_.AdminUrl() + "/services/Hosted/Town.FeatureServer"); }

  const TestServer server_;
  const FileSystemPath sd_ = TestFolder() / "out/town.sd";
};

TEST_F(PublishFeatureServiceRun, AHostedFeatureServiceGoesToTheRelationalBackEndInItsFolder) {
  const ToolOutcome published = Publish(false);
  ASSERT_TRUE(published.Succeeded()) << published.Messages();
  EXPECT_THAT(published.Output("out_rest_svc_url"), HasSubstr("/services/Hosted/Town/FeatureServer"));

  const JsonObject configuration = Configuration();
  EXPECT_EQ(configuration["type"].Text(), "FeatureServer");
  EXPECT_EQ(configuration["provider"].Text(), "ZDS");
  const JsonObject definition = configuration["jsonProperties"].Members();
  EXPECT_EQ(definition["adminServiceInfo"]["database"]["datasource"]["name"].Text(), "Managed");
  EXPECT_FALSE(definition["adminServiceInfo"]["database"].Members().Has("connectionAttributes"));
  const std::vector<std::string> tables = DefinitionTables(definition);
  for (const char* table : {"Town_wells", "Town_roads", "Town_parcels", "Town_owners"}) {
    EXPECT_THAT(tables, Contains(::testing::EndsWith(table))) << configuration.ToString();
  }
  const ProcessResult listed = RunProgram({"ogrinfo", "-ro", "-q", (server_.Root() / "data/managed.gpkg").Text()});
  EXPECT_THAT(listed.out, HasSubstr("Town_parcels"));

  const JsonObject service = server_.Get(published.Output("out_rest_svc_url"));
  EXPECT_EQ(service["layers"].Elements().Size(), 3u) << service.ToString();
  const JsonObject item = server_.Get(server_.SharingUrl() + "/content/items/" + kHostedTownItemId);
  std::vector<std::string> keywords;
  for (const JsonValue& keyword : item["typeKeywords"].Elements()) keywords.push_back(keyword.Text());
  EXPECT_THAT(keywords, Contains("providerZDS")) << item.ToString();
}

TEST_F(PublishFeatureServiceRun, AnOverwriteKeepsTheViewsAndIsRefusedWhileReplicasAreOut) {
  const ToolOutcome first = Publish(false);
  ASSERT_TRUE(first.Succeeded()) << first.Messages();

  // The service gained a view of its layer 0.
  AddTownView(server_);

  const ToolOutcome overwritten = Publish(true);
  ASSERT_TRUE(overwritten.Succeeded()) << overwritten.Messages();
  ExpectTownViewKept(server_);

  // A client took a replica of it: the next overwrite would leave that replica without its service.
  ASSERT_NO_FATAL_FAILURE(RegisterTownReplica(server_));
  const ToolOutcome refused = Publish(true);
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_TRUE(refused.HasMessage(1989)) << refused.Messages();
  EXPECT_EQ(Configuration()["jsonProperties"]["hasViews"], JsonValue(true));  // The service is as it was.
}

// What an overwrite must not lose while its new service may still fail: the configuration and its portal item, what
// the service answers, its input folder, its tables in the managed database with their rows, and its item information
// with the layer metadata that it answers from there.
struct HostedState {
  std::string tables;  // "name=rows" of each table that the configuration lists.
  std::string items;
  std::string answer;
  std::string item_info;
  std::string metadata;
  std::vector<std::string> inputs;

  static HostedState Take(const TestServer& server) {
    HostedState state;
    JsonObject configuration;
    if (FAILED(server.Rest().Get(server.AdminUrl() + "/services/Hosted/Town.FeatureServer", configuration))) {
      ClearErrorInfo();
      return state;
    }
    state.items = configuration["portalProperties"]["portalItems"].ToString();
    WorkspacePtr managed;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server.Root() / "data/managed.gpkg", managed));
    for (const std::string_view list : {"layers", "tables"}) {
      for (const JsonValue& layer : configuration["jsonProperties"][list].Elements()) {
        const std::string name = ParseTableName(layer["adminLayerInfo"]["tableName"].Text()).table;
        TablePtr table;
        int64_t rows = -1;
        if (managed && SUCCEEDED(managed->OpenTable(name, table))) IgnoreFailure(table->Count({}, rows));
        state.tables += fmt::format("{}={} ", name, rows);
      }
    }
    JsonObject reply;
    if (SUCCEEDED(server.Rest().Get(server.RestUrl() + "/services/Hosted/Town/FeatureServer/0", reply))) {
      state.answer = reply["name"].Text() + " " + reply["fields"].ToString();
    }
    JsonObject info;
    if (SUCCEEDED(server.Rest().Get(server.AdminUrl() + "/services/Hosted/Town.FeatureServer/iteminfo", info))) {
      state.item_info = info.ToString();
    }
    IgnoreFailure(
        server.Rest().GetBytes(server.RestUrl() + "/services/Hosted/Town/FeatureServer/0/metadata", state.metadata));
    std::vector<FileSystemPath> files;
    const FileSystemPath inputs = server.Root() / "directories/tolvarinput";
    IgnoreFailure(inputs.ListFilesRecursively(files));
    for (const FileSystemPath& file : files) state.inputs.push_back(file.Text().substr(inputs.Text().size()));
    std::ranges::sort(state.inputs);
    ClearErrorInfo();
    return state;
  }
  friend bool operator==(const HostedState&, const HostedState&) = default;
  friend void PrintTo(const HostedState& state, std::ostream* out) {
    *out << "tables " << state.tables << "items " << state.items << " answer '" << state.answer << "' item info "
         << state.item_info << " metadata '" << state.metadata << "' inputs " << ::testing::PrintToString(state.inputs);
  }
};

// An overwrite whose new service cannot be made, because the server refuses its configuration or because a later step
// of its creation fails, leaves the old service with its item, data and files; a good one then replaces it, and drops
// the old tables and the backup.
TEST_F(PublishFeatureServiceRun, AFailedOverwriteLeavesTheOldServiceWithItsData) {
  ASSERT_TRUE(Publish(false).Succeeded());
  ASSERT_OK(server_.Admin().UploadItemInfoFile("Hosted/Town", "FeatureServer",
                                               WriteTestFile("metadata.xml", "<metadata>Parcels</metadata>"),
                                               "metadata/layers/0"));
  HostedState before = HostedState::Take(server_);
  ASSERT_THAT(before.item_info, HasSubstr("town"));
  ASSERT_EQ(before.metadata, "<metadata>Parcels</metadata>");
  ASSERT_THAT(before.tables, HasSubstr("Town_parcels="));
  ASSERT_THAT(before.tables, Not(HasSubstr("=-1")));
  ASSERT_THAT(before.items, HasSubstr(kHostedTownItemId));
  ASSERT_FALSE(before.answer.empty());
  const std::string own_tables = before.tables;

  const std::string refused = JsonObject{{"folderName", "Hosted"},
                                         {"service", JsonObject{{"serviceName", "Town"},
                                                                {"type", "FeatureServer"},
                                                                {"properties", JsonObject{{"zDefaultValue", "high"}}}}}}
                                  .ToString();
  const ToolOutcome damaged = Publish(true, refused);
  EXPECT_FALSE(damaged.Succeeded());
  EXPECT_THAT(damaged.Messages("error"), HasSubstr("zDefaultValue"));
  EXPECT_EQ(HostedState::Take(server_), before);

  int failures = 0;
  for (const int step : {6, 12, 20, 30, 45, 60}) {
    SCOPED_TRACE(step);
    setenv("ZANDREL_FAIL_AT", std::to_string(step).c_str(), 1);
    const ToolOutcome published = Publish(true);
    unsetenv("ZANDREL_FAIL_AT");
    const HostedState after = HostedState::Take(server_);
    if (published.Succeeded()) {
      before = after;
      continue;
    }
    ++failures;
    EXPECT_FALSE(published.Messages("error").empty());
    EXPECT_EQ(after, before);
  }
  EXPECT_GT(failures, 1);

  const ToolOutcome good = Publish(true);
  ASSERT_TRUE(good.Succeeded()) << good.Messages();
  const HostedState replaced = HostedState::Take(server_);
  EXPECT_EQ(replaced.items, before.items);
  EXPECT_FALSE(replaced.answer.empty());
  // The overwrite keeps the service's own tables, which now hold the definition's rows again, also after an overwrite
  // that could not move them aside and put its rows into new ones.
  EXPECT_EQ(replaced.tables, own_tables);
  // Only the service's own input folder and item information are left, and the tables moved aside are gone.
  std::vector<FileSystemPath> item_infos;
  ASSERT_OK((server_.Root() / "iteminfo").List(item_infos));
  EXPECT_EQ(item_infos.size(), 1U);
  for (const std::string& input : replaced.inputs)
    EXPECT_TRUE(input.starts_with("/Hosted/Town.FeatureServer/")) << input;
  const ProcessResult listed = RunProgram({"ogrinfo", "-ro", "-q", (server_.Root() / "data/managed.gpkg").Text()});
  EXPECT_THAT(listed.out, Not(HasSubstr("_overwritten")));
  EXPECT_THAT(listed.out, Not(HasSubstr("_1 (")));
}

// The sample map by reference, for a server whose data folder is registered, with or without feature access.
std::string ServerDraft(const TestServer& server, std::string_view name, bool features) {
  const std::string extensions =
      features ? R"(, "extensions": [{"typeName": "FeatureServer", "enabled": true, "capabilities": "Query"}])" : "";
  return fmt::format(R"({{"manifest": {{
  "kind": 1, "serverType": 0, "byReference": true,
  "properties": {{"CallingContext": 0, "serverConnectionString": "{}"}},
  "resources": [{{"name": "{}", "documentPath": "{}", "mapUri": "Layers"}}],
  "configurations": [{{"folderName": "", "service": {{
    "serviceName": "{}", "type": "MapServer", "clusterName": "default", "configuredState": "STARTED",
    "properties": {{}}{}}}}}]}}}})",
                     server.Root().Text(), name, (TestFolder() / "data/sample.msd").Text(), name, extensions);
}

TEST(PublishMapServiceRun, AServersMapRunsInSharedInstancesWhereItCanAndItsFeatureAccessFiltersInput) {
  const TestServer server(JsonObject{{"properties", JsonObject{{"preferSharedInstances", "true"}}}});
  WriteSampleMap(TestFolder() / "data");
  const JsonObject info{{"path", (TestFolder() / "data").Text()}};
  server.Post(server.AdminUrl() + "/data/registerItem",
              {{"item", JsonObject{{"path", "/fileShares/Data"}, {"type", "folder"}, {"info", info}}.ToString()}});
  for (const auto& [name, features, provider] : {std::tuple{"Plain", false, "Plexa"}, {"Town", true, "Corvane11"}}) {
    SCOPED_TRACE(name);
    const FileSystemPath draft =
        WriteTestFile(fmt::format("out/{}.sddraft", name), ServerDraft(server, name, features));
    const FileSystemPath sd = TestFolder() / fmt::format("out/{}.sd", name);
    ASSERT_NO_FATAL_FAILURE(StageOnServer(server, draft, sd));
    ToolOutcome published;
    ASSERT_NO_FATAL_FAILURE(UploadAndPublish(server, sd, published));

    const JsonObject configuration = server.Get(server.AdminUrl() + fmt::format("/services/{}.MapServer", name));
    EXPECT_EQ(configuration["provider"].Text(), provider);
    EXPECT_EQ(server.Get(published.Output("out_rest_svc_url"))["layers"].Elements().Size(), 3u);
    if (!features) continue;
    EXPECT_EQ(configuration["extensions"].Elements()[0]["properties"]["xssPreventionRule"].Text(), "input");
    const JsonObject access = server.Get(server.RestUrl() + fmt::format("/services/{}/FeatureServer", name));
    EXPECT_EQ(access["layers"].Elements().Size(), 3u) << access.ToString();
  }
}

}  // namespace
}  // namespace zandrel
