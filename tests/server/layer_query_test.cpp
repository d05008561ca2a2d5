#include "server/rest/layer_query.h"

#include <fmt/core.h>

#include <chrono>
#include <functional>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/postgres_server.h"
#include "support/testing.h"

// A layer query answers a clause that the layer's data refuse as they write or run it as the caller's fault (HTTP 400),
// with the reason, wherever the data lie.
namespace zandrel::server {
namespace {

using ::testing::HasSubstr;

struct Refusal {
  std::string where;
  std::vector<SortKey> order_by;
  const char* reason;
};

void ExpectRefused(Table& table, const Refusal& refusal) {
  SCOPED_TRACE(refusal.where);
  const LayerQuery query{.where = refusal.where, .order_by = refusal.order_by};
  JsonObject answer;
  EXPECT_EQ(QueryRows(table, {}, query, answer), E_INVALIDARG);
  EXPECT_THAT(GetErrorDescription(), HasSubstr(refusal.reason));
}

TEST(LayerQuery, AShapefileRefusesWhatGdalsOwnSqlLacksAndAnOrder) {
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, TestFolder() / "s", workspace));
  ASSERT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString, 10}}, wells));
  for (const char* name : {"a", "b"}) {
    Row row = wells->NewRow();
    row[wells->FindField("name")] = std::string(name);
    ASSERT_OK(wells->InsertRow(row));
  }
  for (const Refusal& refusal : {Refusal{"upper(name) = 'A'", {}, "the function UPPER cannot be used on data"},
                                 Refusal{"name || 'x' = 'ax'", {}, "|| cannot be used on data"},
                                 Refusal{"1 = 1", {{"name", false}}, "cannot be sorted"},
                                 Refusal{"1 = 1", {{"depth"}}, "The layer has no field 'depth'."}}) {
    ExpectRefused(*wells, refusal);
  }
  std::string listed = "name IN ('a'";
  for (int i = 0; i < 6000; ++i) listed += fmt::format(", 'x{}'", i);
  JsonObject answer;
  ASSERT_OK(QueryRows(*wells, {}, {.where = listed + ")"}, answer));
  EXPECT_EQ(answer["features"].Elements().Size(), 1u);
}

TEST(LayerQuery, PostgresRefusingAClauseAsItRunsIsTheCallersFault) {
  PostgresDatabase database;
  database.Sql("CREATE TABLE wells (id integer PRIMARY KEY, name text); INSERT INTO wells VALUES (1, 'a');");
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::OpenPostgres(database.UserConnection(), workspace));
  ASSERT_OK(workspace->OpenTable(database.Name() + ".public.wells", wells));
  ExpectRefused(*wells, {"name = 1", {}, "operator does not exist: text = integer"});
  JsonObject answer;
  ASSERT_OK(QueryRows(*wells, {}, {.where = "name = 'a'", .count_only = true}, answer));
  EXPECT_EQ(answer["count"].AsInt(), 1);
  const LayerQuery counted{.where = "name = 1", .count_only = true};
  EXPECT_EQ(QueryRows(*wells, {}, counted, answer), E_INVALIDARG);
}

// Comparisons that cannot be gathered into an IN, which no row meets.
std::string LongClause(int terms) {
  std::string clause = "depth = -1";
  for (int i = 1; i < terms; ++i) {
    clause += i % 2 ? fmt::format(" OR name = 'x{}'", i) : fmt::format(" OR depth = {}", -i);
  }
  return clause;
}

// A count and a reading whose caller goes a second after they began stop within seconds, and the data answer the next
// query as before. Each query opens the table anew, as the server does for each request: a connection to PostgreSQL
// whose reading was cancelled is left in a failed transaction by GDAL.
void ExpectStopsWhenItsCallerGoes(const std::string& clause, const std::function<HRESULT(TablePtr&)>& open) {
  for (const bool count_only : {true, false}) {
    SCOPED_TRACE(count_only ? "count" : "rows");
    TablePtr table;
    ASSERT_OK(open(table));
    const auto start = std::chrono::steady_clock::now();
    {
      const AbandonScope caller([start] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(1); });
      JsonObject answer;
      EXPECT_EQ(QueryRows(*table, {}, {.where = clause, .count_only = count_only}, answer), E_ABORT);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_OK(open(table));
    JsonObject answer;
    ASSERT_OK(QueryRows(*table, {}, {.where = "depth = 7", .count_only = true}, answer));
    EXPECT_EQ(answer["count"].AsInt(), 1);
  }
}

TEST(LayerQuery, ReadWithGdalsOwnSqlStopsWhenItsCallerGoes) {
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kShapefile, TestFolder() / "s", workspace));
  ASSERT_OK(workspace->CreateTable("wells", {{"name", FieldType::kString, 10}, {"depth", FieldType::kInteger}}, wells));
  InsertCursor cursor;
  ASSERT_OK(wells->Insert(cursor));
  for (int64_t i = 0; i < 20000; ++i) {
    Row row = wells->NewRow();
    row[wells->FindField("depth")] = i;
    ASSERT_OK(cursor.Insert(row));
  }
  ASSERT_OK(cursor.Finish());
  // The longest clause that GDAL's own SQL is given: a minute's work over these rows.
  ExpectStopsWhenItsCallerGoes(LongClause(7000), [&](TablePtr& table) { return workspace->OpenTable("wells", table); });
}

TEST(LayerQuery, PostgresStopsWhenItsCallerGoes) {
  PostgresDatabase database;
  database.Sql(
      "CREATE TABLE wells (id integer PRIMARY KEY, name text, depth integer); "
      "INSERT INTO wells SELECT i, NULL, i FROM generate_series(1, 20000) AS i;");
  // Half a minute's work or more over these rows.
  ExpectStopsWhenItsCallerGoes(LongClause(50000), [&](TablePtr& table) {
    WorkspacePtr workspace;
    RETURN_IF_FAILED(Workspace::OpenPostgres(database.UserConnection(), workspace));
    return workspace->OpenTable(database.Name() + ".public.wells", table);
  });
}

}  // namespace
}  // namespace zandrel::server
