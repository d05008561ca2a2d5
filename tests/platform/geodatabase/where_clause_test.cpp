#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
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

// The same table in a GeoPackage and in PostgreSQL: its rows, in the order of their object IDs from 1, once as values
// and once as the SQL that makes them.
struct BothEngines {
  PostgresDatabase database;
  TablePtr packaged;
  TablePtr served;

  void Make(const Fields& fields, const std::vector<std::vector<FieldValue>>& rows, std::string_view postgres_sql) {
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "a.gpkg", workspace));
    ASSERT_OK(workspace->CreateTable("places", fields, packaged));
    for (const std::vector<FieldValue>& values : rows) {
      Row row = packaged->NewRow();
      for (size_t i = 0; i < fields.size(); ++i) row[packaged->FindField(fields[i].name)] = values[i];
      ASSERT_OK(packaged->InsertRow(row));
    }
    database.Sql(postgres_sql);
    WorkspacePtr postgres;
    ASSERT_OK(Workspace::OpenPostgres(database.UserConnection(), postgres));
    ASSERT_OK(postgres->OpenTable(database.Name() + ".public.places", served));
  }

  void ExpectSelected(std::string_view where, const std::vector<int64_t>& ids) const {
    const std::string clause(where);
    EXPECT_EQ(Selected(*packaged, clause.c_str()), ids) << "in the GeoPackage";
    EXPECT_EQ(Selected(*served, clause.c_str()), ids) << "in PostgreSQL";
  }
};

// Of "places": 1 "a" 10 2020-01-01, 2 "b" 20 2021-06-01, 3 "O'Brien" 30 with no date.
void MakePlaces(BothEngines& engines) {
  engines.Make(
      {{"name", FieldType::kString, 10}, {"depth", FieldType::kInteger}, {"made", FieldType::kDate}},
      {{std::string("a"), int64_t{10}, int64_t{1577836800000}},
       {std::string("b"), int64_t{20}, int64_t{1622505600000}},
       {std::string("O'Brien"), int64_t{30}, std::monostate{}}},
      "CREATE TABLE places (id integer PRIMARY KEY, name text, depth integer, made timestamp);"
      "INSERT INTO places VALUES (1, 'a', 10, '2020-01-01'), (2, 'b', 20, '2021-06-01'), (3, 'O''Brien', 30, NULL);");
}

TEST(WhereClause, SelectsTheSameRowsInAGeoPackageAndInPostgres) {
  BothEngines engines;
  MakePlaces(engines);
  if (HasFatalFailure()) return;
  Table* places = engines.packaged.get();
  Table* served = engines.served.get();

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
  // A hundred levels of parentheses are read, and no more; a sign nests as a parenthesis does.
  const auto nested = [](int levels, std::string_view inner) {
    return std::string(levels, '(') + std::string(inner) + std::string(levels, ')');
  };
  EXPECT_OK(CheckWhereClause(nested(100, "depth = 1")));
  EXPECT_OK(CheckWhereClause(nested(99, "-depth = 1")));
  for (const std::string& deep : {nested(101, "depth = 1"), nested(100, "-depth = 1"), nested(300, "1 = 1")}) {
    EXPECT_EQ(CheckWhereClause(deep), GDB_E_INVALID_SQL);
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("nested too deeply"));
  }
  int64_t counted = 0;
  EXPECT_OK(wells->Count({.where = nested(100, "depth = 1")}, counted));
  // A clause of more than a million tokens costs more than a few seconds, and is refused before it is read.
  std::string endless = "depth = 1";
  for (int i = 0; i < 250000; ++i) endless += " OR depth = 1";
  EXPECT_EQ(CheckWhereClause(endless), GDB_E_INVALID_SQL);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("more than 1000000 names, values and signs"));
  // A text's length is one that a column can hold, and not one cut to 32 bits.
  EXPECT_OK(CheckWhereClause("CAST(depth AS VARCHAR(10485760)) = '1'"));
  for (const char* length : {"4294967297", "10485761", "0", "99999999999999999999999"}) {
    EXPECT_EQ(CheckWhereClause(fmt::format("CAST(depth AS VARCHAR({})) = '1'", length)), GDB_E_INVALID_SQL);
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("a whole number from 1 to 10485760")) << length;
  }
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

