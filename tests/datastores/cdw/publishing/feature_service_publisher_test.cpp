/*
 * Publishes feature services over a cloud data warehouse and checks them from end to end: the
 * objects made in the warehouse, the stored definition, the rows that the running service returns
 * and what is left after a deletion or a failure. The fixture registers a PostgreSQL database as
 * the warehouse on a test server and builds a configuration with four kinds of layers. A derived
 * fixture turns that configuration into one with snapshots, which are copied to the managed store
 * and replaced by a refresh. The last test publishes through the server's tool instead of calling
 * the publisher.
 */
#include "datastores/cdw/publishing/feature_service_publisher.h"

#include <gtest/gtest.h>

#include "datastores/refresh/refresh_feature_service.h"
#include "module/hosting/admin_connection.h"
#include "platform/client/admin/registered_database.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/warehouse.h"
#include "support/captured_log.h"
#include "support/postgres_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

class CdwFSPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The road "b" is inserted before "a", so that rows numbered by their sorted keys, with a as 1
    // and b as 2, can be told from rows numbered as they were stored.
    database_.Sql(
        "CREATE TABLE parcels (pid integer PRIMARY KEY, name text, shape geometry(Polygon, 4326));"
        "INSERT INTO parcels VALUES (1, 'one', 'SRID=4326;POLYGON((0 0, 1 0, 1 1, 0 0))'),"
        " (2, 'two', 'SRID=4326;POLYGON((2 2, 3 2, 3 3, 2 2))'), (3, 'three', 'SRID=4326;POLYGON((4 4, 5 4, 5 5, 4 "
        "4))');"
        "CREATE TABLE roads (code text PRIMARY KEY, kind text, shape geometry(LineString, 4326));"
        "INSERT INTO roads VALUES ('b', 'lane', 'SRID=4326;LINESTRING(0 0, 1 1)'),"
        " ('a', 'street', 'SRID=4326;LINESTRING(2 2, 3 3)');");
    const std::string text = database_.ConnectionString(true);
    const JsonObject item = server_.Post(server_.AdminUrl() + "/data/registerItem",
                                         {{"item", JsonObject{{"path", "/enterpriseDatabases/warehouse"},
                                                              {"type", "egdb"},
                                                              {"info", JsonObject{{"connectionString", text}}}}
                                                       .ToString()}});
    datastore_id_ = item["id"].Text();
    // The tests need this id in their configurations, so a refused registration stops the set-up
    // here and shows the server's answer.
    ASSERT_FALSE(datastore_id_.empty()) << item.ToString();
    server_.Enter();
  }

  // A layer of each kind: a table with an integer key, one keyed by text, a query, and a materialized query.
  JsonObject Configuration(std::string_view name, std::string_view query_oid = "pid") const {
    const auto layer = [](int id, std::string_view layer_name) {
      return JsonObject{{"id", id}, {"name", layer_name}, {"type", "Feature Layer"}};
    };
    // Only integers are object IDs: a layer over text keys names several fields, whose order numbers its rows.
    const auto info = [](int id, int policy, JsonArray keys, std::string_view table, std::string_view query) {
      return JsonObject{
          {"id", id}, {"queryPolicy", policy}, {"objectIdFields", keys}, {"tableName", table}, {"sqlQuery", query}};
    };
    // Layers and their information are two lists matched by id: 0 reads a table, 1 a table with
    // text keys, 2 a query and 3 a query over text keys.
    JsonArray layers{layer(0, "parcels"), layer(1, "roads"), layer(2, "big parcels"), layer(3, "kept roads")};
    // Layer 3 alone has query policy 0, and it is the one expected to get a materialized view. The
    // parameter query_oid reaches only layer 2, so a wrong field name there breaks the publishing
    // while the other layers stay in order.
    JsonArray infos{info(0, 2, {"pid"}, "parcels", ""), info(1, 2, {"code", "kind"}, "roads", ""),
                    info(2, 2, {query_oid}, "", "SELECT pid, name, shape FROM parcels WHERE pid > 1"),
                    info(3, 0, {"code", "kind"}, "", "SELECT code, kind, shape FROM roads")};
    JsonObject definition{{"spatialReference", JsonObject{{"wkid", 4326}}},
                          {"layers", layers},
                          {"serviceInfo", JsonObject{{"datastoreId", datastore_id_}, {"layers", infos}}}};
    return {{"serviceName", name}, {"type", "FeatureServer"}, {"featureServiceDef", definition}};
  }

  // Calls the publisher directly, as an administrator of the server the test runs in. The two
  // lists that the call also takes are dropped here; the tests look only at the services created
  // and the result.
  HRESULT Publish(JsonObject configuration, std::vector<CreatedServiceRecord>& services) const {
    ServerAdmin admin;
    EXPECT_OK(ZandrelHelper::GetInServerObjectManager(admin));
    const ServerMsgMgr messages;
    CdwFSPublisher publisher(&messages, admin, TestFolder());
    std::vector<std::string> datastores;
    std::vector<std::string> items;
    return publisher.PublishService(configuration, services, datastores, items);
  }

  // Gives each object as its kind and name, with v for a view and m for a materialized view. The
  // 32 hexadecimal digits of the service id differ for each service, so they are replaced by a
  // star. Without any object the aggregate is null and the answer is a bare line end, which the
  // tests compare with "\n".
  std::string WarehouseObjects() const {
    return database_.Sql(
        "SELECT string_agg(c.relkind::text || ':' || regexp_replace(c.relname, 'svc[0-9a-f]{32}', 'svc*'), ','"
        " ORDER BY c.relname) FROM pg_class c WHERE c.relname LIKE 'tvx___%'");
  }

  // Declared before the server, so it is destroyed after it: the server never outlives the
  // database its services read.
  PostgresDatabase database_;
  TestServer server_{{{"instances", 1}}};
  std::string datastore_id_;
};

