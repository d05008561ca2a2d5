/*
 * Checks the use of a PostgreSQL database as a cloud data warehouse, from arbitrary queries to
 * views and copies. A query is first described, then an object ID field is chosen in the
 * description, and the description is turned into a view or a query table that can be read like
 * any table. The tests compare object IDs with codes to prove that each ID stays with its row.
 * Each test has a database of its own making, filled by the fixture, and opens workspaces on it as
 * needed.
 */
#include "platform/geodatabase/warehouse.h"

#include <gtest/gtest.h>

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

class WarehouseTest : public ::testing::Test {
 protected:
  // The rows go in as c, a, b, with keys 7, 3 and 5, so IDs numbered by insertion order would
  // differ from IDs numbered by code. The keys and the codes sort alike: 3 a, 5 b, 7 c.
  void SetUp() override {
    database_.Sql(
        "CREATE TABLE sites (site_id integer PRIMARY KEY, code text NOT NULL UNIQUE, area numeric(24,0),"
        " price numeric(10,2), big bigint, shape geometry(Point, 4326));"
        "INSERT INTO sites VALUES (7, 'c', 1, 1.5, 70, 'SRID=4326;POINT(1 2)'), (3, 'a', 2, 2.5, 30,"
        " 'SRID=4326;POINT(5 6)'), (5, 'b', 3, 3.5, 50, 'SRID=4326;POINT(3 4)');"
        "CREATE TABLE readings (day date, value int) PARTITION BY RANGE (day);");
  }

  WorkspacePtr Open(bool upper_case = false) const {
    PropertySet properties = database_.ConnectionProperties();
    properties.Set(ConnectionProperty::kCloudWarehouse, "TRUE");
    if (upper_case) properties.Set(ConnectionProperty::kNameCase, "UPPER");
    WorkspacePtr workspace;
    // EXPECT is used because the ASSERT macros of GoogleTest return without a value and cannot
    // stand in a function that returns one.
    EXPECT_OK(Workspace::OpenFromProperties(properties, workspace));
    return workspace;
  }

  // The object IDs and codes of a table's rows, in the order of their IDs.
  static std::vector<std::pair<int64_t, std::string>> Rows(Table& table, std::string_view field) {
    std::vector<std::pair<int64_t, std::string>> rows;
    Cursor cursor;
    EXPECT_OK(table.Search(QueryFilter{}, cursor));
    const int index = table.FindField(field);
    Row row;
    // The loop ends on any result but S_OK, so a read error shows up as missing rows in the
    // comparison. The search asks for no order, hence the sort.
    while (cursor.Next(row) == S_OK) {
      rows.emplace_back(std::get<int64_t>(row[static_cast<size_t>(table.ObjectIdIndex())]),
                        std::get<std::string>(row[static_cast<size_t>(index)]));
    }
    std::ranges::sort(rows);
    return rows;
  }

  PostgresDatabase database_;
};

TEST_F(WarehouseTest, ConnectionPropertiesMarkTheWarehouseAndItsNameCase) {
  PropertySet connection;
  connection.Set(ConnectionProperty::kDbClient, "postgresql");
  EXPECT_FALSE(IsCloudDataWarehouse(connection));
  connection.Set(ConnectionProperty::kCloudWarehouse, "true");
  EXPECT_TRUE(IsCloudDataWarehouse(connection));
  // The warehouse flag counts only together with a fitting database client; with sqlite it is
  // ignored.
  connection.Set(ConnectionProperty::kDbClient, "sqlite");
  EXPECT_FALSE(IsCloudDataWarehouse(connection));
  EXPECT_EQ(DatabaseKindCode(*Open()), 0);
  EXPECT_EQ(DatabaseKindCode(*Open(true)), kUpperCaseNamesKind);
}