// Forms whose meaning the two engines would give apart, each written so that they select alike. Of "places":
//   1 "a\b"  0   2.5
//   2 "ab"   7  -2.5
//   3 "é€x" -7   0.5
TEST(WhereClause, FormsThatTheEnginesReadApartSelectAlike) {
  BothEngines engines;
  engines.Make(
      {{"name", FieldType::kString, 10}, {"depth", FieldType::kInteger}, {"ratio", FieldType::kDouble}},
      {{std::string("a\\b"), int64_t{0}, 2.5},
       {std::string("ab"), int64_t{7}, -2.5},
       {std::string("\xC3\xA9\xE2\x82\xACx"), int64_t{-7}, 0.5}},
      "CREATE TABLE places (id integer PRIMARY KEY, name text, depth integer, ratio double precision);"
      "INSERT INTO places VALUES (1, 'a\\b', 0, 2.5), (2, 'ab', 7, -2.5), (3, '\xC3\xA9\xE2\x82\xACx', -7, 0.5);");
  if (HasFatalFailure()) return;
  const Selection cases[] = {
      // Without ESCAPE a backslash is a character as any other, and "%" still matches anything.
      {"name LIKE 'a\\%'", {1}},
      {"name LIKE 'a\\b' AND name NOT LIKE '\\%'", {1}},
      {"name LIKE 'a!%' ESCAPE '!' OR name LIKE '%!_' ESCAPE '!'", {}},
      // A division or remainder by zero is NULL.
      {"10 / depth IS NULL AND 5 % depth IS NULL", {1}},
      {"depth / 2 = 3 OR -7 / 2 = depth / 2", {2, 3}},
      // ROUND takes a half away from zero, of a stored number as of a literal.
      {"round(ratio) = 3 OR round(ratio) = -3", {1, 2}},
      {"round(ratio) = 1 AND round(-0.5) = -1", {3}},
      // SUBSTR counts a negative start from the end, and takes a negative length for the characters before the start;
      // LENGTH counts characters.
      {"substr(name, -1) = 'b'", {1, 2}},
      {"substr(name, -2, 1) = '\xE2\x82\xAC' AND length(name) = 3", {3}},
      {"substr(name, 3, -2) = '\xC3\xA9\xE2\x82\xAC' OR substr(name, -9, 8) = 'a'", {2, 3}},
      {"substr(name, 0, 2) = 'a' AND substring(name, 2) = 'b'", {2}},
      // Numbers join texts and one another; a NULL makes the whole NULL.
      {"depth || depth = '77' AND (name || NULL) IS NULL", {2}},
      {"name || 1 || 2 || 3 = 'ab123'", {2}},
      // An INTEGER has 64 bits, and a text cast to a length keeps that many characters.
      {"CAST(depth AS INTEGER) * 1000000000 = 7000000000", {2}},
      {"CAST(name AS VARCHAR(2)) IN ('a\\', '\xC3\xA9\xE2\x82\xAC')", {1, 3}},
  };
  for (const Selection& c : cases) {
    SCOPED_TRACE(c.where);
    engines.ExpectSelected(c.where, c.ids);
  }
}

// A clause that the grammar takes but PostgreSQL refuses as it runs, such as a text compared with a number, fails as a
// clause that cannot be used, with the database's reason, and not as a fault of the store.
TEST(WhereClause, AClauseThatPostgresRefusesAsItRunsFailsWithItsReason) {
  BothEngines engines;
  MakePlaces(engines);
  if (HasFatalFailure()) return;
  for (const char* refused : {"name = 1", "upper(depth) = 'A'"}) {
    SCOPED_TRACE(refused);
    int64_t count = 0;
    EXPECT_EQ(engines.served->Count({.where = refused}, count), GDB_E_INVALID_SQL);
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("does not exist"));
    std::vector<int64_t> ids;
    EXPECT_EQ(engines.served->SelectObjectIds({.where = refused}, ids), GDB_E_INVALID_SQL) << GetErrorDescription();
    EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("does not exist"));
  }
}