TEST_F(CdwFSPublisherTest, LayersReadTheTableOrViewsAndMaterializedViewsMadeForThem) {
  std::vector<CreatedServiceRecord> services;
  JsonObject configuration = Configuration("Warehouse");
  // The direction goes in as a flag and comes out as a word: "forward" false is stored as the
  // transformDirection "reverse". The ids of both spatial references are kept.
  configuration["featureServiceDef"].Members().Set("datumTransformations",
                                                   JsonArray{JsonObject{{"wkid", 1188},
                                                                        {"fromSR", JsonObject{{"wkid", 4267}}},
                                                                        {"toSR", JsonObject{{"wkid", 4326}}},
                                                                        {"forward", false}}});
  {
    const CapturedLog log;
    ASSERT_OK(Publish(configuration, services));
    for (const std::string_view line : {"CdwFSPublisher::UpdateZDSDefWithCdwObjects starting.",
                                        "CdwFSPublisher::UpdateZDSDefWithCdwObjects ending successfully."}) {
      EXPECT_THAT(log.Text(), HasSubstr(line));
    }
  }
  ASSERT_EQ(services.size(), 1U);
  // The configuration names no folder, so this one is the publisher's own choice.
  EXPECT_EQ(services[0].service_folder, "CDWFeatureLayers");
  EXPECT_EQ(services[0].service_type, "FeatureServer");
  // Layer 0 has an integer key and reads its table, so nothing is made for it. Layer 1 gets a view
  // that supplies integer ids, layer 2 a view of its query, and layer 3 both a materialized view
  // and a view.
  EXPECT_EQ(WarehouseObjects(), "v:tvx___svc*_lyr1_vw,v:tvx___svc*_lyr2_vw,m:tvx___svc*_lyr3,v:tvx___svc*_lyr3_vw\n");

  ServiceConfiguration created;
  ASSERT_OK(server_.Admin().GetConfiguration("CDWFeatureLayers/Warehouse", "FeatureServer", created));
  EXPECT_EQ(created.Provider(), "ZDS");
  EXPECT_EQ(created.WebCapabilities(), "Query");
  const JsonObject definition = created.Json()["jsonProperties"].Members();
  EXPECT_EQ(definition["adminServiceInfo"]["database"]["datasource"]["name"].Text(), "/enterpriseDatabases/warehouse");
  // The service's data id is its item id, by which the service can be matched with its item later.
  EXPECT_EQ(definition["adminServiceInfo"]["serviceDataId"].Text(), services[0].item_id);
  const JsonArray transformations = definition["datumTransformations"].Elements();
  ASSERT_EQ(transformations.Size(), 1U);
  EXPECT_EQ(transformations[0]["wkid"].AsInt(), 1188);
  EXPECT_EQ(transformations[0]["fromSR"]["wkid"].AsInt(), 4267);
  EXPECT_EQ(transformations[0]["toSR"]["wkid"].AsInt(), 4326);
  EXPECT_EQ(transformations[0]["transformDirection"].Text(), "reverse");
  const JsonArray layers = definition["layers"].Elements();
  EXPECT_EQ(layers[0]["adminLayerInfo"]["tableName"].Text(), "parcels");  // The table itself.
  EXPECT_FALSE(layers[0]["adminLayerInfo"].Members().Has("ownedDatasets"));
  // Neither "code" nor "kind" is an integer, so the view supplies a column "objectid" and the
  // layer uses that.
  EXPECT_EQ(layers[1]["objectIdField"].Text(), "objectid");
  // Both objects of layer 3 are recorded in the definition, the view first.
  EXPECT_EQ(layers[3]["adminLayerInfo"]["ownedDatasets"].Elements().Size(), 2U);
  EXPECT_EQ(layers[3]["adminLayerInfo"]["ownedDatasets"].Elements()[0]["type"].Text(), "dbView");

  const std::string url = server_.RestUrl() + "/services/CDWFeatureLayers/Warehouse/FeatureServer/";
  // The service itself is described from the warehouse, which lies in no file.
  const JsonObject service = server_.Get(url, {{"f", "json"}});
  EXPECT_EQ(service["layers"].Elements().Size(), 4U) << service.ToString();
  // Layer 2 keeps only the rows with pid above 1, so "one" is missing from its answer.
  const std::vector<std::pair<int, std::vector<std::string>>> expected = {{0, {"one", "two", "three"}},
                                                                          {2, {"two", "three"}}};
  for (const auto& [id, names] : expected) {
    const JsonObject answer =
        server_.Get(url + std::to_string(id) + "/query", {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
    std::vector<std::string> got;
    for (const JsonValue& feature : answer["features"].Elements()) got.push_back(feature["attributes"]["name"].Text());
    EXPECT_EQ(got, names) << answer.ToString();
  }
  for (const int id : {1, 3}) {
    const JsonObject answer =
        server_.Get(url + std::to_string(id) + "/query", {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
    std::vector<std::pair<int64_t, std::string>> got;
    for (const JsonValue& feature : answer["features"].Elements()) {
      // A row without an object ID would show as -1 in the comparison. The pairs check that an id
      // belongs to its code, and not merely that two ids came back.
      got.emplace_back(feature["attributes"]["objectid"].AsInt64().value_or(-1), feature["attributes"]["code"].Text());
    }
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {2, "b"}})) << answer.ToString();
  }

  // What was made for the service goes with it; the warehouse's tables stay.
  ASSERT_OK(server_.Admin().DeleteConfiguration("CDWFeatureLayers/Warehouse", "FeatureServer"));
  EXPECT_EQ(WarehouseObjects(), "\n");
  EXPECT_EQ(database_.Sql("SELECT count(*) FROM parcels"), "3\n");
}

TEST_F(CdwFSPublisherTest, LayersKeyedByTheirIdsAreServedAndTakeTheirViewsAway) {
  JsonObject configuration = Configuration("Keyed");
  // This shares its members with the configuration, so what is set on it below is published too.
  JsonObject definition = configuration["featureServiceDef"].Members();
  JsonObject keyed;
  JsonArray ids;
  for (const JsonValue& layer : definition["layers"].Elements()) {
    // The keys are "layer0" to "layer3", which are no numbers, so the publisher has to take the
    // ids from the layers themselves.
    const std::string key = "layer" + layer["id"].Text();
    keyed.Set(key, layer);
    ids.Add(key);
  }
  // Replaces the array only after the loop has gone through it. The list of keys set next keeps
  // the order of the layers, which an object keyed by name doesn't promise.
  definition.Set("layers", keyed);
  definition.Set("layerIds", ids);
  std::vector<CreatedServiceRecord> services;
  ASSERT_OK(Publish(configuration, services));

  const std::string url = server_.RestUrl() + "/services/CDWFeatureLayers/Keyed/FeatureServer/";
  EXPECT_EQ(server_.Get(url, {{"f", "json"}})["layers"].Elements().Size(), 4U);
  // Layer 1 is read through its view, so its two rows show that the view was tied to the right
  // layer.
  const JsonObject answer = server_.Get(url + "1/query", {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
  EXPECT_EQ(answer["features"].Elements().Size(), 2U) << answer.ToString();
  ASSERT_OK(server_.Admin().DeleteConfiguration("CDWFeatureLayers/Keyed", "FeatureServer"));
  EXPECT_EQ(WarehouseObjects(), "\n");
}

TEST_F(CdwFSPublisherTest, ATableNamedInQuotesIsReadDirectly) {
  // The capitals and the blank make the quotes necessary: without them PostgreSQL would fold the
  // name to lower case and split it at the blank.
  database_.Sql(
      "CREATE TABLE \"Big Parcels\" (pid integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
      "INSERT INTO \"Big Parcels\" VALUES (7, 'seven', 'SRID=4326;POINT(1 1)');");
  JsonObject configuration = Configuration("Quoted");
  // Changes the information of layer 0 in place; its key "pid" fits the new table as well.
  configuration["featureServiceDef"]["serviceInfo"]["layers"].Elements()[0].Members().Set("tableName",
                                                                                          "\"public\".\"Big Parcels\"");
  std::vector<CreatedServiceRecord> services;
  ASSERT_OK(Publish(configuration, services));
  const JsonObject answer = server_.Get(server_.RestUrl() + "/services/CDWFeatureLayers/Quoted/FeatureServer/0/query",
                                        {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
  EXPECT_EQ(answer["features"].ToString(), R"([{"attributes":{"pid":7,"name":"seven"},"geometry":{"x":1,"y":1}}])")
      << answer.ToString();
}

TEST_F(CdwFSPublisherTest, AFailedPublishLeavesNoWarehouseObjectAndNoService) {
  std::vector<CreatedServiceRecord> services;
  // Only layer 2 names the missing field. Whatever was made for the layers before it has to be
  // gone as well, which the check of the warehouse shows.
  EXPECT_EQ(Publish(Configuration("Broken", "no_such_field"), services), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("ObjectId field is not valid"));
  EXPECT_EQ(WarehouseObjects(), "\n");
  // Starts as true, so that a call which left it alone would fail the check below.
  bool exists = true;
  ASSERT_OK(server_.Admin().ServiceExists("CDWFeatureLayers/Broken", "FeatureServer", exists));
  EXPECT_FALSE(exists);

  // A database that is registered as no warehouse is not given views.
  const JsonObject plain =
      server_.Post(server_.AdminUrl() + "/data/registerItem",
                   {{"item", JsonObject{{"path", "/enterpriseDatabases/plain"},
                                        {"type", "egdb"},
                                        {"info", JsonObject{{"connectionString", database_.ConnectionString()}}}}
                                 .ToString()}});
  // The same database, registered by a connection string that doesn't mark it as a warehouse. The
  // refusal therefore depends on the registration and not on what the database holds.
  JsonObject elsewhere = Configuration("Elsewhere");
  elsewhere["featureServiceDef"]["serviceInfo"].Members().Set("datastoreId", plain["id"].Text());
  EXPECT_EQ(Publish(elsewhere, services), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "The data store '/enterpriseDatabases/plain' is no cloud data warehouse.");
  EXPECT_EQ(WarehouseObjects(), "\n");

  JsonObject unknown = Configuration("Unknown");
  // The information of layer 1 now claims the id 7, while the layers of the definition have 0 to
  // 3.
  unknown["featureServiceDef"]["serviceInfo"]["layers"].Elements()[1].Members().Set("id", 7);
  EXPECT_EQ(Publish(unknown, services), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Layer 7 of the service information is no layer of the definition.");
  EXPECT_EQ(WarehouseObjects(), "\n");

  // The first service stays, and the second call is refused for its name alone, as the
  // configuration is otherwise the same.
  ASSERT_OK(Publish(Configuration("Taken"), services));
  EXPECT_EQ(Publish(Configuration("Taken"), services), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Service already exists.");
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// Adds to the publisher's fixture a configuration with snapshots, a look into the managed store
// where the copies lie, and a way to refresh them. The warehouse is still the source of the rows,
// so a test changes the tables there and then watches what the service returns.
class CdwSnapshotTest : public CdwFSPublisherTest {
 protected:
  JsonObject SnapshotConfiguration() const {
    JsonObject configuration = Configuration("Snapshots");
    // As with the definition below, this is a view of the configuration's own members, so setting
    // it changes what is returned.
    JsonObject info = configuration["featureServiceDef"]["serviceInfo"].Members();
    // This member makes the service one of snapshots. The base configuration doesn't have it, and
    // a refresh of a service published from that is refused.
    info.Set("servicePolicy", 1);
    // Snapshots copy the table or the query; the object ID comes with them.
    info.Set("layers", JsonArray{info["layers"].Elements()[0], info["layers"].Elements()[2]});
    JsonObject definition = configuration["featureServiceDef"].Members();
    // The definition is cut down to the same two layers, so that the two lists still match.
    definition.Set("layers", JsonArray{definition["layers"].Elements()[0], definition["layers"].Elements()[2]});
    return configuration;
  }

  WorkspacePtr Managed() const {
    DataStoreItem item;
    EXPECT_OK(server_.Admin().GetManagedEgdbDataStoreItem(item));
    WorkspacePtr managed;
    EXPECT_OK(GetEgdbWithDSID(item, managed));
    return managed;
  }

  std::string SnapshotTables() const {
    std::vector<DatasetName> names;
    EXPECT_OK(Managed()->GetDatasetNames(DatasetType::kAny, names));
    std::string listed;
    for (const DatasetName& name : names) {
      // Cuts off "svc", the 32 digits of the service id and the underscore, which is 3 + 32 + 1 =
      // 36 characters, and leaves "lyr0" or "lyr0_1". A table that begins with "svc" but is
      // shorter than 36 characters would make substr throw.
      const std::string table = ParseTableName(name.name).table;
      if (table.starts_with("svc")) listed += table.substr(36) + ",";
    }
    return listed;
  }

  // Reads the rows through the running service and not from the store, so a refresh counts only
  // once the service uses the new copies.
  std::vector<std::string> Names(int layer) const {
    const JsonObject answer = server_.Get(
        server_.RestUrl() + "/services/CDWFeatureLayers/Snapshots/FeatureServer/" + std::to_string(layer) + "/query",
        {{"where", "1=1"}, {"outFields", "*"}, {"f", "json"}});
    std::vector<std::string> names;
    for (const JsonValue& feature : answer["features"].Elements())
      names.push_back(feature["attributes"]["name"].Text());
    return names;
  }

  // Gives the refresh no more than the name and folder of the service; the layers, queries and
  // current snapshots have to be found from what publishing stored.
  HRESULT Refresh(JsonObject& results, std::string_view name = "Snapshots") const {
    ServerAdmin admin;
    EXPECT_OK(ZandrelHelper::GetInServerObjectManager(admin));
    const ServerMsgMgr messages;
    RefreshFeatureService refresh(&messages, admin, TestFolder());
    return refresh.RefreshSnapshots(name, "CDWFeatureLayers", results);
  }
};

TEST_F(CdwSnapshotTest, SnapshotsAreCopiedAndRefreshedUnderNewNamesAndAFailedRefreshKeepsTheOldOnes) {
  std::vector<CreatedServiceRecord> services;
  ASSERT_OK(Publish(SnapshotConfiguration(), services));
  // The first copies have no number after the layer. The names change from here on, as the checks
  // after each refresh show.
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr2,");
  EXPECT_EQ(WarehouseObjects(), "\n");  // Nothing is made in the warehouse.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"two", "three"}));
  // The snapshots lie in the managed store, which the definition names by its name.
  ServiceConfiguration created;
  ASSERT_OK(server_.Admin().GetConfiguration("CDWFeatureLayers/Snapshots", "FeatureServer", created));
  EXPECT_EQ(created.Json()["jsonProperties"]["adminServiceInfo"]["database"]["datasource"]["name"].Text(), "Managed");

  const std::string item = server_.SharingUrl() + "/content/items/" + services[0].item_id;
  const JsonObject snapshot_info = server_.Get(item + "/resources/cdwSnapshotInfo.json");
  EXPECT_EQ(snapshot_info["refreshResults"]["layers"].Elements().Size(), 2U) << snapshot_info.ToString();
  const int64_t first_snapshot =
      server_.Get(item + "/resources/cdwServiceInfo.json")["lastSnapshot"].AsInt64().value_or(-1);
  // A missing time was read as -1, so this also checks that publishing recorded one.
  EXPECT_GT(first_snapshot, 0);
  EXPECT_THAT(server_.Get(item, {{"f", "json"}})["typeKeywords"].ToString(), HasSubstr("usesSnapshot"));

  // A copy that fails says why, and leaves no snapshot behind: the clean-up's own failures are only logged.
  JsonObject failing = SnapshotConfiguration();
  // Has a name of its own, so that it can't be refused because "Snapshots" is taken.
  failing.Set("serviceName", "Failing");
  // The query itself is valid: the cast fails only at the row with pid 3, whose name "three" is no
  // integer. The failure therefore comes while rows are being read, when a table for the copy may
  // already exist.
  failing["featureServiceDef"]["serviceInfo"].Members().Set(
      "layers", JsonArray{JsonObject{{"id", 0},
                                     {"objectIdFields", JsonArray{"pid"}},
                                     {"sqlQuery",
                                      "SELECT pid, shape, CASE WHEN pid = 3 THEN name::int END AS n "
                                      "FROM parcels"}}});
  EXPECT_TRUE(FAILED(Publish(failing, services)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("invalid input syntax"));
  // Only the two snapshots of the first service are left.
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr2,");

  database_.Sql("INSERT INTO parcels VALUES (4, 'four', 'SRID=4326;POLYGON((6 6, 7 6, 7 7, 6 6))');");
  JsonObject results;
  // The new row has pid 4, so it passes the filter of layer 2 and has to appear in both layers.
  ASSERT_OK(Refresh(results));
  EXPECT_EQ(results["refreshResults"]["layers"].Elements().Size(), 2U);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_EQ(SnapshotTables(), "lyr0_1,lyr2_1,");  // Only the new ones.
  // The item tells when the snapshots were made.
  EXPECT_GT(server_.Get(item + "/resources/cdwServiceInfo.json")["lastSnapshot"].AsInt64().value_or(-1),
            first_snapshot);

  // Both layers read this table, one directly and one through its query, so neither can be copied
  // while it has another name. The service goes on answering from the copies of the last good
  // refresh.
  database_.Sql("ALTER TABLE parcels RENAME TO parcels_gone;");
  EXPECT_TRUE(FAILED(Refresh(results)));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(SnapshotTables(), "lyr0_1,lyr2_1,");
  database_.Sql("ALTER TABLE parcels_gone RENAME TO parcels; DELETE FROM parcels WHERE pid = 1;");
  // The names without a number are free again, so this refresh returns to them. The failed one in
  // between has used up no name, and the next refresh goes back to "_1".
  ASSERT_OK(Refresh(results));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"two", "three", "four"}));
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr2,");

  // A table that has no rows left has snapshots without rows, and an empty extent.
  database_.Sql("DELETE FROM parcels;");
  ASSERT_OK(Refresh(results));
  EXPECT_TRUE(Names(0).empty());
  EXPECT_EQ(SnapshotTables(), "lyr0_1,lyr2_1,");
}

// Snapshots are made only of a service that asks for them, and of layers whose query gives the shape field they name.
TEST_F(CdwSnapshotTest, SnapshotsThatCannotBeMadeAreRefusedWithTheReason) {
  std::vector<CreatedServiceRecord> services;
  // Published without snapshots, so there is nothing to refresh. The count afterwards shows that
  // the refused refresh didn't disturb it.
  ASSERT_OK(Publish(Configuration("Warehouse"), services));
  JsonObject results;
  EXPECT_EQ(Refresh(results, "Warehouse"), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Invalid input: service doesn't use snapshots.");
  const JsonObject answer =
      server_.Get(server_.RestUrl() + "/services/CDWFeatureLayers/Warehouse/FeatureServer/0/query",
                  {{"where", "1=1"}, {"returnCountOnly", "true"}, {"f", "json"}});
  EXPECT_EQ(answer["count"].AsInt(), 3) << answer.ToString();  // The service still runs.

  // Each case overwrites one member in the information of layer 0. That layer has no query, so
  // taking away its table name leaves it without a source; "geom" is not the name of its shape
  // field, which is "shape".
  const struct {
    const char* member;
    const char* value;
    const char* reason;
  } cases[] = {
      {"geometryField", "geom", "Shape field discovered is not the same as the one in the input"},
      {"tableName", "", "names neither a table nor a query"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.member);
    JsonObject configuration = SnapshotConfiguration();
    // Each case has its own service name, so that none can fail because a name is taken.
    configuration.Set("serviceName", std::string("Refused_") + each.member);
    configuration["featureServiceDef"]["serviceInfo"]["layers"].Elements()[0].Members().Set(each.member, each.value);
    EXPECT_EQ(Publish(configuration, services), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(each.reason));
  }
  EXPECT_EQ(SnapshotTables(), "");
}

// A snapshot that is gone frees its name, which the refresh then gives to the new copy: that one is not the old to
// drop.
TEST_F(CdwSnapshotTest, ARefreshAfterASnapshotWentMissingKeepsTheNewCopyOfItsName) {
  std::vector<CreatedServiceRecord> services;
  ASSERT_OK(Publish(SnapshotConfiguration(), services));
  TablePtr gone;
  // The full name of a snapshot is "svc", the item id of the service and the layer, the same form
  // that SnapshotTables cuts down.
  ASSERT_OK(Managed()->OpenTable("svc" + services[0].item_id + "_lyr0", gone));
  ASSERT_OK(gone->Delete());
  // Lets go of the deleted table before the refresh takes up its name again.
  gone.reset();

  JsonObject results;
  ASSERT_OK(Refresh(results));
  // The name of layer 0 is free, so the new copy takes it without a number, while layer 2 still
  // has its old copy and moves on to "_1". Dropping the old snapshot of layer 0 by its recorded
  // name would now remove the new one, which the rows read next rule out.
  EXPECT_EQ(SnapshotTables(), "lyr0,lyr2_1,");
  EXPECT_EQ(Names(0), (std::vector<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST_F(CdwFSPublisherTest, PublishDatasetsInDataStoresPublishesAWarehouseFeatureService) {
  // The tool takes the configuration as text; its two other parameters are left empty.
  const JobOutcome outcome =
      server_.RunJob("PublishingTools", "PublishDatasetsInDataStores", {Configuration("ByTool").ToString(), "", ""});
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  JsonObject created;
  ASSERT_OK(JsonObject::Parse(ToText(outcome.results.at(0)), created));
  EXPECT_EQ(created["createdServices"].Elements()[0]["serviceFolder"].Text(), "CDWFeatureLayers");
  // The tool makes the same four objects as a direct call of the publisher with this
  // configuration, and they outlast the job that made them.
  EXPECT_EQ(WarehouseObjects(), "v:tvx___svc*_lyr1_vw,v:tvx___svc*_lyr2_vw,m:tvx___svc*_lyr3,v:tvx___svc*_lyr3_vw\n");
}

}  // namespace
}  // namespace zandrel
