#include "datastores/bulk/publish_datasets_in_data_store.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "datastores/bulk/ds_map_service_publisher.h"
#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/registry.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "portal/publishing/data_stores.h"
#include "support/postgres_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kTemplate =
    R"({"type": "MapServer", "capabilities": "Map,Query",
        "extensions": [{"typeName": "FeatureServer", "capabilities": "Query", "enabled": true}]})";

class PublishDatasetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Sql(
        "CREATE TABLE wells (id integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
        "INSERT INTO wells VALUES (1, 'a', 'SRID=4326;POINT(1 2)'), (2, 'b', 'SRID=4326;POINT(3 4)');"
        "CREATE TABLE roads (gid integer PRIMARY KEY, g geometry(LineString, 4326));"
        "INSERT INTO roads VALUES (5, 'SRID=4326;LINESTRING(0 0, 1 1)');"
        "CREATE TABLE parcels (pid integer NOT NULL UNIQUE, p geometry(Polygon, 4326));"
        "INSERT INTO parcels VALUES (9, 'SRID=4326;POLYGON((0 0, 1 0, 1 1, 0 0))');"
        "CREATE TABLE owners (k integer PRIMARY KEY, who text); INSERT INTO owners VALUES (3, 'x');"
        "CREATE TABLE notes (v text); INSERT INTO notes VALUES ('no key');");
    const std::string text = database_.ConnectionString();
    const JsonObject item = server_.Post(server_.AdminUrl() + "/data/registerItem",
                                         {{"item", JsonObject{{"path", "/enterpriseDatabases/city"},
                                                              {"type", "egdb"},
                                                              {"info", JsonObject{{"connectionString", text}}}}
                                                       .ToString()}});
    store_ = item["portalProperties"]["itemID"].Text();
    ASSERT_FALSE(store_.empty()) << item.ToString();
    folder_ =
        server_.Post(server_.SharingUrl() + "/content/users/admin/createFolder", {{"title", "Bulk"}})["folder"]["id"]
            .Text();
  }

  JobOutcome Publish(std::string_view server_folder = "Bulk", std::string_view options = "") const {
    return server_.RunJob("PublishingTools", "PublishDatasetsInDataStore",
                          {store_, std::string(kTemplate), folder_, std::string(server_folder), std::string(options)});
  }

  static JsonObject Result(const JobOutcome& outcome) {
    JsonObject json;
    EXPECT_OK(JsonObject::Parse(ToText(outcome.results.at(0)), json));
    return json;
  }

  // The service names of the array's entries, in order.
  static std::vector<std::string> Names(const JsonObject& result, std::string_view array, std::string_view key) {
    std::vector<std::string> names;
    for (const JsonValue& entry : result[array].Elements()) names.push_back(entry[key].Text());
    return names;
  }

  JsonObject Query(std::string_view service, std::string_view type) const {
    return server_.Get(fmt::format("{}/services/Bulk/{}/{}/0/query", server_.RestUrl(), service, type),
                       {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
  }

  // The portal's list of the layers published from the store.
  JsonObject LayersOfStore() const {
    return server_.Get(server_.SharingUrl() + "/portals/self/datastores/allDatasets/getLayers",
                       {{"datastoreId", store_}});
  }
  std::string LayersListed() const { return LayersOfStore().ToString(); }

  // Tables enough after the first datasets that what a test does to a run once "owners" stands reaches the run long
  // before their turn.
  void AddTablesAfterTheFirst() {
    std::string tables;
    for (int i = 0; i < 12; ++i) tables += fmt::format("CREATE TABLE zz{:02} (id integer PRIMARY KEY);", i);
    database_.Sql(tables);
  }

  void SubmitPublish(const GPServer& tools, std::string& job) const {
    ASSERT_OK(tools.SubmitJob("PublishDatasetsInDataStore", {store_, std::string(kTemplate), folder_, "Bulk"}, job));
  }

  // Whether the map service of a dataset stands in the server's folder "Bulk".
  bool Stands(const std::string& service) const {
    bool found = false;
    EXPECT_OK(server_.Admin().ServiceExists("Bulk/" + service, "MapServer", found));
    return found;
  }

  // Whether the store's item holds a record of the last run that brought it up to date.
  bool SyncRecorded() const {
    std::string sync;
    return SUCCEEDED(server_.Rest().GetBytes(
        server_.SharingUrl() + "/content/items/" + store_ + "/resources/lastSyncInfo.json", sync));
  }

  // Runs the tool twice: once over the database as it was made, and once after it changed.
  void PublishAndKeepInStep() const;

  static inline bool containerised_ = false;
  PostgresDatabase database_;
  TestServer server_{{{"instances", 1}, {"containerised", containerised_}}};
  std::string store_;
  std::string folder_;
};

// A containerised server's documents are read and changed in a copy of each service's input folder.
class ContainerisedPublishDatasetsTest : public PublishDatasetsTest {
 protected:
  static void SetUpTestSuite() { containerised_ = true; }
  static void TearDownTestSuite() { containerised_ = false; }
};

TEST_F(PublishDatasetsTest, PublishesEachKeyedDatasetAndKeepsThemInStepWithTheDatabase) { PublishAndKeepInStep(); }

TEST_F(ContainerisedPublishDatasetsTest, PublishesEachKeyedDatasetAndKeepsThemInStepWithTheDatabase) {
  PublishAndKeepInStep();
}

void PublishDatasetsTest::PublishAndKeepInStep() const {
  const JobOutcome first = Publish();
  ASSERT_EQ(first.status, JobStatus::kSucceeded) << first.messages;
  const JsonObject result = Result(first);
  EXPECT_EQ(Names(result, "deletedServices", "id"), std::vector<std::string>{});
  std::vector<std::string> created = Names(result, "createdServices", "serviceName");
  EXPECT_EQ(created,
            (std::vector<std::string>{"owners", "owners", "parcels", "parcels", "roads", "roads", "wells", "wells"}))
      << result.ToString();
  EXPECT_EQ(Names(result, "failedToCreateServices", "serviceName"), std::vector<std::string>{"notes"});
  EXPECT_THAT(first.messages, HasSubstr("doesn't have a field with required properties to be considered the ObjectID"));
  EXPECT_THAT(server_.Log(), Not(HasSubstr(database_.Server().Password())));

  const JsonObject wells = Query("wells", "FeatureServer");
  ASSERT_EQ(wells["features"].Elements().Size(), 2u) << wells.ToString();
  EXPECT_EQ(wells["features"].Elements()[1]["attributes"]["name"].Text(), "b");
  EXPECT_EQ(Query("owners", "MapServer")["features"].Elements()[0]["attributes"]["who"].Text(), "x");
  // The map identifies the well at (1, 2) through its query layer; the other lies 2 degrees away.
  const JsonObject identified =
      server_.Get(server_.RestUrl() + "/services/Bulk/wells/MapServer/identify", {{"geometry", "1.05,2"},
                                                                                  {"sr", "4326"},
                                                                                  {"tolerance", "2"},
                                                                                  {"mapExtent", "0,0,10,10"},
                                                                                  {"imageDisplay", "100,100,96"}});
  ASSERT_EQ(identified["results"].Elements().Size(), 1u) << identified.ToString();
  EXPECT_EQ(identified["results"].Elements()[0]["attributes"]["name"].Text(), "a");

  const JsonObject layers = LayersOfStore();
  EXPECT_EQ(layers["layerAndDatasets"].Elements().Size(), 8u) << layers.ToString();

  // A table dropped, one added and a column added.
  database_.Sql(
      "DROP TABLE roads; CREATE TABLE springs (sid integer PRIMARY KEY, s geometry(Point, 4326));"
      "ALTER TABLE wells ADD COLUMN depth double precision; UPDATE wells SET depth = 12.5;");
  const JobOutcome second = Publish();
  ASSERT_EQ(second.status, JobStatus::kSucceeded) << second.messages;
  const JsonObject again = Result(second);
  // The dataset that is gone is listed by its map service, the service that was deleted, whichever of its layers the
  // portal lists first.
  const std::vector<std::string> deleted = Names(again, "deletedServices", "url");
  ASSERT_EQ(deleted.size(), 1u) << again.ToString();
  EXPECT_THAT(deleted[0], ::testing::EndsWith("/services/Bulk/roads/MapServer"));
  EXPECT_EQ(Names(again, "createdServices", "serviceName"), (std::vector<std::string>{"springs", "springs"}));
  EXPECT_EQ(Names(again, "refreshedServices", "displayName"), std::vector<std::string>{"wells"});
  EXPECT_EQ(Names(again, "failedToRefreshServices", "displayName"), std::vector<std::string>{});
  EXPECT_EQ(Query("wells", "FeatureServer")["features"].Elements()[0]["attributes"]["depth"].AsDouble(), 12.5);
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Bulk/roads", "MapServer", exists));
  EXPECT_FALSE(exists);

  std::string sync;
  ASSERT_OK(server_.Rest().GetBytes(server_.SharingUrl() + "/content/items/" + store_ + "/resources/lastSyncInfo.json",
                                    sync));
  EXPECT_THAT(sync, HasSubstr("\"lastSync\""));
  const JsonObject status = server_.Get(server_.SharingUrl() + "/content/users/admin/items/" + store_ + "/status");
  EXPECT_EQ(status["status"].Text(), "completed") << status.ToString();
}

// Services removed behind the portal's back: their layers are still listed, but their configurations are gone.
TEST_F(PublishDatasetsTest, AServiceThatIsGoneKeepsNeitherTheOtherDeletionsNorTheRefreshesFromTheirTurn) {
  ASSERT_EQ(Publish().status, JobStatus::kSucceeded);
  for (const char* service : {"Bulk/owners", "Bulk/parcels"}) {
    ASSERT_OK(server_.Admin().DeleteConfiguration(service, "MapServer", /*keep_portal_items=*/true));
  }
  // parcels is gone with its service, and roads, after it, is gone while its service is there; owners is there, but
  // its service is not.
  database_.Sql("DROP TABLE roads; DROP TABLE parcels; ALTER TABLE wells ADD COLUMN depth double precision;");
  const JobOutcome outcome = Publish();
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  const JsonObject result = Result(outcome);
  std::vector<std::string> deleted;
  for (const JsonValue& entry : result["deletedServices"].Elements()) {
    deleted.push_back(entry["url"].Text().substr(entry["url"].Text().find("/Bulk/")));
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"/Bulk/parcels/MapServer", "/Bulk/roads/MapServer"}))
      << result.ToString();
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Bulk/roads", "MapServer", exists));
  EXPECT_FALSE(exists);
  // The pair of owners cannot be made, and wells, after it, is refreshed all the same.
  EXPECT_EQ(Names(result, "refreshedServices", "displayName"), std::vector<std::string>{"wells"});
  EXPECT_THAT(server_.Log(), HasSubstr("Failed to get the configuration from the layer"));
}

