/*
 * Checks the building blocks that tie the layers of a service to a cloud data warehouse: writing a
 * layer's source, extent and fields into its JSON, indexing layers by id, naming warehouse objects
 * and dropping them again. Most of it works on JSON in memory. Where a warehouse is needed, a
 * PostgreSQL database is opened with the property that marks it as one. The last test follows the
 * clean-up guards, which do their work when they go out of scope.
 */
#include "datastores/cdw/layer_sources.h"

#include <gtest/gtest.h>

#include "datastores/cdw/cleanup_guards.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/warehouse.h"
#include "platform/geometry/geometry_json.h"
#include "support/postgres_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A text that doesn't parse marks the test as failed, but the test runs on with the object as it
// is.
JsonObject Parse(std::string_view text) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  return json;
}

// The database itself is the same in both cases; only the connection property asks for names in
// upper case.
WorkspacePtr OpenWarehouse(const PostgresDatabase& database, bool upper_case) {
  PropertySet properties = database.ConnectionProperties();
  properties.Set(ConnectionProperty::kCloudWarehouse, "TRUE");
  if (upper_case) properties.Set(ConnectionProperty::kNameCase, "UPPER");
  WorkspacePtr workspace;
  EXPECT_OK(Workspace::OpenFromProperties(properties, workspace));
  return workspace;
}

TEST(CdwLayerSourcesTest, TablesGetNoShapeMembersAndOwnedDatasetsAreRead) {
  JsonObject table = Parse(R"({"id": 3, "type": "table", "name": "Notes"})");
  const CdwLayerSource source{.objectIdField = "objectid", .tableName = "db.public.notes"};
  ASSERT_OK(SetCdwLayerSource(table, source, SpatialReference::WebMercator()));
  EXPECT_EQ(table["adminLayerInfo"]["tableName"].Text(), "db.public.notes");
  EXPECT_EQ(table["objectIdField"].Text(), "objectid");
  for (const std::string_view member : {"geometryType", "extent"}) EXPECT_FALSE(table.Has(member)) << member;
  EXPECT_FALSE(table["adminLayerInfo"].Members().Has("geometryField"));
  // A type given as a number doesn't make a table layer.
  EXPECT_FALSE(IsTableLayer(Parse(R"({"type": 5})")));

  AddOwnedDataset(table, "v", static_cast<int>(OwnedDatasetType::kDbView));
  // A number that stands for no known kind is still listed, under a type that says so.
  AddOwnedDataset(table, "odd", 7);
  AddOwnedDataset(table, "svc1_lyr3", static_cast<int>(OwnedDatasetType::kSnapshot));
  EXPECT_EQ(table["adminLayerInfo"]["ownedDatasets"].ToString(),
            R"([{"name":"v","type":"dbView"},{"name":"odd","type":"unrecognizedType"},)"
            R"({"name":"svc1_lyr3","type":"snapshot"}])");
  std::string name;
  // The snapshot is found by its type, not by its place: here it is the third entry.
  ASSERT_OK(GetSnapshotTableName(table, name));
  EXPECT_EQ(name, "svc1_lyr3");
  EXPECT_EQ(GetSnapshotTableName(Parse(R"({"adminLayerInfo": {"ownedDatasets": [{"name": "x", "type": ""}]}})"), name),
            E_FAIL);
  EXPECT_EQ(GetSnapshotTableName(Parse("{}"), name), E_FAIL);
}

TEST(CdwLayerSourcesTest, FeatureLayersKeepTheTableExtentAndGetTheServiceExtent) {
  JsonObject layer = Parse(R"({"id": 0, "type": "Feature Layer"})");
  CdwLayerSource source{
      .objectIdField = "id", .tableName = "sites", .geometryField = "shape", .geometryType = "kelmGeometryPoint"};
  // One degree east is 6378137 × π / 180 = 111319.49 metres in Web Mercator, the xmax expected of
  // the layer's extent. The table's extent stays in degrees, at 1.0.
  source.tableExtent = ToJson(Geometry::FromEnvelope({0, 0, 1, 1, SpatialReference::Wgs84()}));
  ASSERT_OK(SetCdwLayerSource(layer, source, SpatialReference::WebMercator()));
  EXPECT_EQ(layer["adminLayerInfo"]["tableExtent"]["xmax"].AsDouble(), 1.0);
  EXPECT_EQ(layer["adminLayerInfo"]["geometryField"]["typeName"].Text(), "GEOGRAPHY");
  EXPECT_NEAR(layer["extent"]["xmax"].AsDouble().value_or(0), 111319.49, 0.01);
  EXPECT_EQ(layer["extent"]["spatialReference"]["wkid"].AsInt(), 102100);

  // A refreshed snapshot's extent replaces the old one; that of a snapshot without rows is empty, not left as it was.
  EXPECT_OK(SetLayerTableExtent(layer, SnapshotLayerSource{.extent = {2, 2, 3, 3, SpatialReference::Wgs84()}}));
  EXPECT_EQ(layer["adminLayerInfo"]["tableExtent"]["xmax"].AsDouble(), 3.0);
  EXPECT_OK(
      SetLayerTableExtent(layer, SnapshotLayerSource{.extent = {.spatial_reference = SpatialReference::Wgs84()}}));
  EXPECT_TRUE(layer["adminLayerInfo"]["tableExtent"]["xmax"].IsNull());
  EXPECT_EQ(layer["adminLayerInfo"]["tableExtent"]["spatialReference"]["wkid"].AsInt(), 4326);
}

