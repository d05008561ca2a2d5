/*
 * Checks the import of a streamed JSON feature set into a new table: how the table is named, how
 * attributes are matched to the given fields, and how shapes are projected. One reader is opened
 * again for each text, and one workspace takes all the tables, so the names used earlier stay
 * taken.
 */
#include "platform/geodatabase/feature_set_import.h"

#include "support/testing.h"

namespace zandrel {
namespace {

TEST(ImportFeatureSet, TakesTheNextFreeNameAndProjectsEveryFeature) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", workspace));
  TablePtr taken;
  ASSERT_OK(workspace->CreateTable("Stops", {{"OBJECTID", FieldType::kOID}}, taken));

  // The features come before the feature set says what they are; the layer's geometry type stands in.
  JsonStreamReader reader;
  // The attribute extra has no field to go to and does not stop the import. OBJECTID 7 is not kept
  // either: the rows are numbered from 1.
  ASSERT_OK(reader.OpenText(R"({"features": [
      {"attributes": {"OBJECTID": 7, "Sale Price": 12.5, "Name": "A", "extra": 1}, "geometry": {"x": 10, "y": 60}},
      {"attributes": {"Name": null}, "geometry": {"x": 11, "y": 61}}],
    "geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326}})"));
  const Fields fields{{"OBJECTID", FieldType::kOID}, {"Sale Price", FieldType::kDouble}, {"Name", FieldType::kString}};
  TablePtr table;
  ASSERT_OK(ImportFeatureSet(reader, *workspace, fields,
                             {.table_name = "Stops",
                              .geometry_type = GeometryType::kPoint,
                              .source_spatial_reference = SpatialReference::Wgs84(),
                              .output_spatial_reference = SpatialReference::WebMercator()},
                             table));
  EXPECT_EQ(table->Name(), "Stops1");
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  EXPECT_EQ(count, 2);
  Row row;
  ASSERT_OK(table->GetRow(1, row));
  // The value is matched by the name in the JSON, while the column gets a name without the space.
  EXPECT_EQ(std::get<double>(row[table->FindField("Sale_Price")]), 12.5);
  EXPECT_EQ(std::get<std::string>(row[table->FindField("Name")]), "A");
  // Ten degrees at about 111319.49 metres each.
  EXPECT_NEAR(std::get<Geometry>(row[table->ShapeIndex()]).Extent().xmin, 1113194.9, 1);
  ASSERT_OK(table->GetRow(2, row));
  EXPECT_TRUE(IsNull(row[table->FindField("Name")]));

  // With no geometry type from the caller or the text, a plain table results; the malformed fields
  // member does no harm.
  ASSERT_OK(reader.OpenText(R"({"features": [{"attributes": {"Name": "x"}}], "fields": 3})"));
  ASSERT_OK(ImportFeatureSet(reader, *workspace, fields, {.table_name = "Plain"}, table));
  EXPECT_FALSE(table->IsFeatureClass());
  // Text that is not a number cannot go into a double, and the import as a whole fails.
  ASSERT_OK(reader.OpenText(R"({"features": [{"attributes": {"Sale Price": "many"}}]})"));
  EXPECT_FALSE(SUCCEEDED(ImportFeatureSet(reader, *workspace, fields, {.table_name = "Bad"}, table)));
}

}  // namespace
}  // namespace zandrel
