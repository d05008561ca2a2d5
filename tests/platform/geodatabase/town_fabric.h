#pragma once

#include <fmt/format.h>

#include "platform/geodatabase/parcels/parcel_fabric.h"
#include "platform/geodatabase/table.h"
#include "sample_geodatabase.h"

namespace zandrel {

// A fabric of the parcel types "Lots" and "Tax", whose lots' lines draw a 10 by 10 square split at x = 5: two lots once
// it is built.
class TownFabric : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, File(), workspace_));
    JsonObject json;
    ASSERT_OK(JsonObject::Parse(R"({"name": "Town", "parcelTypes": [{"name": "Lots"}, {"name": "Tax"}]})", json));
    ParcelFabricDefinition definition;
    ASSERT_OK(ParcelFabricDefinitionFromJson(json, definition));
    ASSERT_OK(ParcelFabric::Create(workspace_, definition, fabric_));
    ASSERT_OK(fabric_->AddRecord("R1", record_));
    ASSERT_OK(workspace_->OpenTable("Lots", lots_));
    ASSERT_OK(workspace_->OpenTable("Lots_Lines", lines_));
    ASSERT_OK(workspace_->OpenTable("Town_Points", points_));
    const struct {
      const char* wkt;
      double direction, distance;
    } lines[] = {{"LINESTRING (0 0, 5 0)", 90, 5},    {"LINESTRING (5 0, 10 0)", 90, 5},
                 {"LINESTRING (10 0, 10 10)", 0, 10}, {"LINESTRING (10 10, 5 10)", 270, 5},
                 {"LINESTRING (5 10, 0 10)", 270, 5}, {"LINESTRING (0 10, 0 0)", 180, 10},
                 {"LINESTRING (5 0, 5 10)", 0, 10}};
    for (const auto& line : lines) {
      Row row = lines_->NewRow();
      row[lines_->ShapeIndex()] = Shape(line.wkt, {});
      row[lines_->FindField("Direction")] = line.direction;
      row[lines_->FindField("Distance")] = line.distance;
      ASSERT_OK(lines_->InsertRow(row));
    }
    ASSERT_OK(fabric_->Build({}, record_));
  }

  static FileSystemPath File() { return TestFolder() / "town.gpkg"; }

  int64_t Count(Table& table, std::string where = "") {
    int64_t count = 0;
    EXPECT_OK(table.Count({.where = where}, count));
    return count;
  }

  // The active lot whose shape holds the point.
  ParcelFeature LotAt(double x, double y) {
    Cursor cursor;
    Row row;
    EXPECT_OK(lots_->Search(
        {.where = "RetiredByRecord IS NULL", .geometry = Shape(fmt::format("POINT ({} {})", x, y), {})}, cursor));
    EXPECT_EQ(cursor.Next(row), S_OK);
    return {"Lots", ParseGuid(std::get<std::string>(row.at(lots_->GlobalIdIndex()))).value()};
  }

  double ActiveArea() {
    double area = 0;
    for (const FieldValue& shape : ValuesOf(*lots_, "Shape", {.where = "RetiredByRecord IS NULL"})) {
      area += std::get<Geometry>(shape).Area();
    }
    return area;
  }

  WorkspacePtr workspace_;
  ParcelFabricPtr fabric_;
  GUID record_;
  TablePtr lots_, lines_, points_;
};

}  // namespace zandrel
