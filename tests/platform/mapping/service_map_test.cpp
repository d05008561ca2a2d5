/*
 * Takes tables of a PostgreSQL database through the life of a map: each becomes a query-based data
 * connection, the connection becomes a layer or standalone table of a new map document, and the
 * document is saved, loaded again and served by a map server. The fixture creates the same tables
 * before each of its tests and opens the workspace that the connections are made from. A further
 * test, which needs no database, matches stored field descriptions against a table's fields.
 */
#include "platform/mapping/document/service_map.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/services/map_server.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

class ServiceMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // places has a key and a geometry, notes a key but no geometry, loose neither. The view holds
    // one of the two places, so a row count tells it from the table.
    database_.Sql(
        "CREATE TABLE places (id integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
        "INSERT INTO places VALUES (1, 'a', 'SRID=4326;POINT(1 2)'), (2, 'b', 'SRID=4326;POINT(3 4)');"
        "CREATE TABLE notes (k integer PRIMARY KEY, v text); INSERT INTO notes VALUES (7, 'x');"
        "CREATE TABLE loose (v text); CREATE MATERIALIZED VIEW first_place AS SELECT * FROM places WHERE id = 1;");
    connection_string_ = database_.ConnectionString();
    ASSERT_OK(Workspace::OpenFromString(connection_string_, workspace_));
  }

  std::string Qualified(std::string_view table) const { return database_.Name() + ".public." + std::string(table); }

  // Members are destroyed in reverse order, so the fixture lets go of its workspace before the
  // database object goes.
  PostgresDatabase database_;
  std::string connection_string_;
  WorkspacePtr workspace_;
};

TEST_F(ServiceMapTest, QueryLayersAndTablesAreSavedLoadedAndServed) {
  MapDocument document;
  ASSERT_OK(NewServiceMapDocument(document));
  ASSERT_EQ(document.maps.size(), 1u);
  EXPECT_EQ(document.maps[0].name, "Map");
  EXPECT_EQ(document.maps[0].spatial_reference.LatestWkid(), 3857);

  DataSources sources;
  DataConnection places;
  ASSERT_OK(GetDataConnectionFromSqlWorkspace(*workspace_, "places", connection_string_, places));
  EXPECT_EQ(places.query.sql, R"(SELECT * FROM "public"."places")");
  EXPECT_EQ(places.query.object_id_fields, std::vector<std::string>{"id"});
  EXPECT_EQ(places.query.geometry_type, GeometryType::kPoint);
  Layer* layer = nullptr;
  ASSERT_OK(CreateMapMember(sources, places, LayerType::kFeature, document.maps[0], layer));
  EXPECT_EQ(layer->name, "places");
  DataConnection notes;
  ASSERT_OK(GetDataConnectionFromSqlWorkspace(*workspace_, "notes", connection_string_, notes));
  Layer* table = nullptr;
  ASSERT_OK(CreateMapMember(sources, notes, LayerType::kTable, document.maps[0], table));
  // Layers and standalone tables share one run of ids: places took 0, so notes gets 1.
  EXPECT_EQ(table->id, 1);
  // notes has no geometry, so it is refused as a feature layer.
  EXPECT_EQ(CreateMapMember(sources, notes, LayerType::kFeature, document.maps[0], table), E_INVALIDARG);

  DataConnection loose;
  // Unlike notes, which also lacks a geometry, loose has no primary key to serve as object id.
  EXPECT_EQ(GetDataConnectionFromSqlWorkspace(*workspace_, "loose", connection_string_, loose), E_FAIL);

  const FileSystemPath path = TestFolder() / "places.msd";
  ASSERT_OK(document.Save(path));
  // Searches the raw bytes of the file, so the password would be found in whichever part held it
  // as plain text.
  EXPECT_EQ(ReadTestFile(path).find(database_.Server().Password()), std::string::npos);
  MapDocument loaded;
  ASSERT_OK(MapDocument::Load(path, loaded));
  Map& map = loaded.maps[0];
  ASSERT_NE(FindMapMember(map, MapMemberKind::kLayer, 0), nullptr);
  // Id 1 is in use, but by a table: a lookup must match the kind as well as the id.
  EXPECT_EQ(FindMapMember(map, MapMemberKind::kLayer, 1), nullptr);
  EXPECT_EQ(FindMapMember(map, MapMemberKind::kLayer, 0)->data.query, places.query);
  EXPECT_EQ(FindMapMember(map, MapMemberKind::kStandaloneTable, 1)->data.query, notes.query);
  std::vector<FieldDescription> fields;
  ASSERT_OK(GetFirstMemberFieldDescriptions(loaded, fields));
  ASSERT_EQ(fields.size(), 3u);
  // The name comes last although CREATE TABLE declares it before shape, so these descriptions do
  // not follow the declared order.
  EXPECT_EQ(fields[2].name, "name");

  MapServer server;
  ASSERT_EQ(server.Load(path), S_OK);
  const LayerInfo* served = server.DefaultMap().FindLayer(0);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->geometry_type, GeometryType::kPoint);
  EXPECT_FALSE(served->extent.IsEmpty());
}

TEST_F(ServiceMapTest, AMaterializedViewIsReadInPlaceOfTheQuery) {
  DataConnection places;
  ASSERT_OK(GetDataConnectionFromSqlWorkspace(*workspace_, "places", connection_string_, places));
  // The query still selects both rows of places; a count of 1 can only come from the view.
  places.query.materialized_view = Qualified("first_place");
  DataSources sources;
  TablePtr table;
  ASSERT_OK(sources.OpenTable(places, table));
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  EXPECT_EQ(count, 1);

  // Several object-id fields are read only through such a view.
  places.query.materialized_view.clear();
  places.query.object_id_fields = {"id", "name"};
  EXPECT_EQ(sources.OpenTable(places, table), E_INVALIDARG);
}

TEST(SyncFields, KeepsTheDescriptionsOfFieldsThatRemainInTheTablesOrder) {
  std::vector<FieldDescription> descriptions{{"gone", "", true}, {"name", "Name", false}, {"id", "", true}};
  SyncFields({{.name = "id", .type = FieldType::kOID}, {.name = "NAME"}, {.name = "added"}}, descriptions);
  // The size stays 3 because one description is dropped ("gone") and one is made ("added").
  ASSERT_EQ(descriptions.size(), 3u);
  EXPECT_EQ(descriptions[0].name, "id");
  // Names match without regard to case: the table's spelling wins, while the alias and the hidden
  // state of the old description are kept.
  EXPECT_EQ(descriptions[1].name, "NAME");
  EXPECT_EQ(descriptions[1].alias, "Name");
  EXPECT_FALSE(descriptions[1].visible);
  EXPECT_EQ(descriptions[2].name, "added");
  EXPECT_TRUE(descriptions[2].visible);
}

}  // namespace
}  // namespace zandrel
