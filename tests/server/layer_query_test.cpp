#include "server/rest/layer_query.h"

#include <fmt/core.h>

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

}  // namespace
}  // namespace zandrel::server
