/*
 * Publishes staged packages to a test server through SDMapServicePublisher and checks the result
 * from outside: admin configuration, REST answers, portal item, managed store and server
 * directories. Stage has to come before Publish, which reads the manifest out of the package,
 * adjusts it in memory and hands it to a new publisher. A second Publish with overwrite set
 * replaces what the first one made, so tests compare the state before and after. Failed publishes
 * are checked for what they leave behind as well as for their result.
 */
#include "platform/client/admin/server_connection.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/workspace.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "publishing/mapservice/sd_map_service_publisher.h"
#include "support/hosted_town.h"
#include "support/process.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The sample map staged as a cached hosted map service with feature access, whose first level is cached.
std::string CachedMapDraft() {
  CacheInfo cache{.tiling = {SpatialReference::WebMercator()}, .image = {"PNG"}};
  cache.tiling.origin = {0, kSampleSide};
  // A scale is metres per pixel times 39.37 inches per metre times 96 pixels per inch. The first
  // level spreads the side of the sample over 256 pixels and the second over 512, so the second
  // scale is half the first.
  cache.tiling.SetScales({kSampleSide / 256 * 39.37 * 96, kSampleSide / 512 * 39.37 * 96});
  // Feature access is an enabled extension of the map service here, not a service of its own.
  const JsonObject extension{{"typeName", "FeatureServer"}, {"enabled", true}, {"capabilities", "Query"}};
  const JsonObject service{{"serviceName", "Town"},
                           {"type", "MapServer"},
                           {"clusterName", "default"},
                           {"configuredState", "STARTED"},
                           {"extensions", JsonArray{extension}},
                           {"properties", JsonObject{{"isCached", "true"}}}};
  const JsonObject manifest{
      {"kind", 1},
      {"serverType", 1},
      {"byReference", false},
      {"properties", JsonObject{{"CallingContext", 0}, {"PortalVersion", "8.0"}, {"IsPortal", "true"}}},
      {"itemInfo", JsonObject{{"title", "Town"}, {"tags", JsonArray{"town"}}}},
      {"resources",
       JsonArray{JsonObject{
           {"name", "Town"}, {"documentPath", (TestFolder() / "data/sample.msd").Text()}, {"mapUri", "Layers"}}}},
      {"tilingScheme", JSONSerializerCarto::QueryJSONCacheInfo(cache)},
      {"cachingInfo", JsonObject{{"levels", JsonArray{0}}}},
      {"configurations", JsonArray{JsonObject{{"folderName", ""}, {"service", service}}}}};
  return JsonObject{{"manifest", manifest}}.ToString();
}

// Publishes through the map publisher as the server's publishing task does, into the folder "Hosted".
class HostedPublishTest : public ::testing::Test {
 protected:
  void Stage(const std::string& text = HostedTownDraft()) const { StageHostedTown(server_, sd_, text); }

  // `provider` is the back end that the definition asks for.
  HRESULT Publish(bool overwrite, std::string& messages, std::string_view provider = "ZDS",
                  std::string_view z_default = "") const {
    server_.Enter();
    ServerConnectionName name;
    ServerConnection connection;
    RETURN_IF_FAILED(ServerConnectionName::InServer(name));
    RETURN_IF_FAILED(ServerConnection::Open(name, connection));
    // Each message becomes a line such as "1989: text", so a test can look for a code. The text is
    // appended, so a caller that reuses the string must clear it to see one run alone.
    const ComPtr<IGPMessages> sink = NewGPMessages(
        [&](int, const GPMessage& message) { messages += fmt::format("{}: {}\n", message.code, message.text); });
    ServerMsgMgr msg_mgr(sink.Get(), nullptr);
    // Each run gets its own folder, work1 and then work2, so an overwrite finds no files from the
    // run before it. The counter is mutable because this method is const.
    const FileSystemPath work = TestFolder() / fmt::format("work{}", ++runs_);
    SDMapServicePublisher publisher(&msg_mgr, connection, work);

    // With -so the program writes the file to its output, so nothing is unpacked on disk.
    const ProcessResult extracted = RunProgram({"7z", "e", "-so", sd_.Text(), "manifest.json"});
    JsonObject json;
    RETURN_IF_FAILED(JsonObject::Parse(extracted.out, json));
    auto manifest = std::make_shared<ServiceManifest>();
    RETURN_IF_FAILED(FromJson(json, *manifest));
    // Changes only the manifest in memory. The package keeps its own, so one staged package serves
    // runs with different providers.
    manifest->properties.Set("ServiceProvider", provider);
    // Goes in as text without a check, which lets a test pass a value that is not a number.
    if (!z_default.empty()) manifest->configurations.front().SetProperty("zDefaultValue", z_default);
    PublishOptions options;
    RETURN_IF_FAILED(ParsePublishOptions(options, HostedTownPublishOptions(sd_, overwrite).ToString()));
    publisher.sd_full_path_ = sd_;
    // The publisher's inputs are set directly. The options are passed by address and live in this
    // method, so they must outlast the Publish call below.
    publisher.manifest_ = manifest;
    publisher.options_ = &options;
    JsonObject result;
    return publisher.Publish(result);
  }