// A run of one operator of a hundred thousand operands, such as the list of the rows that a client picked, is written
// in nested groups and keeps its order.
TEST(WhereClause, RunsOfAHundredThousandOperandsSelectTheSameRowsInBothEngines) {
  BothEngines engines;
  MakePlaces(engines);
  if (HasFatalFailure()) return;
  constexpr int kOperands = 100000;
  std::string any = "depth = 1000";
  std::string all = "depth <> 1000";
  for (int i = 1; i < kOperands; ++i) {
    const int depth = i == kOperands / 2 ? 20 : i == kOperands - 1 ? 30 : 1000 + i;
    any += fmt::format(" OR depth = {}", depth);
    all += i == kOperands / 3 ? " AND depth > 15" : fmt::format(" AND depth <> {}", 1000 + i);
  }
  engines.ExpectSelected(any, {2, 3});
  engines.ExpectSelected("NOT (" + any + ")", {1});
  engines.ExpectSelected(all, {2, 3});
  engines.ExpectSelected(fmt::format("({}) AND ({})", any, all), {2, 3});
  // Comparisons that alternate with others stay as they are, in groups.
  std::string mixed = "name = 'x'";
  for (int i = 1; i < 10000; ++i) {
    mixed += i % 2 ? fmt::format(" OR depth = {}", i == 5001 ? 30 : 1000 + i) : fmt::format(" OR name = 'x{}'", i);
  }
  engines.ExpectSelected(mixed, {3});
  engines.ExpectSelected(mixed + " OR name = 'a'", {1, 3});
  std::string joined = "name";
  std::string expected = "b";
  for (int i = 0; i < 2000; ++i) {
    joined += fmt::format(" || '{}'", i % 10);
    expected += std::to_string(i % 10);
  }
  engines.ExpectSelected(joined + " = '" + expected + "'", {2});

  const struct {
    const char* where;
    const char* sql;
  } written[] = {
      // Ten operands stand in eight groups, in their order.
      {"depth > 0 OR depth > 1 OR depth > 2 OR depth > 3 OR depth > 4 OR depth > 5 OR depth > 6 OR depth > 7 OR "
       "depth > 8 OR depth > 9",
       "((\"depth\" > 0) OR (\"depth\" > 1) OR (\"depth\" > 2) OR ((\"depth\" > 3) OR (\"depth\" > 4)) OR "
       "(\"depth\" > 5) OR (\"depth\" > 6) OR (\"depth\" > 7) OR ((\"depth\" > 8) OR (\"depth\" > 9)))"},
      {"depth = 1 OR DEPTH = 2 OR name = 'a' OR depth = 3 OR 4 = depth",
       "((\"depth\" IN (1, 2)) OR (\"name\" = 'a') OR (\"depth\" = 3) OR (4 = \"depth\"))"},
      {"depth <> 1 AND depth <> 2 AND depth <> 3 OR depth = 4", "(((\"depth\" NOT IN (1, 2, 3))) OR (\"depth\" = 4))"},
  };
  for (const auto& c : written) {
    std::string sql;
    ASSERT_OK(WriteWhereClause(c.where, engines.packaged->GetFields(), "places", sql));
    EXPECT_EQ(sql, c.sql);
  }
}

// A clause's cost grows with its length: SQLite, which compares each constant of a statement with every one before
// it, would take minutes to compile 100,000 comparisons to different values that cannot be gathered into an IN.
TEST(WhereClause, ALongClauseOfDifferentValuesIsAnsweredInAGeoPackageAtOnce) {
  WorkspacePtr workspace;
  TablePtr places;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "a.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("places", {{"depth", FieldType::kInteger}, {"name", FieldType::kString}}, places));
  for (int64_t depth : {10, 20, 30}) {
    Row row = places->NewRow();
    row[places->FindField("depth")] = depth;
    ASSERT_OK(places->InsertRow(row));
  }
  std::string sums = "depth + 0 = 1";
  std::string alternating = "depth = 0";
  for (int i = 1; i < 100000; ++i) {
    sums += fmt::format(" OR depth + {} = {}", i, i == 77777 ? 20 + i : i + 1);
    alternating += i % 2 ? fmt::format(" OR name = 'x{}'", i) : fmt::format(" OR depth = {}", i == 50000 ? 30 : -i);
  }
  for (const std::string* clause : {&sums, &alternating}) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<int64_t> ids;
    EXPECT_OK(places->SelectObjectIds({.where = *clause}, ids));
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  // A query stops as soon as whoever asked for it has gone.
  const AbandonScope gone([] { return true; });
  int64_t count = 0;
  EXPECT_EQ(places->Count({.where = sums}, count), E_ABORT);
}