// Tables of one name in other schemas: each gets a service of its own, numbered in the order of their paths, and a
// later run knows them by their datasets.
TEST_F(PublishDatasetsTest, NamesTheServicesOfTablesOfOneNameApart) {
  database_.Sql(
      "CREATE SCHEMA a; CREATE TABLE a.wells (id integer PRIMARY KEY, v text); INSERT INTO a.wells VALUES (1, 'a');"
      "CREATE SCHEMA b; CREATE TABLE b.wells (id integer PRIMARY KEY, v text); INSERT INTO b.wells VALUES (1, 'b');");
  const JobOutcome first = Publish();
  ASSERT_EQ(first.status, JobStatus::kSucceeded) << first.messages;
  const std::vector<std::string> created = Names(Result(first), "createdServices", "serviceName");
  for (const char* name : {"wells", "wells1", "wells2"}) EXPECT_EQ(std::ranges::count(created, name), 2) << name;
  EXPECT_EQ(Query("wells", "FeatureServer")["features"].Elements()[0]["attributes"]["v"].Text(), "a");
  EXPECT_EQ(Query("wells1", "FeatureServer")["features"].Elements()[0]["attributes"]["v"].Text(), "b");
  EXPECT_EQ(Query("wells2", "FeatureServer")["features"].Elements().Size(), 2u);

  const JobOutcome second = Publish();
  ASSERT_EQ(second.status, JobStatus::kSucceeded) << second.messages;
  const JsonObject again = Result(second);
  EXPECT_EQ(Names(again, "createdServices", "serviceName"), std::vector<std::string>{}) << again.ToString();
  EXPECT_EQ(Names(again, "failedToCreateServices", "serviceName"), std::vector<std::string>{"notes"});
  EXPECT_EQ(Names(again, "deletedServices", "url"), std::vector<std::string>{});
}

