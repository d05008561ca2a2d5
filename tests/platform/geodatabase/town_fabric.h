/*
 * Sets up a small parcel fabric on disk and gives tests a fixture to query it. A free function
 * creates the workspace and the fabric, inserts boundary lines and builds lots from them under one
 * record. The fixture runs it before each test, then opens the lot, line and point tables, which
 * its helpers read to find, count and measure parcels.
 */
#pragma once

#include <fmt/format.h>

#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"
#include "sample_geodatabase.h"

namespace zandrel {

// A fabric "Town" of the parcel types "Lots" and "Tax", with the record "R1", whose lots' lines draw a 10 by 10 square
// split at x = 5: two lots once it is built.
inline void WriteTownFabric(const FileSystemPath& file, WorkspacePtr& workspace, ParcelFabricPtr& fabric,
                            GUID& record) {
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, file, workspace));
  JsonObject json;
  ASSERT_OK(JsonObject::Parse(R"({"name": "Town", "parcelTypes": [{"name": "Lots"}, {"name": "Tax"}]})", json));
  ParcelFabricDefinition definition;
  ASSERT_OK(ParcelFabricDefinitionFromJson(json, definition));
  ASSERT_OK(ParcelFabric::Create(workspace, definition, fabric));
  ASSERT_OK(fabric->AddRecord("R1", record));
  TablePtr lines;
  ASSERT_OK(workspace->OpenTable("Lots_Lines", lines));
  // Directions are degrees clockwise from north: (0 0, 5 0) runs east, so 90, and (0 10, 0 0) runs
  // south, so 180. The bottom and top sides are drawn in two pieces so that the dividing line
  // meets them at endpoints.
  const struct {
    const char* wkt;
    double direction, distance;
  } drawn[] = {{"LINESTRING (0 0, 5 0)", 90, 5},    {"LINESTRING (5 0, 10 0)", 90, 5},
               {"LINESTRING (10 0, 10 10)", 0, 10}, {"LINESTRING (10 10, 5 10)", 270, 5},
               {"LINESTRING (5 10, 0 10)", 270, 5}, {"LINESTRING (0 10, 0 0)", 180, 10},
               {"LINESTRING (5 0, 5 10)", 0, 10}};
  for (const auto& line : drawn) {
    Row row = lines->NewRow();
    row[lines->ShapeIndex()] = Shape(line.wkt, {});
    row[lines->FindField("Direction")] = line.direction;
    row[lines->FindField("Distance")] = line.distance;
    ASSERT_OK(lines->InsertRow(row));
  }
  // Comes after the loop because the lots are formed from the inserted lines.
  ASSERT_OK(fabric->Build({}, record));
}

// The active lot whose shape holds the point.
inline ParcelFeature ActiveLotAt(Table& lots, double x, double y) {
  Cursor cursor;
  Row row;
  // Only the first match is read, so pass a point inside one lot, such as (2, 5); x = 5 is the
  // border of both.
  EXPECT_OK(lots.Search({.where = "RetiredByRecord IS NULL", .geometry = Shape(fmt::format("POINT ({} {})", x, y), {})},
                        cursor));
  EXPECT_EQ(cursor.Next(row), S_OK);
  return {"Lots", ParseGuid(std::get<std::string>(row.at(lots.GlobalIdIndex()))).value()};
}

class TownFabric : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTownFabric(File(), workspace_, fabric_, record_);
    ASSERT_OK(workspace_->OpenTable("Lots", lots_));
    ASSERT_OK(workspace_->OpenTable("Lots_Lines", lines_));
    ASSERT_OK(workspace_->OpenTable("Town_Points", points_));
  }

  static FileSystemPath File() { return TestFolder() / "town.gpkg"; }

  int64_t Count(Table& table, std::string where = "") {
    int64_t count = 0;
    EXPECT_OK(table.Count({.where = where}, count));
    return count;
  }

  ParcelFeature LotAt(double x, double y) { return ActiveLotAt(*lots_, x, y); }

  // Leaves out retired lots, so replaced ground isn't counted twice; a fresh build gives 50 + 50 =
  // 100.
  double ActiveArea() {
    double area = 0;
    for (const FieldValue& shape : ValuesOf(*lots_, "Shape", {.where = "RetiredByRecord IS NULL"})) {
      area += std::get<Geometry>(shape).Area();
    }
    return area;
  }

  // Members are destroyed in reverse order, so the table handles go before the fabric and the
  // workspace.
  WorkspacePtr workspace_;
  ParcelFabricPtr fabric_;
  GUID record_;
  TablePtr lots_, lines_, points_;
};

}  // namespace zandrel
