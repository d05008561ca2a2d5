#include <gtest/gtest.h>

#include <tuple>

#include "platform/com/error_info.h"
#include "platform/framework/settings/secrets.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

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
    properties.Set(ConnectionProperty::kInstance, database_.Server().Folder().Text());
    properties.Set(ConnectionProperty::kDatabase, database_.Name());
    properties.Set(ConnectionProperty::kUser, PostgresServer::kUser);
    properties.Set(ConnectionProperty::kPassword, password);
    std::string text;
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

  TablePtr lines;
  ASSERT_OK(workspace->OpenTable("roads.lines", lines));
  EXPECT_EQ(lines->GetFields()[lines->ShapeIndex()].name, "g");
  Row row = table->NewRow();
  EXPECT_FALSE(Succeeded(table->InsertRow(row)));
}

TEST_F(PostgresWorkspaceTest, AWrongPasswordFailsWithPostgresTextAndNoPassword) {
  WorkspacePtr workspace;
  const HRESULT hr = Workspace::OpenFromString(Connection("not-the-password"), workspace);
  EXPECT_FALSE(Succeeded(hr));
  const std::string text = GetErrorDescription();
  EXPECT_NE(text.find("password authentication failed for user \"zandrel\""), std::string::npos) << text;
  EXPECT_EQ(text.find("not-the-password"), std::string::npos);
}

TEST(PostgresKeywordsTest, ReadsLibpqFormAndRefusesOurs) {
  PropertySet keywords;
  ASSERT_OK(ParsePostgresKeywords(R"(host=/run/db dbname = gis password='it\'s \' a;b' user=u)", keywords));
  EXPECT_EQ(keywords["host"].Text(), "/run/db");
  EXPECT_EQ(keywords["dbname"].Text(), "gis");
  EXPECT_EQ(keywords["user"].Text(), "u");
  EXPECT_EQ(keywords["password"].Text(), "it's ' a;b");
  EXPECT_EQ(ParsePostgresKeywords("DBCLIENT=postgresql;DATABASE=gis", keywords), E_INVALIDARG);
  EXPECT_EQ(ParsePostgresKeywords("host='/run/db", keywords), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