// A run that its user cancels once the service of its first dataset stands.
TEST_F(PublishDatasetsTest, ACancelledRunPublishesNoFurtherDatasetAndLeavesTheItemAsItWas) {
  AddTablesAfterTheFirst();
  const GPServer tools = server_.SystemService("PublishingTools");
  std::string job;
  ASSERT_NO_FATAL_FAILURE(SubmitPublish(tools, job));
  ASSERT_TRUE(Eventually([&] { return Stands("owners"); }));
  ASSERT_OK(tools.CancelJob(job));
  const JobOutcome outcome = server_.WaitForJob(job);
  EXPECT_EQ(outcome.status, JobStatus::kCancelled) << outcome.messages;
  EXPECT_FALSE(Stands("zz11"));
  // The store was not brought up to date.
  EXPECT_FALSE(SyncRecorded());
}

// The database server stops answering once the service of the first dataset stands: the run stops at the first dataset
// that cannot reach it, says so within seconds, and leaves the item as it was; the next run publishes the rest. The
// server goes on when the test ends, whatever it found.
TEST_F(PublishDatasetsTest, ARunWhoseDatabaseStopsAnsweringEndsAtTheFirstDatasetThatCannotReachIt) {
  AddTablesAfterTheFirst();
  const GPServer tools = server_.SystemService("PublishingTools");
  std::string job;
  ASSERT_NO_FATAL_FAILURE(SubmitPublish(tools, job));
  ASSERT_TRUE(Eventually([&] { return Stands("owners"); }));
  const pid_t postgres = database_.Server().ProcessId();
  ASSERT_EQ(kill(postgres, SIGSTOP), 0);
  JobOutcome outcome;
  std::chrono::steady_clock::duration waited{};
  {
    const ScopeExit go_on([&] { kill(postgres, SIGCONT); });
    const auto stopped = std::chrono::steady_clock::now();
    outcome = server_.WaitForJob(job);
    waited = std::chrono::steady_clock::now() - stopped;
  }
  EXPECT_EQ(outcome.status, JobStatus::kFailed) << outcome.messages;
  // The time of the dataset's call, and a connection's for the check, where each further dataset took 10 seconds more.
  EXPECT_LT(waited, std::chrono::seconds(45)) << outcome.messages;
  EXPECT_THAT(outcome.messages, HasSubstr("The run ends at the dataset"));
  EXPECT_FALSE(Stands("zz11"));
  EXPECT_FALSE(SyncRecorded());
  // The portal lists the layers of the services that stand, and only those.
  const JsonObject layers = LayersOfStore();
  for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) {
    JsonObject answer;
    EXPECT_OK(server_.Rest().Get(layer["layer"]["url"].Text(), answer)) << layer.ToString();
  }
  const JobOutcome rerun = Publish();
  ASSERT_EQ(rerun.status, JobStatus::kSucceeded) << rerun.messages;
  EXPECT_TRUE(Stands("zz11"));
}