TEST_F(WarehouseTest, DescribesAQueryWithItsObjectIdCandidatesAndShape) {
  const WorkspacePtr workspace = Open();
  QueryDescription description;
  ASSERT_OK(DescribeQuery(*workspace, "select site_id, code, area, price, big, shape from sites", description));
  // Whole-number columns qualify, including area, a numeric with no decimals. The price has two
  // decimals and the code is text, so neither is offered.
  EXPECT_EQ(description.oid_candidates, (std::vector<std::string>{"site_id", "area", "big"}));
  EXPECT_EQ(description.geometry_field, "shape");
  EXPECT_EQ(description.geometry_type, GeometryType::kPoint);
  EXPECT_EQ(description.spatial_reference.Wkid(), 4326);
  const int area = FindField(description.fields, "area");
  ASSERT_GE(area, 0);
  // A numeric of 24 digits can exceed a 64-bit integer and is read as a double. The SQL type is
  // kept beside it, so the column can still be told from a real floating-point one.
  EXPECT_EQ(description.fields[static_cast<size_t>(area)].type, FieldType::kDouble);
  EXPECT_EQ(description.sql_types[static_cast<size_t>(area)], kSqlTypeNumeric);

  Envelope extent;
  ASSERT_EQ(GetQueryClassExtent(*workspace, description, extent), S_OK);
  // The points are (1 2), (5 6) and (3 4), so the smallest corner is (1 2) and the largest (5 6).
  EXPECT_EQ(std::tie(extent.xmin, extent.ymin, extent.xmax, extent.ymax), std::make_tuple(1.0, 2.0, 5.0, 6.0));
  EXPECT_EQ(extent.spatial_reference.Wkid(), 4326);

  ASSERT_OK(DescribeQuery(*workspace, "SELECT code FROM sites", description));
  // A query without a shape has no extent, which is reported as S_FALSE and not as an error.
  EXPECT_EQ(GetQueryClassExtent(*workspace, description, extent), S_FALSE);
  EXPECT_EQ(DescribeQuery(*workspace, "SELECT nothing FROM nowhere", description), E_FAIL);
}

