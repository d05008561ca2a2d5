/*
 * Reads PostgreSQL databases with PostGIS shapes through the workspace classes. The tests open a
 * workspace from our own connection string or from libpq keywords, then list, count and search
 * tables, views and queries. Others stop server processes with SIGSTOP and run the blocked call on
 * a second thread, to show that it fails in bounded time with a text that explains why. There the
 * processes are resumed before the outcome is judged, because leaving a test waits for that
 * thread.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <tuple>

#include "platform/com/error_info.h"
#include "platform/framework/settings/secrets.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/geometry.h"
#include "platform/geometry/spatial_reference.h"
#include "support/postgres_server.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The fixture is built anew for each test, and SetUp fills its database. The expected counts,
// extents and object IDs below rest on the two points, (1 2) for 'a' and (3 4) for 'b', so a
// change to these rows has to be followed through the tests.
class PostgresWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Sql(
        "CREATE TABLE places (id integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
        "INSERT INTO places VALUES (1, 'a', 'SRID=4326;POINT(1 2)'), (2, 'b', 'SRID=4326;POINT(3 4)');"
        "CREATE TABLE notes (k integer PRIMARY KEY, v text); CREATE VIEW busy AS SELECT * FROM places;"
        "CREATE MATERIALIZED VIEW kept AS SELECT * FROM notes; CREATE SCHEMA roads;"
        "CREATE TABLE roads.lines (id integer PRIMARY KEY, g geometry(LineString, 3857));");
  }

  // Our own form, as a registered database holds it.
  std::string Connection(std::string_view password) const {
    PropertySet properties;
    properties.Set(ConnectionProperty::kDbClient, "postgresql");
    // The instance is the server's folder and not a host name: libpq takes a host that begins with
    // a slash as the directory of a Unix socket.
    properties.Set(ConnectionProperty::kInstance, database_.Server().Folder().Text());
    properties.Set(ConnectionProperty::kDatabase, database_.Name());
    properties.Set(ConnectionProperty::kUser, PostgresServer::kUser);
    properties.Set(ConnectionProperty::kPassword, password);
    std::string text;
    // A fatal gtest check returns without a value, so a function that returns a string can only
    // use the EXPECT form.
    EXPECT_OK(BuildConnectString(properties, text));
    return text;
  }

  PostgresDatabase database_;
};

TEST_F(PostgresWorkspaceTest, ListsTablesViewsAndFeatureClassesWithQualifiedNames) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenFromString(Connection(database_.Server().Password()), workspace));
  EXPECT_EQ(workspace->Kind(), WorkspaceKind::kPostgreSQL);
  std::vector<DatasetName> names;
  ASSERT_OK(workspace->GetDatasetNames(DatasetType::kAny, names));
  std::vector<std::pair<std::string, DatasetType>> listed;
  for (const DatasetName& name : names) listed.emplace_back(name.name, name.type);
  const std::string db = database_.Name();
  // The comparison is exact, in order as well as content. A view counts as a feature class when it
  // has a geometry column, as busy does, and a materialized view without one is a table. PostGIS's
  // own relations, such as spatial_ref_sys, must not be listed.
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, DatasetType>>{
                        {db + ".public.busy", DatasetType::kFeatureClass},
                        {db + ".public.kept", DatasetType::kTable},
                        {db + ".public.notes", DatasetType::kTable},
                        {db + ".public.places", DatasetType::kFeatureClass},
                        {db + ".roads.lines", DatasetType::kFeatureClass},
                    }));
  EXPECT_FALSE(workspace->ConnectionProperties().Has(ConnectionProperty::kPassword));
}

TEST_F(PostgresWorkspaceTest, ReadsRowsAndShapesOfATableAndRefusesChanges) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection(), workspace));
  TablePtr table;
  ASSERT_OK(workspace->OpenTable(database_.Name() + ".public.places", table));
  EXPECT_EQ(table->GetFields()[table->ObjectIdIndex()].name, "id");
  EXPECT_EQ(table->GetFields()[table->ShapeIndex()].name, "shape");
  int64_t count = 0;
  ASSERT_OK(table->Count({.where = "name = 'b'"}, count));
  EXPECT_EQ(count, 1);
  Envelope extent;
  ASSERT_OK(table->GetExtent(extent));
  EXPECT_EQ(std::tie(extent.xmin, extent.ymin, extent.xmax, extent.ymax), std::make_tuple(1.0, 2.0, 3.0, 4.0));
  // A search without a shape, after one with a shape, reads every row again.
  std::vector<int64_t> ids;
  // The envelope spans x 2 to 4 and y 3 to 5, so it holds (3 4) and leaves out (1 2). The empty
  // filter after it must not inherit that restriction.
  ASSERT_OK(table->SelectObjectIds(
      {.geometry =
           Geometry::FromEnvelope({2, 3, 4, 5}).WithSpatialReference(table->GetGeometryDef().spatial_reference)},
      ids));
  EXPECT_EQ(ids, std::vector<int64_t>{2});
  ASSERT_OK(table->SelectObjectIds({}, ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));

  TablePtr lines;
  // The name may leave out the database and begin with the schema.
  ASSERT_OK(workspace->OpenTable("roads.lines", lines));
  EXPECT_EQ(lines->GetFields()[lines->ShapeIndex()].name, "g");
  // Making a row in memory is allowed; the refusal comes when it is inserted.
  Row row = table->NewRow();
  EXPECT_FALSE(Succeeded(table->InsertRow(row)));
}

TEST_F(PostgresWorkspaceTest, AQueryTableReadsItsRowsUnderTheObjectIdColumnAndTheGivenShape) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection(), workspace));
  SpatialReference wgs84;
  ASSERT_OK(SpatialReference::FromWkid(kWgs84Wkid, wgs84));
  TablePtr query;
  // The query ends with a semicolon, as people often write it, and must still work when a search
  // adds its own where clause.
  ASSERT_OK(workspace->OpenQueryTable({.name = "busy_places",
                                       .query = "SELECT id, name, shape FROM places WHERE id > 0;",
                                       .object_id_field = "id",
                                       .geometry = {.type = GeometryType::kPoint, .spatial_reference = wgs84}},
                                      query));
  std::vector<std::string> names;
  for (const Field& field : query->GetFields()) names.push_back(field.name);
  // The fields do not follow the order of the SELECT: the object ID comes first, then the shape,
  // then the rest.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "shape", "name"}));
  EXPECT_EQ(query->GetFields()[query->ObjectIdIndex()].name, "id");
  EXPECT_EQ(query->GetGeometryDef().type, GeometryType::kPoint);
  EXPECT_EQ(query->GetGeometryDef().spatial_reference.Wkid(), kWgs84Wkid);
  Cursor cursor;
  ASSERT_OK(query->Search({.where = "name = 'b'"}, cursor));
  Row row;
  // S_FALSE, which marks the end of the rows, is a success code too, so the codes are compared
  // exactly instead of being tested with Succeeded.
  ASSERT_EQ(cursor.Next(row), S_OK);
  EXPECT_EQ(row.at(query->ObjectIdIndex()), FieldValue(int64_t{2}));
  EXPECT_EQ(cursor.Next(row), S_FALSE);

  // A query without an object ID column reads its rows too.
  ASSERT_OK(workspace->OpenQueryTable({.name = "names", .query = "SELECT name FROM places ORDER BY id"}, query));
  EXPECT_EQ(query->ObjectIdIndex(), -1);
  ASSERT_OK(query->Search({}, cursor));
  ASSERT_EQ(cursor.Next(row), S_OK);
  EXPECT_EQ(row.at(query->FindField("name")), FieldValue(std::string("a")));

  // Without object IDs its rows are counted too, also those that a shape selects.
  ASSERT_OK(workspace->OpenQueryTable({.name = "named_places",
                                       .query = "SELECT name, shape FROM places",
                                       .geometry = {.type = GeometryType::kPoint, .spatial_reference = wgs84}},
                                      query));
  ASSERT_EQ(query->ObjectIdIndex(), -1);
  // Of the two rows, the first filter leaves 'a'. The second envelope, x 0 to 2 and y 0 to 3,
  // holds only (1 2). The third asks for 'a' within an envelope that holds only 'b', which gives
  // 0. An offset of 1 skips one row of two.
  const struct {
    QueryFilter filter;
    int64_t count;
  } counts[] = {
      {{.where = "name <> 'b'"}, 1},
      {{.geometry = Geometry::FromEnvelope({0, 0, 2, 3}).WithSpatialReference(wgs84)}, 1},
      {{.where = "name = 'a'", .geometry = Geometry::FromEnvelope({2, 3, 4, 5}).WithSpatialReference(wgs84)}, 0},
      {{.offset = 1}, 1},
  };
  for (const auto& c : counts) {
    int64_t count = -1;
    ASSERT_OK(query->Count(c.filter, count));
    EXPECT_EQ(count, c.count) << &c - counts;
  }

  // The database's own message names what is wrong with a query.
  EXPECT_FALSE(Succeeded(workspace->OpenQueryTable({.name = "bad", .query = "SELECT nothing FROM places"}, query)));
  EXPECT_NE(GetErrorDescription().find("nothing"), std::string::npos) << GetErrorDescription();
}

TEST_F(PostgresWorkspaceTest, IntegerKeyColumnsAreNotNullAndUniqueOnTheirOwn) {
  // Only n meets every condition. The key code is text, m may be null, p is not unique, and q is
  // unique only where it is positive, so two rows could both hold -1. In pair, a and b are unique
  // only together.
  database_.Sql(
      "CREATE TABLE keyed (code text PRIMARY KEY, n integer NOT NULL UNIQUE, m integer UNIQUE, p integer NOT NULL,"
      " q bigint NOT NULL); CREATE UNIQUE INDEX q_positive ON keyed (q) WHERE q > 0;"
      "CREATE TABLE pair (a integer NOT NULL, b integer NOT NULL, PRIMARY KEY (a, b));");
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection(), workspace));
  const struct {
    std::string table;
    std::vector<std::string> keys;
  } cases[] = {
      {"places", {"id"}}, {"keyed", {"n"}}, {"pair", {}}, {"busy", {}}, {"roads.lines", {"id"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    ASSERT_OK(workspace->GetIntegerKeyColumns(c.table, keys));
    EXPECT_EQ(keys, c.keys) << c.table;
  }
}

TEST_F(PostgresWorkspaceTest, AWrongPasswordFailsWithPostgresTextAndNoPassword) {
  WorkspacePtr workspace;
  const HRESULT hr = Workspace::OpenFromString(Connection("not-the-password"), workspace);
  EXPECT_FALSE(Succeeded(hr));
  const std::string text = GetErrorDescription();
  // The user name is written out here, so it must agree with PostgresServer::kUser.
  EXPECT_NE(text.find("password authentication failed for user \"zandrel\""), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos);
}

// A database server that stops answering but keeps its socket: a connection fails after its time, where it waited for
// good. The server goes on when the test ends, whatever it found.
TEST_F(PostgresWorkspaceTest, AServerThatStopsAnsweringFailsTheConnectionWithinSeconds) {
  const pid_t server = database_.Server().ProcessId();
  // Only the postmaster is stopped. Its listening socket stays open, so the kernel still takes the
  // connection, but nobody answers the client's first message.
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  // The error text is read on the thread that made the call and is handed back with its result.
  auto opened = std::async(std::launch::async, [&] {
    WorkspacePtr workspace;
    const HRESULT hr = Workspace::OpenFromString(Connection(database_.Server().Password()), workspace);
    return std::make_pair(hr, GetErrorDescription());
  });
  // The 30 seconds only keep the test from hanging; the limit that is really checked is the 15
  // seconds below. The time is taken before the server resumes, so it covers the stopped server
  // alone.
  const bool ended = opened.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  // This has to come before the check of ended: a future from std::async waits for its thread when
  // it is destroyed, so returning early with the server still stopped could block the test.
  ASSERT_EQ(kill(server, SIGCONT), 0);
  ASSERT_TRUE(ended) << "The connection still waited after 30 s.";
  const auto [hr, text] = opened.get();
  EXPECT_FALSE(Succeeded(hr));
  EXPECT_LT(waited, std::chrono::seconds(15));
  EXPECT_NE(text.find("Cannot connect to the PostgreSQL database"), std::string::npos) << text;
  EXPECT_NE(text.find("timeout"), std::string::npos) << text;
}

// Every process of the cluster, held still until this goes, whatever the test found.
class HeldCluster {
 public:
  // The list is a snapshot that includes the server process of each open connection, as these are
  // children of the postmaster. To hold a running query, the object must therefore be made after
  // the query has started. The postmaster is not its own child and is added by hand.
  explicit HeldCluster(pid_t postmaster) : processes_(ChildProcesses(postmaster)) {
    processes_.push_back(postmaster);
    for (const pid_t process : processes_) EXPECT_EQ(kill(process, SIGSTOP), 0);
  }
  ~HeldCluster() {
    for (const pid_t process : processes_) kill(process, SIGCONT);
  }
  // A copy would resume the processes as soon as the first of the two objects went.
  HeldCluster(const HeldCluster&) = delete;
  HeldCluster& operator=(const HeldCluster&) = delete;

 private:
  std::vector<pid_t> processes_;
};

// A call asks whether its server lives after a second, rather than after five.
class ShortQuietTime {
 public:
  // Five seconds times 0.2 gives one. The variable holds for the whole process, so the tests
  // declare this object first: it is set before a workspace opens or a query thread starts, and
  // unset only after the later locals, with the query's future, are gone.
  ShortQuietTime() { setenv("ZANDREL_TIME_SCALE", "0.2", 1); }
  ~ShortQuietTime() { unsetenv("ZANDREL_TIME_SCALE"); }
  ShortQuietTime(const ShortQuietTime&) = delete;
  ShortQuietTime& operator=(const ShortQuietTime&) = delete;
};

// The row of a query that takes `seconds` on the server, and what reading it answered.
std::pair<HRESULT, std::string> RunSlowQuery(Workspace& workspace, int seconds) {
  TablePtr table;
  HRESULT hr = workspace.OpenQueryTable(
      {.name = "slow", .query = fmt::format("SELECT 7 AS n, pg_sleep({}) AS s", seconds)}, table);
  Cursor cursor;
  Row row;
  // Each step runs only if the one before it succeeded, so the result and the error text belong to
  // the first failure.
  if (SUCCEEDED(hr)) hr = table->Search({}, cursor);
  if (SUCCEEDED(hr)) hr = cursor.Next(row);
  if (FAILED(hr)) return {hr, GetErrorDescription()};
  // A value of another type gives a null pointer here, so it appears as a readable mismatch and
  // not as an exception.
  const int64_t* n = std::get_if<int64_t>(&row.at(table->FindField("n")));
  return {hr, n ? std::to_string(*n) : "not a number"};
}

// A cluster whose every process hangs holds the query that it runs, and answers no new connection: the query fails
// once a check of the server has had no answer within its connect_timeout.
TEST_F(PostgresWorkspaceTest, AQueryHeldByAClusterThatHangsFailsWithinSecondsOfTheCheck) {
  const ShortQuietTime quiet;
  WorkspacePtr workspace;
  // The timeout given for the connection also bounds the later check of the server, which is why
  // the message below speaks of 2 seconds.
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection() + " connect_timeout=2", workspace));
  const auto started = std::chrono::steady_clock::now();
  auto query = std::async(std::launch::async, [&] { return RunSlowQuery(*workspace, 2); });
  // The query sleeps 2 seconds on the server, so after half a second it should be under way and
  // its server process among those that are held.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::optional<HeldCluster> held(database_.Server().ProcessId());
  const bool ended = query.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const auto waited = std::chrono::steady_clock::now() - started;
  // The optional lets the cluster resume here, before a check can leave the test and wait for the
  // query's thread.
  held.reset();
  ASSERT_TRUE(ended) << "The query still waited after 30 s.";
  const auto [hr, text] = query.get();
  EXPECT_FALSE(Succeeded(hr));
  // A second of quiet, and two for the check.
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_THAT(text, testing::HasSubstr("The PostgreSQL server at " + database_.Server().Folder().Text() +
                                       ":5432 stopped answering"));
  EXPECT_THAT(text, testing::HasSubstr("no answer within 2 seconds"));
  EXPECT_THAT(text, testing::Not(testing::HasSubstr(database_.Server().Password())));

  // The cluster goes on, and so does a new connection to it.
  WorkspacePtr again;
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection(), again));
  EXPECT_EQ(RunSlowQuery(*again, 0), std::make_pair(S_OK, std::string("7")));
}

// A query that takes longer than many checks, on a cluster that answers them, is never cut.
TEST_F(PostgresWorkspaceTest, ALongQueryOnAClusterThatAnswersFinishes) {
  const ShortQuietTime quiet;
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::OpenPostgres(database_.UserConnection(), workspace));
  // Eight seconds is well beyond the three or so after which the held query fails. Silence on the
  // connection must only start a check, and an answered check must let the query go on.
  EXPECT_EQ(RunSlowQuery(*workspace, 8), std::make_pair(S_OK, std::string("7")));
}

TEST(PostgresKeywordsTest, ReadsLibpqFormAndRefusesOurs) {
  PropertySet keywords;
  // Spaces may surround the equals sign, and a backslash within quotes keeps the next character,
  // so the quoted password reads it's ' a;b, with its spaces and semicolon.
  ASSERT_OK(ParsePostgresKeywords(R"(host=/run/db dbname = gis password='it\'s \' a;b' user=u)", keywords));
  EXPECT_EQ(keywords["host"].Text(), "/run/db");
  EXPECT_EQ(keywords["dbname"].Text(), "gis");
  EXPECT_EQ(keywords["user"].Text(), "u");
  EXPECT_EQ(keywords["password"].Text(), "it's ' a;b");
  // To libpq a semicolon separates nothing, so this would read as the one keyword DBCLIENT with
  // all the rest as its value. It has to be refused, as does the quote below that never closes.
  EXPECT_EQ(ParsePostgresKeywords("DBCLIENT=postgresql;DATABASE=gis", keywords), E_INVALIDARG);
  EXPECT_EQ(ParsePostgresKeywords("host='/run/db", keywords), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
