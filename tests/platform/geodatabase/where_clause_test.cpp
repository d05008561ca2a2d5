#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// One clause and the object IDs of the rows that it keeps.
struct Selection {
  const char* where;
  std::vector<int64_t> ids;
};

// Of "places": 1 "a" 10 2020-01-01, 2 "b" 20 2021-06-01, 3 "O'Brien" 30 with no date.
const Selection kSelections[] = {
    {"depth > 15", {2, 3}},
    {"DEPTH BETWEEN 10 AND 20 AND NOT name = 'b'", {1}},
    {"name IN ('a', 'O''Brien') AND depth NOT IN (-1, 30)", {1}},
    {"upper(\"NAME\") LIKE 'O%' OR name LIKE 'x!%' ESCAPE '!'", {3}},
    {"made IS NULL OR made IS NOT NULL AND depth = 20", {2, 3}},
    {"made > DATE '2020-06-01'", {2}},
    {"made < timestamp '2021-01-01 00:00:00'", {1}},
    {"depth * 2 - 10 = 30 OR -depth < -25", {2, 3}},
    {"length(name) = 1 AND (name || 'x') = 'ax'", {1}},
    {"CAST(depth AS VARCHAR(5)) = '30'", {3}},
    {"coalesce(made, DATE '2030-01-01') > DATE '2025-01-01'", {3}},
    {"NOT (substr(name, 1, 1) = 'b' OR trim(name) <> name)", {1, 3}},
};

std::vector<int64_t> Selected(Table& table, const char* where) {
  std::vector<int64_t> ids;
  EXPECT_OK(table.SelectObjectIds({.where = where}, ids));
  std::ranges::sort(ids);
  return ids;
}

TEST(WhereClause, SelectsTheSameRowsInAGeoPackageAndInPostgres) {
  WorkspacePtr workspace;
  TablePtr places;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "a.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable(
      "places", {{"name", FieldType::kString, 10}, {"depth", FieldType::kInteger}, {"made", FieldType::kDate}},
      places));
  const struct {
    const char* name;
    int64_t depth;
    std::optional<int64_t> made;
  } rows[] = {{"a", 10, 1577836800000}, {"b", 20, 1622505600000}, {"O'Brien", 30, std::nullopt}};
  for (const auto& [name, depth, made] : rows) {
    Row row = places->NewRow();
    row[places->FindField("name")] = std::string(name);
    row[places->FindField("depth")] = depth;
    if (made) row[places->FindField("made")] = *made;
    ASSERT_OK(places->InsertRow(row));
  }

  PostgresDatabase database;
  database.Sql(
      "CREATE TABLE places (id integer PRIMARY KEY, name text, depth integer, made timestamp);"
      "INSERT INTO places VALUES (1, 'a', 10, '2020-01-01'), (2, 'b', 20, '2021-06-01'), (3, 'O''Brien', 30, NULL);");
  WorkspacePtr postgres;
  TablePtr served;
  ASSERT_OK(Workspace::OpenPostgres(database.UserConnection(), postgres));
  ASSERT_OK(postgres->OpenTable(database.Name() + ".public.places", served));

  for (const Selection& c : kSelections) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(Selected(*places, c.where), c.ids);
    EXPECT_EQ(Selected(*served, c.where), c.ids);
  }
  // A long list of ORs, such as a tool writes for the rows that it picked, is one level of nesting and not hundreds.
  std::string listed = "depth = 10";
  for (int i = 1; i < 200; ++i) listed += fmt::format(" OR depth = {}", 1000 + i);
  EXPECT_EQ(Selected(*places, listed.c_str()), std::vector<int64_t>{1});
  EXPECT_EQ(Selected(*served, listed.c_str()), std::vector<int64_t>{1});
}