// The run's worker, or its server with it, killed once the service of the first dataset is whole: the job fails, that
// service stays, the portal lists no layer whose service is gone, no service is left that the portal does not list,
// and the next run publishes every dataset.
TEST_F(PublishDatasetsTest, AKilledRunLeavesOnlyWholeServicesAndTheNextRunFinishes) {
  AddTablesAfterTheFirst();
  const GPServer tools = server_.SystemService("PublishingTools");
  for (const bool server_too : {false, true}) {
    SCOPED_TRACE(server_too ? "the server killed" : "the worker killed");
    std::string job;
    ASSERT_NO_FATAL_FAILURE(SubmitPublish(tools, job));
    // Once the portal lists the layers of the first dataset's service, which is then whole.
    ASSERT_TRUE(Eventually([&] { return LayersListed().find("/Bulk/owners/") != std::string::npos; }));
    const std::vector<pid_t> workers = server_.WorkerIds();
    if (server_too) server_.Stop(SIGKILL);
    for (const pid_t worker : workers) kill(worker, SIGKILL);
    if (server_too) server_.Start();
    EXPECT_EQ(server_.WaitForJob(job).status, JobStatus::kFailed);
    EXPECT_TRUE(Stands("owners"));
    const JsonObject layers = LayersOfStore();
    std::set<std::string> listed;
    for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) {
      const std::string url = layer["layer"]["url"].Text();
      JsonObject answer;
      EXPECT_OK(server_.Rest().Get(url, answer)) << url;
      listed.insert(url.substr(0, url.rfind('/', url.rfind("Server/"))));
    }
    std::vector<ServiceListEntry> services;
    ASSERT_OK(server_.Admin().ListServices(services));
    for (const ServiceListEntry& service : services) {
      if (!service.name.starts_with("Bulk/")) continue;
      EXPECT_TRUE(listed.contains(server_.RestUrl() + "/services/" + service.name)) << service.name;
    }
  }
  const JobOutcome rerun = Publish();
  ASSERT_EQ(rerun.status, JobStatus::kSucceeded) << rerun.messages;
  for (const std::string service : {"owners", "parcels", "roads", "wells", "zz11"}) {
    EXPECT_TRUE(Stands(service)) << service;
  }
  const JsonObject layers = LayersOfStore();
  EXPECT_EQ(layers["layerAndDatasets"].Elements().Size(), 32u) << layers.ToString();
}

