/*
 * Gives the geodatabase tests a small known database and helpers to make shapes and read columns
 * back. The fixture creates the file, adds the Wells table and fills it through AddWell, so tests
 * start from the same three rows. They then work through workspace_ and wells_, which Reconnect
 * replaces with a fresh connection to the same file.
 */
#pragma once

#include "platform/geodatabase/table.h"
#include "support/testing.h"

namespace zandrel {

// The default reference is the one ShapeField gives its fields, so shapes made without a reference
// fit them.
inline Geometry Shape(std::string_view wkt, SpatialReference reference = SpatialReference::Wgs84()) {
  Geometry shape;
  EXPECT_OK(Geometry::FromWkt(wkt, std::move(reference), shape));
  return shape;
}

inline Field ShapeField(GeometryType type, bool with_z_and_m = false) {
  return {.name = "Shape",
          .type = FieldType::kGeometry,
          .geometry = {type, SpatialReference::Wgs84(), with_z_and_m, with_z_and_m}};
}

// The values of one field, in the order of the rows.
inline std::vector<FieldValue> ValuesOf(Table& table, std::string_view field, const QueryFilter& filter = {}) {
  std::vector<FieldValue> values;
  Cursor cursor;
  EXPECT_OK(table.Search(filter, cursor));
  EXPECT_OK(cursor.ForEach([&](const Row& row) {
    values.push_back(row.at(table.FindField(field)));
    return S_OK;
  }));
  return values;
}

using Values = std::vector<FieldValue>;

// An enterprise geodatabase with the points "Wells": 1 "a" at (1 1), 2 "b" at (2 2) and 3 "c" at (3 3).
class SampleGeodatabase : public ::testing::Test {
 protected:
  // Positions in a row of Wells. The object id comes first although CreateTable isn't given it,
  // and the declared fields follow in order.
  enum WellField { kId, kName, kDepth, kShape };

  void SetUp() override {
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, File(), workspace_));
    ASSERT_OK(workspace_->CreateTable(
        "Wells", {{"name", FieldType::kString, 5}, {"depth", FieldType::kInteger}, ShapeField(GeometryType::kPoint)},
        wells_));
    // The letter gives the place: b is 'b' - 'a' + 1 = 2, so it lies at (2 2) with depth 20.
    for (const char* name : {"a", "b", "c"}) ASSERT_OK(AddWell(name, name[0] - 'a' + 1));
  }

  static FileSystemPath File() { return TestFolder() / "data.gpkg"; }

  HRESULT AddWell(const std::string& name, int place) {
    Row row = wells_->NewRow();
    row[kName] = name;
    row[kDepth] = place * 10;
    row[kShape] = Geometry::FromPoint({1.0 * place, 1.0 * place});
    return wells_->InsertRow(row);
  }

  HRESULT Rename(int64_t object_id, const std::string& name) {
    int64_t count = 0;
    return wells_->UpdateRows({.object_ids = std::vector{object_id}}, {{"name", name}}, Stamping::kStamp, count);
  }

  // Lets go of the table and then the workspace before opening again, so that what a test reads
  // next comes from the file. If opening fails, wells_ stays null.
  HRESULT Reconnect() {
    wells_.reset();
    workspace_.reset();
    RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kEnterprise, File(), workspace_));
    return workspace_->OpenTable("Wells", wells_);
  }

  WorkspacePtr workspace_;
  TablePtr wells_;
};

}  // namespace zandrel