// GDAL's own SQL, which reads shapefiles and file geodatabases, has SUBSTR alone of the functions, and reads a list of
// some 5,000 values at most: the other functions and || are refused with the reason, the rest selects as elsewhere.
TEST(WhereClause, ADataSetReadWithGdalsOwnSqlRefusesWhatThatLacks) {
  for (const auto& [kind, path] :
       {std::pair{WorkspaceKind::kShapefile, "s"}, {WorkspaceKind::kFileGeodatabase, "f.gdb"}}) {
    SCOPED_TRACE(path);
    WorkspacePtr workspace;
    TablePtr places;
    ASSERT_OK(Workspace::Create(kind, TestFolder() / path, workspace));
    ASSERT_OK(
        workspace->CreateTable("places", {{"name", FieldType::kString, 10}, {"depth", FieldType::kInteger}}, places));
    for (const auto& [name, depth] : {std::pair{"a", 10}, {"b", 20}, {"O'Brien", 30}}) {
      Row row = places->NewRow();
      row[places->FindField("name")] = std::string(name);
      row[places->FindField("depth")] = int64_t{depth};
      ASSERT_OK(places->InsertRow(row));
    }
    // GDAL takes a second over a thousand rows for some 10,000 comparisons that cannot be gathered into an IN.
    const auto alternating = [](int terms) {
      std::string clause = "depth = 30";
      for (int i = 1; i < terms; ++i)
        clause += i % 2 ? fmt::format(" OR name = 'x{}'", i) : fmt::format(" OR depth = {}", 1000 + i);
      return clause;
    };
    for (const std::string& refused :
         {std::string("abs(depth) = 10"), std::string("upper(name) = 'A'"), std::string("coalesce(name, 'x') = 'a'"),
          std::string("length(name) = 1"), std::string("round(depth) = 10"), std::string("name || 'x' = 'ax'"),
          alternating(9000)}) {
      SCOPED_TRACE(refused.substr(0, 80));
      int64_t count = 0;
      EXPECT_EQ(places->Count({.where = refused}, count), GDB_E_INVALID_SQL);
      EXPECT_THAT(GetErrorDescription(),
                  ::testing::HasSubstr("cannot be used on data that GDAL reads with its own SQL"));
    }
    std::string listed = "depth IN (20";
    std::string unlisted = "depth NOT IN (20";
    std::string ors = "depth = 30";
    for (int i = 0; i < 10000; ++i) {
      listed += fmt::format(", {}", 1000 + i);
      unlisted += fmt::format(", {}", 1000 + i);
      ors += fmt::format(" OR depth = {}", 1000 + i);
    }
    // A shapefile counts its rows from 0, a file geodatabase from 1.
    const int64_t first = Selected(*places, "name = 'a'").at(0);
    const struct {
      std::string where;
      std::vector<int64_t> rows;
    } selections[] = {
        {"substr(name, 1, 1) = 'O'", {2}},
        {"CAST(depth AS VARCHAR(1)) = '2' AND CAST(depth AS INTEGER) = 20", {1}},
        {"TRUE AND NOT FALSE AND depth > 25", {2}},
        {listed + ")", {1}},
        {unlisted + ")", {0, 2}},
        {ors, {2}},
        {alternating(8000), {2}},
    };
    for (const auto& c : selections) {
      std::vector<int64_t> ids;
      for (const int64_t row : c.rows) ids.push_back(first + row);
      EXPECT_EQ(Selected(*places, c.where.c_str()), ids) << c.where.substr(0, 80);
    }
  }
}