TEST_F(PublishDatasetsTest, GivesTheServicesInstanceSettingsInPlaceOfTheProviderWhenTheSettingSaysSo) {
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "BulkPubUsePlexa", 0));
  ASSERT_EQ(Publish().status, JobStatus::kSucceeded);
  ServiceConfiguration wells;
  ASSERT_OK(server_.Admin().GetConfiguration("Bulk/wells", "MapServer", wells));
  const JsonObject& json = wells.Json();
  EXPECT_NE(json["provider"].Text(), "Plexa") << json.ToString();  // The server's own.
  EXPECT_EQ(json["minInstances"].Text(), "0");
  EXPECT_EQ(json["maxInstances"].Text(), "2");
  EXPECT_EQ(json["maxIdleTime"].Text(), "180");
}

// A column added while the key is dropped: the document cannot be made again, and the service keeps the one it had.
TEST_F(PublishDatasetsTest, ADocumentThatCannotBeMadeAgainIsAFailedRefreshAndTheServiceKeepsItsOwn) {
  ASSERT_EQ(Publish().status, JobStatus::kSucceeded);
  database_.Sql("ALTER TABLE wells ADD COLUMN depth double precision, DROP CONSTRAINT wells_pkey;");
  const JobOutcome outcome = Publish();
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  const JsonObject result = Result(outcome);
  EXPECT_EQ(Names(result, "refreshedServices", "displayName"), std::vector<std::string>{}) << result.ToString();
  EXPECT_EQ(Names(result, "failedToRefreshServices", "displayName"), std::vector<std::string>{"wells"});
  const JsonObject wells = Query("wells", "FeatureServer");
  ASSERT_EQ(wells["features"].Elements().Size(), 2u) << wells.ToString();
  EXPECT_FALSE(wells["features"].Elements()[0]["attributes"].Members().Has("depth"));
}

TEST_F(PublishDatasetsTest, TurnsOnTheFeatureServiceOfAServiceThatHasOnlyItsMapLayerLeft) {
  ASSERT_EQ(Publish().status, JobStatus::kSucceeded);
  ServiceConfiguration owners;
  ASSERT_OK(server_.Admin().GetConfiguration("Bulk/owners", "MapServer", owners));
  ASSERT_TRUE(owners.SetExtensionEnabled("FeatureServer", false));
  ASSERT_OK(server_.Admin().UpdateConfiguration(owners));  // The server drops the feature service's item with it.

  const JobOutcome outcome = Publish();
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  EXPECT_EQ(Names(Result(outcome), "refreshedServices", "displayName"), std::vector<std::string>{"owners"});
  ASSERT_OK(server_.Admin().GetConfiguration("Bulk/owners", "MapServer", owners));
  EXPECT_TRUE(owners.FindExtension("FeatureServer")->enabled);
  const JsonObject layers = LayersOfStore();
  int owner_layers = 0;
  for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) {
    if (layer["dataset"]["displayName"].Text() == "owners") ++owner_layers;
  }
  EXPECT_EQ(owner_layers, 2) << layers.ToString();
  EXPECT_EQ(Query("owners", "FeatureServer")["features"].Elements().Size(), 1u);
}