  JsonObject Configuration(std::string_view type = "FeatureServer") const {
    return server_.Get(server_.AdminUrl() + "/services/Hosted/Town." + std::string(type));
  }

  const TestServer server_;
  const FileSystemPath sd_ = TestFolder() / "out/town.sd";
  // The test framework builds a new fixture for each test, so the count starts at 0 every time.
  mutable int runs_ = 0;
};

TEST_F(HostedPublishTest, AHostedFeatureServiceGoesToTheRelationalBackEnd) {
  Stage();
  std::string messages;
  ASSERT_OK(Publish(false, messages)) << messages;

  const JsonObject configuration = Configuration();
  EXPECT_EQ(configuration["provider"].Text(), "ZDS");
  const JsonObject definition = configuration["jsonProperties"].Members();
  EXPECT_EQ(definition["adminServiceInfo"]["database"]["datasource"]["name"].Text(), "Managed");
  // The definition names the store but does not carry the attributes for connecting to it.
  EXPECT_FALSE(definition["adminServiceInfo"]["database"].Members().Has("connectionAttributes"));
  const std::vector<std::string> tables = DefinitionTables(definition);
  for (const char* table : {"Town_wells", "Town_roads", "Town_parcels", "Town_owners"}) {
    // Only the end is compared, because a table name may be qualified.
    EXPECT_THAT(tables, Contains(EndsWith(table))) << definition.ToString();
  }
  const JsonObject service = server_.Get(server_.RestUrl() + "/services/Hosted/Town/FeatureServer");
  // Three layers and one table account for the four tables above.
  EXPECT_EQ(service["layers"].Elements().Size(), 3u) << service.ToString();
  EXPECT_EQ(service["tables"].Elements().Size(), 1u);
  EXPECT_EQ(definition["xssPreventionInfo"]["xssPreventionRule"].Text(), "input");

  const JsonObject item = server_.Get(server_.SharingUrl() + "/content/items/" + kHostedTownItemId);
  std::vector<std::string> keywords;
  for (const JsonValue& keyword : item["typeKeywords"].Elements()) keywords.push_back(keyword.Text());
  EXPECT_THAT(keywords, Contains("providerZDS")) << item.ToString();
}

TEST_F(HostedPublishTest, AnOverwriteKeepsTheViewsAndIsRefusedWhileReplicasAreOut) {
  Stage();
  std::string messages;
  ASSERT_OK(Publish(false, messages)) << messages;

  AddTownView(server_);
  ASSERT_OK(Publish(true, messages)) << messages;
  ExpectTownViewKept(server_);

  // A fatal failure inside the helper would only leave the helper, so this stops the test as well.
  ASSERT_NO_FATAL_FAILURE(RegisterTownReplica(server_));
  // Drops the text of the successful runs, so that the code found below comes from the refused
  // one.
  messages.clear();
  EXPECT_EQ(Publish(true, messages), E_FAIL);
  EXPECT_THAT(messages, HasSubstr("1989: "));
  // The refused overwrite left the service in place with its views.
  EXPECT_EQ(Configuration()["jsonProperties"]["hasViews"], JsonValue(true));
}

