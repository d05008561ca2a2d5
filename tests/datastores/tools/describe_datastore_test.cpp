/*
 * Runs the DescribeDatastore job on a test server and checks the JSON it answers with or the
 * message it fails with. A test registers a store through the admin endpoint, takes the store's ID
 * or its portal item's ID from the answer, and passes that to the job with a path and a type. The
 * stores are a folder share, a local folder used as a cloud store, a PostgreSQL database and the
 * server's own managed ones.
 */
#include "datastores/tools/describe_datastore.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace.h"
#include "support/postgres_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DescribeDatastoreTest : public ::testing::Test {
 protected:
  // The item travels as JSON text in a single parameter. The answer's `id` and
  // `portalProperties.itemID` are the two names by which the tests later point the job at the
  // store.
  JsonObject Register(const JsonObject& item) const {
    return server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
  }

  // The inputs go by position, so their order here must stay that of the tool. Empty `options` are
  // valid input.
  JobOutcome Describe(const std::string& id, const std::string& path, const std::string& type,
                      const std::string& options = "") const {
    return server_.RunJob("PublishingTools", "DescribeDatastore", {id, path, type, options});
  }

  // GoogleTest makes a new fixture object for each test, so every test has its own server and its
  // registrations cannot clash with another's.
  TestServer server_{{{"instances", 1}}};
};

TEST_F(DescribeDatastoreTest, DescribesARegisteredFileShare) {
  const FileSystemPath share = TestFolder() / "share";
  WriteTestFile("share/streets.tpkx", "tiles");
  WriteTestFile("share/notes.txt", "not listed");
  WorkspacePtr gdb;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, share / "city.gdb", gdb));
  const JsonObject item =
      Register({{"path", "/fileShares/share"},
                {"type", "folder"},
                {"info", JsonObject{{"path", share.Text()}, {"dataStoreConnectionType", "shared"}}}});

  const JobOutcome root = Describe(item["id"].Text(), "/", "datastore");
  // Ends the test on a failed job, since the lines below need a first result to parse.
  ASSERT_EQ(root.status, JobStatus::kSucceeded) << root.messages;
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(ToText(root.results.at(0)), json));
  EXPECT_EQ(json["name"].Text(), "share");
  // The folder holds three entries, but notes.txt is not among the children. The count must hold
  // before the two are indexed.
  ASSERT_EQ(json["children"].Elements().Size(), 2U);
  EXPECT_EQ(json["children"].Elements()[0]["name"].Text(), "city.gdb");
  EXPECT_EQ(json["children"].Elements()[1]["name"].Text(), "streets.tpkx");

  // By the portal item's ID too; a path outside the share is not found.
  const JobOutcome outside =
      Describe(item["portalProperties"]["itemID"].Text(), "/../share/streets.tpkx", "tilePackageX");
  // Put after the share's folder, this path leads back to a file that does exist. The failure thus
  // comes from the step out of the share and not from a missing file.
  EXPECT_EQ(outside.status, JobStatus::kFailed);
  EXPECT_THAT(outside.messages, HasSubstr("path - file not found"));
}

TEST_F(DescribeDatastoreTest, RefusesEmptyInputsInOrderAndDescribesACloudStore) {
  struct Case {
    std::vector<std::string> inputs;
    std::string message;
  };
  // No store has the ID x, yet the second and third rows fail on the type and the options: those
  // are checked before the store is looked up. The fourth row shows that empty options pass. The
  // last names its store by path instead of by ID.
  const std::vector<Case> cases = {
      {{"", "/", "datastore", ""}, "A value is required for 'datastoreId'."},
      {{"x", "/", "", ""}, "A value is required for 'type'."},
      {{"x", "/", "datastore", "{nope"}, "options (invalid json)"},
      {{"x", "/", "datastore", ""}, "Failed to find the data store with item id: x"},
      {{"/enterpriseDatabases/Managed", "/", "datastore", ""}, "The datastore should not be managed."},
  };
  for (const Case& each : cases) {
    // Every row must give four strings, as they are indexed without a check.
    const JobOutcome outcome = Describe(each.inputs[0], each.inputs[1], each.inputs[2], each.inputs[3]);
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, HasSubstr(each.message));
  }
  // A cloud store is described by the cloud catalog.
  WriteTestFile("bucket/roads.tpkx", "tiles");
  const JsonObject cloud = Register({{"path", "/cloudStores/bucket"},
                                     {"type", "cloudStore"},
                                     {"info", JsonObject{{"connectionString", (TestFolder() / "bucket").Text()}}}});
  const JobOutcome described = Describe(cloud["id"].Text(), "/", "datastore");
  ASSERT_EQ(described.status, JobStatus::kSucceeded) << described.messages;
  // The match is on the raw text, so it also depends on `name` coming directly before `type`, with
  // no spaces.
  EXPECT_THAT(ToText(described.results.at(0)), HasSubstr(R"("name":"roads.tpkx","type":"tilePackageX")"));
}

