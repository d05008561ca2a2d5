/*
 * Checks that materialized views are made for the query layers of a saved map document and that
 * the document is then changed to read them. The fixture saves a document with two layers and two
 * tables over a PostgreSQL database; Create runs the helper on it with the service information
 * given as JSON. A guard that the caller passes in holds the views made, so that a failure takes
 * them away again.
 */
#include "datastores/cdw/map_service_helper.h"

#include <gtest/gtest.h>

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/mapping/document/service_map.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

class CdwMapServiceHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Sql(
        "CREATE TABLE roads (rid integer PRIMARY KEY, name text, shape geometry(Point, 4326));"
        "INSERT INTO roads VALUES (1, 'a', 'SRID=4326;POINT(1 1)');");
    warehouse_ = database_.ConnectionString(true);

    // Layers 0 (a query kept between requests) and 1 (a table), and standalone tables 2 and 3 over queries.
    MapDocument document;
    ASSERT_OK(NewServiceMapDocument(document));
    // A table's query leaves out the shape, and its geometry type is null. Both kinds start with
    // dynamic off, so that the test can see it turned on for a layer that gets a view.
    const auto query = [&](std::string_view name, bool is_table) {
      return DataConnection{.dataset = std::string(name),
                            .connection_string = warehouse_,
                            .query = {.sql = is_table ? "SELECT rid, name FROM roads" : "SELECT * FROM roads",
                                      .object_id_fields = {"rid"},
                                      .geometry_field = is_table ? "" : "shape",
                                      .geometry_type = is_table ? GeometryType::kNull : GeometryType::kPoint,
                                      .spatial_reference = SpatialReference::Wgs84(),
                                      .dynamic = false}};
    };
    DataSources sources;
    Layer* added = nullptr;
    ASSERT_OK(CreateMapMember(sources, query("kept", false), LayerType::kFeature, document.maps[0], added));
    ASSERT_OK(CreateMapMember(sources, {.dataset = "roads", .connection_string = warehouse_}, LayerType::kFeature,
                              document.maps[0], added));
    ASSERT_OK(CreateMapMember(sources, query("other", true), LayerType::kTable, document.maps[0], added));
    ASSERT_OK(CreateMapMember(sources, query("asked", true), LayerType::kTable, document.maps[0], added));
    // Layers and tables share one numbering: the layers have 0 and 1, the tables 2 and 3. The
    // tests ask for table 3, which is the second in the list of tables, so taking an id for an
    // index would fail.
    ASSERT_EQ(document.maps[0].tables.back().id, 3);
    ASSERT_OK(document.Save(document_));
  }

  HRESULT Create(std::string_view service_info, std::shared_ptr<CreatedMVs> guard) const {
    CdwMapServiceInfo info;
    EXPECT_OK(info.FromJsonString(service_info));
    const ServerMsgMgr messages;
    CdwMapServiceHelper helper(&messages, document_, &info, "0f3c");
    return helper.CreateMaterializedViews(std::move(guard));
  }

  PostgresDatabase database_;
  std::string warehouse_;
  FileSystemPath document_ = TestFolder() / "service.msd";
};

TEST_F(CdwMapServiceHelperTest, ViewsAreMadeForTheAskedLayersAndTablesByTheirOwnIds) {
  // S_FALSE is a success code too, and tells that no view was asked for.
  ASSERT_EQ(Create(R"({"layers": []})", CreatedMVs::Create()), S_FALSE);
  const auto guard = CreatedMVs::Create();
  ASSERT_OK(Create(R"({"layers": [{"id": 0, "createMaterializedView": true}, {"id": 1, "createMaterializedView": true},
                                 {"id": 3, "createMaterializedView": true}]})",
                   guard));
  guard->Keep();
  EXPECT_EQ(database_.Sql("SELECT string_agg(matviewname, ',' ORDER BY matviewname) FROM pg_matviews"),
            "tvx___svc0f3c_lyr0,tvx___svc0f3c_lyr3\n");
  MapDocument saved;
  ASSERT_OK(MapDocument::Load(document_, saved));
  const Map& map = saved.maps[0];
  EXPECT_EQ(map.layers[0].data.query.materialized_view, database_.Name() + ".public.tvx___svc0f3c_lyr0");
  EXPECT_TRUE(map.layers[0].data.query.dynamic);
  EXPECT_EQ(map.layers[0].data.query.sql, "SELECT * FROM roads");  // Kept, for the view to be made again.
  // Layer 1 was asked for as well, but it reads a table. It is passed over without a failure.
  EXPECT_FALSE(map.layers[1].data.IsQueryLayer());
  EXPECT_TRUE(map.tables[0].data.query.materialized_view.empty());  // Not asked for.
  EXPECT_EQ(map.tables[1].data.query.materialized_view, database_.Name() + ".public.tvx___svc0f3c_lyr3");
}

TEST_F(CdwMapServiceHelperTest, AFailedLayerLeavesTheDocumentAndTheGuardDropsItsViews) {
  std::string before;
  ASSERT_OK(document_.Read(before));
  // The document has no layer 9. The guard is moved into the call and held by nobody else, so it
  // is destroyed, and its views dropped, before the views are counted below.
  EXPECT_EQ(
      Create(R"({"layers": [{"id": 0, "createMaterializedView": true}, {"id": 9, "createMaterializedView": true}]})",
             CreatedMVs::Create()),
      E_FAIL);
  std::string after;
  ASSERT_OK(document_.Read(after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(database_.Sql("SELECT count(*) FROM pg_matviews"), "0\n");
}

}  // namespace
}  // namespace zandrel