// The deepest clause of each form that is taken runs in both engines; one level more is refused with the reason,
// before an engine fails it.
TEST(WhereClause, RefusesWhatNestsDeeperThanAnEngineReads) {
  BothEngines engines;
  MakePlaces(engines);
  if (HasFatalFailure()) return;
  const auto repeat = [](std::string_view text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
  };
  const struct {
    const char* form;
    std::function<std::string(int)> clause;
  } forms[] = {
      {"NOT", [&](int k) { return repeat("NOT ", k) + "depth = 1"; }},
      {"right operands", [&](int k) { return repeat("depth = 1 OR (depth = 2 AND (", k) + "1 = 1" + repeat("))", k); }},
      {"BETWEEN", [&](int k) { return repeat("depth BETWEEN 0 AND (", k) + "1" + repeat(")", k); }},
      {"LIKE", [&](int k) { return repeat("name LIKE (", k) + "'a'" + repeat(")", k); }},
      {"calls", [&](int k) { return repeat("coalesce(NULL, ", k) + "depth" + repeat(")", k) + " = 10"; }},
      {"casts", [&](int k) { return repeat("CAST(", k) + "depth" + repeat(" AS VARCHAR(9))", k) + " = '10'"; }},
      {"a run of +", [&](int k) { return "depth" + repeat(" + 1", k) + " = 10"; }},
      {"a run of -", [&](int k) { return "depth" + repeat(" - 0", k) + " = 10"; }},
  };
  for (const auto& [form, clause] : forms) {
    SCOPED_TRACE(form);
    int deepest = 1;
    while (deepest < 2000 && SUCCEEDED(CheckWhereClause(clause(deepest + 1)))) ++deepest;
    EXPECT_LT(deepest, 2000);
    EXPECT_GT(deepest, 10);
    int64_t count = 0;
    EXPECT_OK(engines.packaged->Count({.where = clause(deepest)}, count));
    // PostgreSQL reads each as deep; a BETWEEN or LIKE of a comparison it then refuses for the types.
    if (FAILED(engines.served->Count({.where = clause(deepest)}, count))) {
      EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("does not exist"));
    }
    std::vector<int64_t> ids;
    EXPECT_EQ(engines.packaged->SelectObjectIds({.where = clause(deepest + 1)}, ids), GDB_E_INVALID_SQL);
    EXPECT_THAT(GetErrorDescription(), ::testing::AnyOf(::testing::HasSubstr("nests deeper than the database can read"),
                                                        ::testing::HasSubstr("nested too deeply")));
  }
  EXPECT_EQ(CheckWhereClause("depth" + repeat(" + 1", 100000) + " = 1"), GDB_E_INVALID_SQL);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("(100002 levels, where 990 are the most)"));
}

// The SQL written for a clause grows with the clause: a call nested in another is written once, in either engine, so
// that a short clause cannot make the server write gigabytes.
TEST(WhereClause, WritesNestedSubstringsOnceInEitherEngine) {
  const Fields fields = {{"name", FieldType::kString, 10}};
  std::string clause = "name";
  for (int i = 0; i < 12; ++i) clause = "substr(" + clause + ", 1, 1)";
  clause += " = 'a'";
  for (const WhereEngine engine : {WhereEngine::kSqlite, WhereEngine::kPostgres}) {
    SCOPED_TRACE(engine == WhereEngine::kPostgres ? "PostgreSQL" : "SQLite");
    std::string sql;
    ASSERT_OK(WriteWhereClause(clause, fields, "places", sql, engine));
    EXPECT_LT(sql.size(), 20 * clause.size()) << "a clause of " << clause.size() << " characters";
  }
  // A start from the end is written with the text's length, so the text twice: nested deeply, that is refused.
  std::string from_end = "name";
  for (int i = 0; i < 14; ++i) from_end = "substr(" + from_end + ", -1, 1)";
  from_end += " = 'a'";
  std::string sql;
  EXPECT_OK(WriteWhereClause(from_end, fields, "places", sql, WhereEngine::kSqlite));
  EXPECT_EQ(WriteWhereClause(from_end, fields, "places", sql, WhereEngine::kPostgres), GDB_E_INVALID_SQL);
  EXPECT_THAT(GetErrorDescription(), ::testing::HasSubstr("nests SUBSTR calls"));
  ClearErrorInfo();
  std::string shallow = "substr(substr(name, -2), -1, 1) = 'a'";
  EXPECT_OK(WriteWhereClause(shallow, fields, "places", sql, WhereEngine::kPostgres));
}

}  // namespace
}  // namespace zandrel