// The new rows land in the service's own tables. An overwrite that fails once they were moved aside puts them back,
// and the service answers its old rows.
TEST_F(HostedPublishTest, AnOverwriteKeepsTheNamesOfTheServicesTables) {
  Stage();
  std::string messages;
  ASSERT_OK(Publish(false, messages)) << messages;
  // Lists what the store really holds. The workspace is opened again on each call so that the list
  // is current, and names are cut to the bare table and sorted so that two lists can be compared
  // directly.
  const auto managed_tables = [&] {
    WorkspacePtr managed;
    std::vector<DatasetName> names;
    EXPECT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server_.Root() / "data/managed.gpkg", managed));
    EXPECT_OK(managed->GetDatasetNames(DatasetType::kAny, names));
    std::vector<std::string> tables;
    for (const DatasetName& name : names) tables.push_back(ParseTableName(name.name).table);
    std::ranges::sort(tables);
    return tables;
  };
  // Lists what the service's definition refers to, in the same form as the list above.
  const auto listed_tables = [&] {
    std::vector<std::string> tables;
    const JsonObject definition = Configuration()["jsonProperties"].Members();
    for (const std::string_view list : {"layers", "tables"}) {
      for (const JsonValue& layer : definition[list].Elements()) {
        tables.push_back(ParseTableName(layer["adminLayerInfo"]["tableName"].Text()).table);
      }
    }
    std::ranges::sort(tables);
    return tables;
  };
  // The condition 1=1 holds for each row, so this counts the rows that layer 0 returns.
  const auto wells = [&] {
    return server_
        .Get(server_.RestUrl() + "/services/Hosted/Town/FeatureServer/0/query", {{"where", "1=1"}})["features"]
        .Elements()
        .Size();
  };
  const std::vector<std::string> tables = managed_tables();
  ASSERT_THAT(tables, Contains("Town_wells"));
  // The store holds exactly the tables that the service lists. A renamed, extra or leftover table
  // would therefore show in the comparisons below.
  ASSERT_EQ(listed_tables(), tables);
  const size_t rows = wells();
  // With no rows at all, the later comparisons of counts would prove nothing.
  ASSERT_GT(rows, 0u);

  // A definition without its map fails once the service is being made, with the old tables moved aside.
  const FileSystemPath whole = TestFolder() / "out/whole.sd";
  ASSERT_OK(sd_.CopyTo(whole));
  ASSERT_EQ(RunProgram({"7z", "d", "-r", sd_.Text(), "*.msd"}).exit_status, 0);
  EXPECT_TRUE(FAILED(Publish(true, messages))) << messages;
  // Puts the complete package back, since the last overwrite has to succeed.
  ASSERT_OK(whole.MoveTo(sd_, FileSystemPath::IfExists::kReplace));
  EXPECT_EQ(managed_tables(), tables);
  EXPECT_EQ(listed_tables(), tables);
  EXPECT_EQ(wells(), rows);

  ASSERT_OK(Publish(true, messages)) << messages;
  // The names are the same as at first, so the new tables got no numbers for clashing with the old
  // ones. The equal row count shows that rows were replaced and not added.
  EXPECT_EQ(managed_tables(), tables);
  EXPECT_EQ(listed_tables(), tables);
  EXPECT_EQ(wells(), rows);
}

TEST_F(HostedPublishTest, ADefinitionThatCannotBeDescribedLeavesNoTablesBehind) {
  Stage();
  std::string messages;
  // "high" cannot be read as a number, so the definition fails and the publish with it.
  EXPECT_TRUE(FAILED(Publish(false, messages, "ZDS", "high"))) << messages;
  WorkspacePtr managed;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, server_.Root() / "data/managed.gpkg", managed));
  std::vector<DatasetName> names;
  ASSERT_OK(managed->GetDatasetNames(DatasetType::kAny, names));
  for (const DatasetName& name : names) EXPECT_THAT(name.name, ::testing::Not(HasSubstr("Town_")));
  // The service's input folder must be absent too, not just its tables.
  EXPECT_FALSE((server_.Root() / "directories/tolvarinput/Hosted/Town.FeatureServer").Exists());
}

TEST_F(HostedPublishTest, ServedFromItsDocumentAHostedFeatureServiceIsAMapsFeatureAccess) {
  Stage();
  std::string messages;
  ASSERT_OK(Publish(false, messages, "Corvane")) << messages;
  const JsonObject configuration = Configuration("MapServer");
  // Stays false when the extension is missing or has no boolean value, so both fail the check
  // below.
  bool enabled = false;
  for (const JsonValue& extension : configuration["extensions"].Elements()) {
    if (extension["typeName"] == "FeatureServer") enabled = extension["enabled"].AsBool().value_or(false);
  }
  EXPECT_TRUE(enabled) << configuration.ToString();
  // The relational definition is kept under this key, so a service run from its document has none.
  EXPECT_FALSE(configuration.Has("jsonProperties"));
  const JsonObject features = server_.Get(server_.RestUrl() + "/services/Hosted/Town/FeatureServer");
  EXPECT_EQ(features["layers"].Elements().Size(), 3u) << features.ToString();
}

// The feature access of a map served from its document describes itself: the cache of the map gets no copy of the
// map's description, which only a map without it, or one whose features went to the relational back end, takes.
TEST_F(HostedPublishTest, TheCacheOfAMapWithItsOwnFeatureAccessGetsNoServiceDescription) {
  Stage(CachedMapDraft());
  const ProcessResult listed = RunProgram({"7z", "l", sd_.Text()});
  // The package does contain a description, so its absence from the cache below is the publisher's
  // choice and not a gap in the package.
  ASSERT_THAT(listed.out, HasSubstr("servicedescriptions/mapserver/mapserver.json"));
  std::string messages;
  ASSERT_OK(Publish(false, messages, "Corvane")) << messages;
  const FileSystemPath cache = server_.Root() / "directories/tolvarcache/Hosted_Town";
  // Shows that the cache was really published. Otherwise the missing description would prove
  // nothing.
  EXPECT_TRUE((cache / "Layers/conf.xml").IsFile()) << messages;
  EXPECT_FALSE((cache / "mapserver.json").Exists());
}

}  // namespace
}  // namespace zandrel