TEST(WhereClause, RefusesEveryFormButItsOwnWithTheReason) {
  WorkspacePtr workspace;
  TablePtr wells;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "w.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("Wells", {{"name", FieldType::kString, 5}, {"depth", FieldType::kInteger}}, wells));
  const struct {
    const char* where;
    HRESULT hr;
    const char* reason;
  } refused[] = {
      {"(SELECT name FROM Wells LIMIT 1) LIKE 'a%'", GDB_E_INVALID_SQL, "'SELECT'"},
      {"depth = 1 OR (((upper((SELECT 'x')))) = 'X')", GDB_E_INVALID_SQL, "'SELECT'"},
      {"name IN (SELECT name FROM Wells)", GDB_E_INVALID_SQL, "a list of numbers, texts and dates"},
      {"name IN Wells", GDB_E_INVALID_SQL, "'Wells'"},
      {"depth IN (depth)", GDB_E_INVALID_SQL, "a list of numbers"},
      {"EXISTS (SELECT 1)", GDB_E_INVALID_SQL, "The function EXISTS"},
      {"Wells.name = 'a'", GDB_E_INVALID_SQL, "'.'"},
      {"\"main\".\"Wells\" IS NULL", GDB_E_INVALID_SQL, "'.'"},
      {"1=1; DROP TABLE Wells", GDB_E_INVALID_SQL, "';'"},
      {"1=1 -- x", GDB_E_INVALID_SQL, "comment"},
      {"depth /* x */ = 1", GDB_E_INVALID_SQL, "comment"},
      {"name = 'x", GDB_E_INVALID_SQL, "not closed"},
      {"(depth = 1", GDB_E_INVALID_SQL, "ends too soon"},
      {"depth = 1) OR (1 = 1", GDB_E_INVALID_SQL, "')'"},
      {"1=1 UNION SELECT 1", GDB_E_INVALID_SQL, "'UNION'"},
      {"load_extension('x') IS NULL", GDB_E_INVALID_SQL, "The function load_extension"},
      {"DisableSpatialIndex('Wells', 'Shape') = 1", GDB_E_INVALID_SQL, "The function DisableSpatialIndex"},
      {"CASE WHEN depth > 1 THEN 1 END = 1", GDB_E_INVALID_SQL, "'CASE'"},
      {"depth = ? OR $a(') = 1", GDB_E_INVALID_SQL, "'?'"},
      {"[x] = 1", GDB_E_INVALID_SQL, "'['"},
      {"upper(name, 'x') = 'A'", GDB_E_INVALID_SQL, "cannot take 2 arguments"},
      {"CAST(depth AS BLOB) = 1", GDB_E_INVALID_SQL, "cannot be cast to BLOB"},
      {"made > DATE 'soon'", GDB_E_INVALID_SQL, "'soon' is not a date"},
      {"secret = 1", GDB_E_FIELD_NOT_FOUND, "has no field 'secret'."},
      {"upper(\"Secret\") LIKE 'A%'", GDB_E_FIELD_NOT_FOUND, "has no field 'Secret'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.where);
    int64_t count = 0;
    EXPECT_EQ(wells->Count({.where = c.where}, count), c.hr);
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr(c.reason));
    std::vector<int64_t> ids;
    EXPECT_EQ(wells->SelectObjectIds({.where = c.where}, ids), c.hr);
  }
  std::string deep(300, '(');
  deep += "1 = 1" + std::string(300, ')');
  EXPECT_EQ(CheckWhereClause(deep), GDB_E_INVALID_SQL);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("nested too deeply"));
  // Operators that alternate nest as parentheses do, and are refused before they spend the stack.
  std::string alternating = "depth";
  for (int i = 0; i < 100000; ++i) alternating += "+1-1";
  int64_t count = 0;
  EXPECT_EQ(wells->Count({.where = alternating + " = 1"}, count), GDB_E_INVALID_SQL);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("nested too deeply"));
  // A clause is written anew: its fields as the table names them, its texts quoted again.
  std::string sql;
  ASSERT_OK(WriteWhereClause("NAME = 'it''s' AND Depth != -2", wells->GetFields(), "Wells", sql));
  EXPECT_EQ(sql, "((\"name\" = 'it''s') AND (\"depth\" <> (-2)))");
}

}  // namespace
}  // namespace zandrel