TEST(CdwLayerSourcesTest, ViewFieldsMakeTheObjectIdAndLeaveOutTheShape) {
  JsonObject layer = Parse(R"({"id": 0, "fields": [{"name": "old"}]})");
  const Fields fields{{.name = "objectid", .type = FieldType::kBigInteger},
                      {.name = "shape", .type = FieldType::kGeometry},
                      {.name = "code"}};
  // The layer's former field "old" is replaced. Of the three fields of the view, "shape" is left
  // out, and "objectid" turns from a big integer into the object ID. An object ID that the view
  // doesn't have is a failure.
  ASSERT_OK(SetLayerFieldsFromView(layer, fields, "objectid"));
  EXPECT_EQ(layer["fields"].Elements().Size(), 2U);
  EXPECT_EQ(layer["fields"].Elements()[0]["type"].Text(), "kelmFieldTypeOID");
  EXPECT_EQ(layer["fields"].Elements()[1]["name"].Text(), "code");
  EXPECT_EQ(SetLayerFieldsFromView(layer, fields, "missing"), E_FAIL);
}

TEST(CdwLayerSourcesTest, LayerMapsComeFromEitherFormOfTheDefinition) {
  LayerMap map;
  // The key and the id of the second layer differ on purpose: the map goes by the id, so this
  // layer is found under 5 and not under 1.
  JsonObject keyed = Parse(R"({"layerIds": ["1", "0"], "layers": {"0": {"id": 0}, "1": {"id": 5, "name": "five"}}})");
  ASSERT_OK(BuildLayerMap(map, keyed));
  EXPECT_EQ(map.size(), 2U);
  EXPECT_EQ(map.at(5)["name"].Text(), "five");
  // Listed as an array for the service to read, in the order of "layerIds", with the objects of the map.
  ListLayersAsArray(keyed);
  // The change is made after the listing and still shows in it, as map and array share their
  // layers. "layerIds" is gone from the definition by then.
  map.at(0).Set("name", "zero");
  EXPECT_EQ(keyed.ToString(), R"({"layers":[{"id":5,"name":"five"},{"id":0,"name":"zero"}]})");
  map.clear();
  // One layer without an id fails the whole definition, and so does a definition without "layers".
  EXPECT_EQ(BuildLayerMap(map, Parse(R"({"layers": [{"id": 0}, {"name": "no id"}]})")), E_FAIL);
  EXPECT_EQ(BuildLayerMap(map, Parse(R"({"tables": [{"id": 0}]})")), E_FAIL);
}

TEST(CdwLayerSourcesTest, WarehouseObjectsAreNamedByServiceAndLayerInTheWarehousesCase) {
  const PostgresDatabase database;
  // The warehouse's case applies to the whole name, including the service id: 0f3c becomes 0F3C.
  EXPECT_EQ(MaterializedViewName(*OpenWarehouse(database, true), "0f3c", 4), "TVX___SVC0F3C_LYR4");
  EXPECT_EQ(ViewName(*OpenWarehouse(database, true), "0f3c", 4), "TVX___SVC0F3C_LYR4_VW");
  EXPECT_EQ(ViewName(*OpenWarehouse(database, false), "0f3c", 4), "tvx___svc0f3c_lyr4_vw");
  EXPECT_EQ(SnapshotTableName("0a1b", 3), "svc0a1b_lyr3");

  WorkspacePtr package;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "no_views.gpkg", package));
  std::string made;
  // A GeoPackage can't hold a materialized view. The name stays empty on failure, so the caller
  // has nothing to drop.
  EXPECT_EQ(CreateMaterializedView(ServerMsgMgr(), 4, *package, "tvx___svc0f3c_lyr4", "SELECT 1", made), E_FAIL);
  EXPECT_TRUE(made.empty());
}

TEST(CdwLayerSourcesTest, CreatedViewsAreDroppedUnlessKeptAndOneFailureStopsNoOther) {
  const PostgresDatabase database;
  database.Sql(
      "CREATE TABLE t (k int PRIMARY KEY); CREATE VIEW a AS SELECT * FROM t; CREATE VIEW b AS SELECT * FROM t;"
      "CREATE VIEW kept AS SELECT * FROM t;");
  const WorkspacePtr warehouse = OpenWarehouse(database, false);
  {
    const auto kept = CreatedMVs::Create();
    kept->Add(warehouse, "\"public\".\"kept\"");
    kept->Keep();
    const auto guard = CreatedMVs::Create();
    // The views a and b are added on either side of two entries that drop nothing. Whichever way
    // the guard goes through its list, one of the views comes after them.
    guard->Add(warehouse, "\"public\".\"a\"");
    guard->Add(warehouse, "");
    guard->Add(warehouse, "\"public\".\"t\"");  // A table, which is never dropped.
    guard->Add(warehouse, "\"public\".\"b\"");
    // The error is set while the guards are alive, so their clean-up at the closing brace runs
    // after it and would show if it replaced the description.
    IgnoreFailure(Fail(E_FAIL, "The service was refused."));
  }
  EXPECT_EQ(GetErrorDescription(), "The service was refused.");  // Not the refused drop's.
  EXPECT_EQ(database.Sql("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname IN ('a', 'b',"
                         " 'kept', 't')"),
            "kept,t\n");
}

}  // namespace
}  // namespace zandrel