// An enterprise geodatabase has feature datasets and metadata, which a PostgreSQL database does not.
TEST_F(PublishDatasetsTest, PublishesAGeodatabasesFeatureDatasetMembersAndCopiesTheirMetadataIntoTheItems) {
  const FileSystemPath file = TestFolder() / "town.gpkg";
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, file, workspace));
  TablePtr table;
  ASSERT_OK(workspace->CreateTable(
      "Hydrants",
      {{.name = "name"}, {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint}}}, table,
      {.feature_dataset = "Water"}));
  ASSERT_OK(table->SetMetadata(
      "<metadata><dataIdInfo><idCitation><resTitle>Hydrants</resTitle></idCitation><idPurp>Where the hydrants are"
      "</idPurp></dataIdInfo></metadata>"));
  ASSERT_OK(workspace->CreateTable("Inspections", {{.name = "note"}}, table));
  table.reset();
  workspace.reset();
  std::string text;
  ASSERT_OK(BuildConnectString(EnterpriseConnection(file), text));
  const JsonObject item = server_.Post(server_.AdminUrl() + "/data/registerItem",
                                       {{"item", JsonObject{{"path", "/enterpriseDatabases/town"},
                                                            {"type", "egdb"},
                                                            {"info", JsonObject{{"connectionString", text}}}}
                                                     .ToString()}});
  const std::string store = item["portalProperties"]["itemID"].Text();
  const auto publish = [&](std::string_view options) {
    return server_.RunJob("PublishingTools", "PublishDatasetsInDataStore",
                          {store, std::string(kTemplate), folder_, "Town", std::string(options)});
  };

  const JobOutcome first = publish("");
  ASSERT_EQ(first.status, JobStatus::kSucceeded) << first.messages;
  EXPECT_EQ(Names(Result(first), "createdServices", "serviceName"),
            (std::vector<std::string>{"Inspections", "Inspections", "Hydrants", "Hydrants"}));
  const JsonObject layers =
      server_.Get(server_.SharingUrl() + "/portals/self/datastores/allDatasets/getLayers", {{"datastoreId", store}});
  std::set<std::string> paths;
  for (const JsonValue& layer : layers["layerAndDatasets"].Elements()) paths.insert(layer["dataset"]["path"].Text());
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_THAT(*paths.rbegin(), ::testing::MatchesRegex("/.*Water/.*Hydrants")) << layers.ToString();

  // Nothing changed: no service is refreshed, and the item information of those with metadata is.
  const JobOutcome second = publish(R"({"syncItemInfo": true})");
  ASSERT_EQ(second.status, JobStatus::kSucceeded) << second.messages;
  const JsonObject result = Result(second);
  EXPECT_EQ(Names(result, "refreshedServices", "displayName"), std::vector<std::string>{});
  EXPECT_EQ(Names(result, "refreshedItemInfos", "displayName"), std::vector<std::string>{"Hydrants"});
  EXPECT_EQ(Names(result, "failedToRefreshItemInfos", "displayName"), std::vector<std::string>{"Inspections"});
  JsonObject info;
  ASSERT_OK(server_.Admin().GetItemInfo("Town/Hydrants", "MapServer", info));
  EXPECT_EQ(info["snippet"].Text(), "Where the hydrants are");
  EXPECT_OK(server_.Admin().RefreshServices());

  // A changed template reaches the services that exist, but for their names and without "Sync".
  const std::string changed =
      R"({"type": "MapServer", "maxRecordCount": 77,
          "extensions": [{"typeName": "FeatureServer", "capabilities": "Query,Sync", "enabled": true}]})";
  const JobOutcome third =
      server_.RunJob("PublishingTools", "PublishDatasetsInDataStore",
                     {store, changed, folder_, "Town",
                      fmt::format(R"({{"applySvcConfigChanges": true, "prevTemplateSvcConfig": {}}})", kTemplate)});
  ASSERT_EQ(third.status, JobStatus::kSucceeded) << third.messages;
  EXPECT_EQ(Names(Result(third), "refreshedServices", "displayName"),
            (std::vector<std::string>{"Inspections", "Hydrants"}));
  ServiceConfiguration configuration;
  ASSERT_OK(server_.Admin().GetConfiguration("Town/Hydrants", "MapServer", configuration));
  EXPECT_EQ(configuration.Json()["maxRecordCount"].AsInt(), 77);
  EXPECT_EQ(configuration.ServiceName(), "Hydrants");
  EXPECT_EQ(configuration.FindExtension("FeatureServer")->capabilities, "Query");
}