// The server's managed stores have their portal items, as the stores that users register do, and are not described,
// whether named by path or by portal item. A registration cannot make a store managed.
TEST_F(DescribeDatastoreTest, RefusesAManagedStoreByItsPortalItemAndAManagedRegistration) {
  for (const char* path : {"/enterpriseDatabases/Managed", "/cloudStores/ManagedTiles"}) {
    SCOPED_TRACE(path);
    std::optional<DataStoreItem> found;
    ASSERT_OK(server_.Admin().FindDataStoreItem(path, found));
    ASSERT_TRUE(found);
    const std::string item_id = found->PortalItemId();
    // With an empty ID the job would stop at the missing `datastoreId` and never get to the
    // refusal of a managed store.
    ASSERT_FALSE(item_id.empty()) << found->json.ToString();
    const JsonObject item = server_.Get(server_.SharingUrl() + "/content/items/" + item_id);
    EXPECT_EQ(item["type"].Text(), "Data Store");
    const JobOutcome outcome = Describe(item_id, "/", "datastore");
    EXPECT_EQ(outcome.status, JobStatus::kFailed);
    EXPECT_THAT(outcome.messages, HasSubstr("The datastore should not be managed."));
  }
  // Whatever form the wish takes, it is refused rather than turned into false.
  for (const JsonValue& managed : {JsonValue(true), JsonValue("True"), JsonValue(1)}) {
    SCOPED_TRACE(managed.ToString());
    const JsonObject item{{"path", "/fileShares/own"},
                          {"type", "folder"},
                          {"info", JsonObject{{"path", TestFolder().Text()}, {"isManaged", managed}}}};
    JsonObject answer;
    // Posts through the REST client because `Register` gives back no result code to test. The
    // error text is read right after, before another call can replace it.
    EXPECT_TRUE(
        FAILED(server_.Rest().Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}}, answer)));
    EXPECT_THAT(GetErrorDescription(), HasSubstr("A registered data store cannot be managed"));
    std::optional<DataStoreItem> own;
    ASSERT_OK(server_.Admin().FindDataStoreItem("/fileShares/own", own));
    // A refusal must leave nothing stored under the path, which the next round uses again.
    EXPECT_FALSE(own);
  }
}

TEST_F(DescribeDatastoreTest, DescribesAPostgresDatabaseAndKeepsTheAnswerAsTheItemsCache) {
  const PostgresDatabase database;
  // `notes` is created last and yet expected first below, so the children do not follow the order
  // of creation. Only `places` has a geometry type to report.
  database.Sql(
      "CREATE TABLE places (id integer PRIMARY KEY, shape geometry(Point, 4326)); CREATE TABLE notes (k int);");
  const std::string text = database.ConnectionString();
  const JsonObject item = Register(
      {{"path", "/enterpriseDatabases/city"}, {"type", "egdb"}, {"info", JsonObject{{"connectionString", text}}}});

  // With this option the job also stores its answer with the portal item, from where it is read
  // back below.
  const JobOutcome outcome = Describe(item["id"].Text(), "/", "datastore", R"({"updateDatastoreItemCache": true})");
  ASSERT_EQ(outcome.status, JobStatus::kSucceeded) << outcome.messages;
  const std::string answer = ToText(outcome.results.at(0));
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(answer, json));
  ASSERT_EQ(json["children"].Elements().Size(), 2U);
  EXPECT_EQ(json["children"].Elements()[0]["name"].Text(), database.Name() + ".public.notes");
  EXPECT_EQ(json["children"].Elements()[1]["geometryType"].Text(), "kelmGeometryPoint");

  std::string cached;
  ASSERT_OK(server_.Rest().GetBytes(server_.SharingUrl() + "/content/items/" +
                                        item["portalProperties"]["itemID"].Text() + "/resources/datasetCache.json",
                                    cached));
  // Compared as text and not as parsed JSON: the cache must hold exactly what the job returned.
  EXPECT_EQ(cached, answer);
  // The log is read after both the registration and the job, so it covers each use of the
  // connection string.
  EXPECT_THAT(server_.Log(), Not(HasSubstr(database.Server().Password())));

  // A PostgreSQL database must be named; whether it answers is for the validation to say.
  const JsonObject unnamed{{"path", "/enterpriseDatabases/unnamed"},
                           {"type", "egdb"},
                           {"info", JsonObject{{"connectionString", "DBCLIENT=postgresql;INSTANCE=/tmp"}}}};
  EXPECT_EQ(server_.Rest().Post(server_.AdminUrl() + "/data/registerItem", {{"item", unnamed.ToString()}}),
            E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