TEST_F(WarehouseTest, ViewsGiveOneIntegerObjectIdThatStaysWithItsRow) {
  const WorkspacePtr workspace = Open();
  QueryDescription description;
  ASSERT_OK(DescribeQuery(*workspace, GetQueryFromTableName(*workspace, "sites"), description));
  struct Case {
    std::string oid_fields;
    std::string view;
    std::string oid_column;
    std::vector<std::pair<int64_t, std::string>> rows;
  };
  // A single integer key is used as it is, with its values 3, 5 and 7. A text key or a pair of
  // fields cannot serve as an integer ID, so the view adds an objectid column numbering the rows 1
  // to 3 in key order.
  const Case cases[] = {
      {"site_id", "by_key", "site_id", {{3, "a"}, {5, "b"}, {7, "c"}}},
      {"code", "by_text", "objectid", {{1, "a"}, {2, "b"}, {3, "c"}}},
      {"big,code", "by_two", "objectid", {{1, "a"}, {2, "b"}, {3, "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    // Only the choice of ID fields changes between cases; the rest of the description is reused.
    // The view gets a description of its own, whose oid_fields names the resulting ID column.
    description.oid_fields = c.oid_fields;
    QueryDescription view;
    ASSERT_OK(CreateDatabaseView(*workspace, description, GetQueryTableName(*workspace, c.view), view));
    EXPECT_EQ(view.oid_fields, c.oid_column);
    // The workspace is told the ID column before the table is opened, as a view has no primary key
    // from which it could be found.
    ASSERT_OK(UseObjectIdField(*workspace, c.view, view.oid_fields));
    TablePtr table;
    ASSERT_OK(workspace->OpenTable(c.view, table));
    EXPECT_EQ(table->GetFields()[static_cast<size_t>(table->ObjectIdIndex())].name, c.oid_column);
    EXPECT_EQ(Rows(*table, "code"), c.rows);
  }
  EXPECT_EQ(database_.Sql("SELECT string_agg(table_name, ',' ORDER BY table_name) FROM information_schema.views"
                          " WHERE table_name LIKE 'by%'"),
            "by_key,by_text,by_two\n");
  // A field that the query does not have is rejected before any view is made of it.
  description.oid_fields = "missing";
  QueryDescription view;
  EXPECT_EQ(CreateDatabaseView(*workspace, description, "\"public\".\"bad\"", view), E_INVALIDARG);
}

TEST_F(WarehouseTest, MaterializedViewsAreDroppedWithTheViewsOverThem) {
  const WorkspacePtr workspace = Open(true);
  const std::string mv = GetQueryTableName(*workspace, "TVX___SVC0F3C_LYR4");
  EXPECT_EQ(mv, "\"public\".\"TVX___SVC0F3C_LYR4\"");
  bool can_create = false;
  ASSERT_OK(CanCreateMaterializedView(*workspace, mv, "SELECT code, shape FROM sites", can_create));
  EXPECT_TRUE(can_create);
  ASSERT_OK(CreateMaterializedView(*workspace, mv, "SELECT code, shape FROM sites"));
  // The query is good but the name is now taken. In the next call the name is free but the query
  // names a missing column. Both give false with a successful result, so the answer is in the
  // flag.
  ASSERT_OK(CanCreateMaterializedView(*workspace, mv, "SELECT code FROM sites", can_create));
  EXPECT_FALSE(can_create);
  ASSERT_OK(CanCreateMaterializedView(*workspace, "\"public\".\"other\"", "SELECT nope FROM sites", can_create));
  EXPECT_FALSE(can_create);

  QueryDescription description;
  ASSERT_OK(DescribeQuery(*workspace, GetQueryFromTableName(*workspace, mv), description));
  description.oid_fields = "code";
  QueryDescription view;
  ASSERT_OK(CreateDatabaseView(*workspace, description, GetQueryTableName(*workspace, "TVX___SVC0F3C_LYR4_VW"), view));
  // The added ID column follows the name case of the connection, which was opened for upper case;
  // the earlier test gets objectid in lower case.
  EXPECT_EQ(view.oid_fields, "OBJECTID");
  EXPECT_EQ(database_.Sql("SELECT matviewname FROM pg_matviews; SELECT viewname FROM pg_views WHERE viewname LIKE"
                          " 'TVX%'"),
            "TVX___SVC0F3C_LYR4\nTVX___SVC0F3C_LYR4_VW\n");

  // The view built over the materialized view depends on it, and PostgreSQL will not drop one
  // without the other unless told to cascade.
  ASSERT_OK(DropWarehouseView(*workspace, mv));
  EXPECT_OK(DropWarehouseView(*workspace, "\"public\".\"TVX___SVC0F3C_LYR4_VW\""));  // Gone with it.
  EXPECT_EQ(database_.Sql("SELECT count(*) FROM pg_class WHERE relname LIKE 'TVX%'"), "0\n");
  // An ordinary table's name is refused, and the count below confirms that its rows are still
  // there.
  EXPECT_EQ(DropWarehouseView(*workspace, "sites"), E_INVALIDARG);
  EXPECT_EQ(database_.Sql("SELECT count(*) FROM sites"), "3\n");
}

TEST_F(WarehouseTest, TablesNamedInQuotesAreOpenedByTheirNames) {
  database_.Sql("CREATE TABLE \"Odd \"\"x\"\" Sites\" (k int PRIMARY KEY);");
  const WorkspacePtr workspace = Open();
  const struct {
    std::string_view given, plain;
  } cases[] = {
      {R"("public"."Odd ""x"" Sites")", R"(public.Odd "x" Sites)"},
      {R"("Odd ""x"" Sites")", R"(Odd "x" Sites)"},
      {"public.sites", "public.sites"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(GetTableNameFromQueryTableName(c.given), c.plain);
    TablePtr table;
    EXPECT_OK(workspace->OpenTable(GetTableNameFromQueryTableName(c.given), table));
  }
}

TEST_F(WarehouseTest, PartitionedTablesHaveBins) {
  const WorkspacePtr workspace = Open();
  // The flag starts as the opposite of the expected answer, so a call that leaves it unset would
  // be noticed.
  bool has_bins = true;
  ASSERT_OK(HasBins(*workspace, "sites", has_bins));
  EXPECT_FALSE(has_bins);
  ASSERT_OK(HasBins(*workspace, workspace->QualifyName("readings"), has_bins));
  EXPECT_TRUE(has_bins);
}

TEST_F(WarehouseTest, QueryTablesAreExtractedIntoAGeoPackageWithTheirFieldMap) {
  const WorkspacePtr workspace = Open();
  QueryTableName name{.name = workspace->QualifyName("a0123")};
  ASSERT_OK(DescribeQuery(*workspace, "SELECT code, price, shape FROM sites WHERE site_id > 3", name.description));
  // The code is text, so the rows are numbered in its order. The condition site_id > 3 leaves out
  // a, and b and c become 1 and 2.
  name.description.oid_fields = "code";
  TablePtr table;
  ASSERT_OK(OpenQueryTable(*workspace, name, table));
  EXPECT_TRUE(table->IsFeatureClass());
  EXPECT_EQ(Rows(*table, "code"), (std::vector<std::pair<int64_t, std::string>>{{1, "b"}, {2, "c"}}));
  table.reset();

  WorkspacePtr target;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "managed.gpkg", target));
  ReplicaDescription replica;
  // The dataset carries just the name a0123 and not its query, which the workspace was given when
  // the query table was opened above.
  replica.datasets.push_back({.name = name.name,
                              .type = DatasetType::kFeatureClass,
                              .target_name = "svc0a1b_lyr3",
                              .rows_type = RowsType::kAll});
  ASSERT_OK(ExtractData(*workspace, replica, *target));
  TablePtr snapshot;
  ASSERT_OK(target->OpenTable("svc0a1b_lyr3", snapshot));
  EXPECT_EQ(Rows(*snapshot, "code"), (std::vector<std::pair<int64_t, std::string>>{{1, "b"}, {2, "c"}}));
  // The test never sets field_names; ExtractData fills it in the caller's description with pairs
  // of source and target field names.
  const auto& pairs = replica.datasets[0].field_names;
  EXPECT_NE(std::ranges::find(pairs, std::pair<std::string, std::string>{"price", "price"}), pairs.end());

  // A query whose object ID is an integer key of its own keeps the key's values in the copy.
  QueryTableName keyed{.name = workspace->QualifyName("a4567")};
  ASSERT_OK(DescribeQuery(*workspace, "SELECT site_id, code, shape FROM sites", keyed.description));
  keyed.description.oid_fields = "site_id";
  ASSERT_OK(OpenQueryTable(*workspace, keyed, table));
  EXPECT_EQ(Rows(*table, "code"), (std::vector<std::pair<int64_t, std::string>>{{3, "a"}, {5, "b"}, {7, "c"}}));
  table.reset();
  // Replacing the list keeps the first dataset from being extracted again. It also replaces what
  // pairs refers to, so pairs must not be read from here on.
  replica.datasets = {{.name = keyed.name,
                       .type = DatasetType::kFeatureClass,
                       .target_name = "svc0a1b_lyr4",
                       .rows_type = RowsType::kAll}};
  ASSERT_OK(ExtractData(*workspace, replica, *target));
  ASSERT_OK(target->OpenTable("svc0a1b_lyr4", snapshot));
  EXPECT_EQ(snapshot->GetFields()[static_cast<size_t>(snapshot->ObjectIdIndex())].name, "site_id");
  EXPECT_EQ(Rows(*snapshot, "code"), (std::vector<std::pair<int64_t, std::string>>{{3, "a"}, {5, "b"}, {7, "c"}}));
}

}  // namespace
}  // namespace zandrel