TEST_F(PublishDatasetsTest, RefusesTheRootFolderAndTextThatIsNoJson) {
  const struct {
    std::vector<GPData> inputs;
    std::string message;
  } cases[] = {
      {{"x", std::string(kTemplate), "f", "/", ""}, "server folder (can't be empty or root)"},
      {{"x", std::string(kTemplate), "/", "/", ""}, "server folder (can't be empty or root)"},
      {{"x", std::string(kTemplate), "/", "Bulk", ""}, "portal folder (can't be empty or root)"},
      {{"x", "{nope", "f", "Bulk", ""}, "template service configuration (invalid json)"},
      {{"x", std::string(kTemplate), "f", "Bulk", "[1"}, "options (invalid json)"},
      {{"", R"({"serviceName": "s"})", "f", "Bulk", ""}, "The template service configuration has no \"type\"."},
      // The tool makes map services with their feature services, whatever else a template asks for.
      {{"", R"({"type": "ImageServer", "extensions": [{"typeName": "FeatureServer", "capabilities": "Query",
             "enabled": true}]})",
        "f", "Bulk", ""},
       "the template's \"type\" is 'ImageServer'"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.message);
    if (ToText(c.inputs[0]).empty()) c.inputs[0] = store_;
    const JobOutcome outcome = server_.RunJob("PublishingTools", "PublishDatasetsInDataStore", c.inputs);
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, HasSubstr(c.message));
  }
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Bulk/wells", "MapServer", exists));
  EXPECT_FALSE(exists);
}

// A template that leaves the feature service out fails each dataset in its turn, and the run goes on to the end.
TEST_F(PublishDatasetsTest, ATemplateWithoutAFeatureServiceFailsEachDatasetAndNotTheRun) {
  const std::string without =
      R"({"type": "MapServer", "extensions": [{"typeName": "FeatureServer", "capabilities": "Query"}]})";
  const JobOutcome outcome =
      server_.RunJob("PublishingTools", "PublishDatasetsInDataStore", {store_, without, folder_, "Bulk", ""});
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  const JsonObject result = Result(outcome);
  EXPECT_EQ(Names(result, "createdServices", "serviceName"), std::vector<std::string>{});
  EXPECT_EQ(Names(result, "failedToCreateServices", "serviceName"),
            (std::vector<std::string>{"notes", "owners", "parcels", "roads", "wells"}));
  EXPECT_EQ(Names(result, "failedToCreateServices", "serviceType"), std::vector<std::string>(5, "MapServer"));
  // One service to a dataset: five in all, so every one of them is counted.
  for (int publishing = 1; publishing <= 5; ++publishing) {
    EXPECT_THAT(outcome.messages, HasSubstr(fmt::format("{{ \"publishing\": {}, \"total\": 5 }}", publishing)));
  }
  for (const char* name : {"notes", "owners", "parcels", "roads", "wells"}) {
    EXPECT_THAT(outcome.messages,
                HasSubstr(fmt::format("The service '{}' of type MapServer could not be published. Failed: map service "
                                      "w/o FS not supported yet.",
                                      name)));
  }
  EXPECT_THAT(server_.Log(), HasSubstr(".public.wells as service wells."));
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("Bulk/wells", "MapServer", exists));
  EXPECT_FALSE(exists);
}

// The publisher of one dataset takes the layers' data store for the run's, and refuses layers of none or of another.
TEST_F(PublishDatasetsTest, APublisherRefusesLayersOfNoDataStoreOrOfAnotherThanTheRuns) {
  DataStoreItem item;
  ASSERT_OK(PortalUtils::FindDataStoreItem(server_.Admin(), store_, item));
  const struct {
    const char* datastore_id;
    const char* description;
  } cases[] = {
      {"", "A data store id wasn't found in any of the layer specifications."},
      {"f00dbabe0000000000000000000000ff",
       "The data store of a layer in the service's definition is not the data store that this run publishes from."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.datastore_id);
    JsonObject configuration;
    ASSERT_OK(JsonObject::Parse(kTemplate, configuration));
    SvcDesc description;
    description.allow_generated_name = true;
    ASSERT_OK(description.FromJson(configuration));
    description.service_name = "wells";
    ASSERT_OK(description.AddLayer({.name = "wells",
                                    .type = "featureClass",
                                    .display_name = "wells",
                                    .datastore_id = c.datastore_id,
                                    .path = "/wells"}));
    DSMapServicePublisher publisher(ServerMsgMgr(), TestFolder(), server_.Admin(), item);
    std::vector<CreatedServiceRecord> created;
    EXPECT_EQ(publisher.PublishService(description, "Bulk", folder_, nullptr, created), E_FAIL);
    EXPECT_EQ(GetErrorDescription(), c.description);
  }
}

}  // namespace
}  // namespace zandrel
