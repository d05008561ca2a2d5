/*
 * Checks that a scoped flag puts a table into load-only mode for the length of a block, so that
 * rows go in without the spatial index and the index is back once the block ends. One helper looks
 * for the index by its field list, the other counts rows through a spatial query. Together they
 * show that the index exists again and that queries find the loaded rows.
 */
#include "handlers/scoped_mode_flag.h"

#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "support/testing.h"

namespace zandrel {
namespace {

bool HasSpatialIndex(Table& table) {
  std::vector<Index> indexes;
  EXPECT_OK(table.GetIndexes(indexes));
  for (const Index& index : indexes) {
    if (index.fields == std::vector<std::string>{"Shape"}) return true;
  }
  return false;
}

int64_t CountNear(Table& table, double x, double y) {
  const Envelope around{x - 1, y - 1, x + 1, y + 1, SpatialReference::Wgs84()};
  int64_t count = 0;
  EXPECT_OK(table.Count({.geometry = Geometry::FromEnvelope(around)}, count));
  return count;
}

TEST(ScopedModeFlag, PutsOffTheSpatialIndexOfABulkLoadAndBuildsItOnceItEnds) {
  const FileSystemPath folder = TestFolder() / "data";
  ASSERT_OK(folder.CreateDirectories());
  const Fields fields{
      {"n", FieldType::kInteger},
      {.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}}};
  // A database keeps a spatial index of its own; a file geodatabase does not, and its rows go in as they would.
  for (const WorkspaceKind kind :
       {WorkspaceKind::kMobileGeodatabase, WorkspaceKind::kGeoPackage, WorkspaceKind::kFileGeodatabase}) {
    const FileSystemPath path = folder / (kind == WorkspaceKind::kMobileGeodatabase ? "load.geodatabase"
                                          : kind == WorkspaceKind::kGeoPackage      ? "load.gpkg"
                                                                                    : "load.gdb");
    SCOPED_TRACE(path.Text());
    WorkspacePtr workspace;
    TablePtr points;
    ASSERT_OK(Workspace::Create(kind, path, workspace));
    ASSERT_OK(workspace->CreateTable("points", fields, points));
    const bool indexed = kind != WorkspaceKind::kFileGeodatabase;
    EXPECT_EQ(HasSpatialIndex(*points), indexed);
    {
      // The end of this block gives up the flag. The cursor is declared after it and so goes
      // first, with its rows already finished.
      const ScopedModeFlag load_only(points.get());
      EXPECT_TRUE(load_only.IsHeld());
      EXPECT_TRUE(points->IsInLoadOnlyMode());
      EXPECT_FALSE(HasSpatialIndex(*points));
      InsertCursor cursor;
      ASSERT_OK(points->Insert(cursor));
      for (int i = 0; i < 50; ++i) {
        Row row = points->NewRow();
        row[points->FindField("n")] = i;
        row[points->ShapeIndex()] = Geometry::FromPoint({i * 3.0, 10}, SpatialReference::Wgs84());
        ASSERT_OK(cursor.Insert(row));
      }
      ASSERT_OK(cursor.Finish());
    }
    EXPECT_FALSE(points->IsInLoadOnlyMode());
    EXPECT_EQ(HasSpatialIndex(*points), indexed);
    // The points lie 3 apart at x = 0, 3, 6 and so on. The box from 29 to 31 holds just x = 30 (i
    // = 10), while the one from 30.5 to 32.5 falls between 30 and 33.
    EXPECT_EQ(CountNear(*points, 30, 10), 1);
    EXPECT_EQ(CountNear(*points, 31.5, 10), 0);
  }

  const ScopedModeFlag nothing(nullptr);
  EXPECT_FALSE(nothing.IsHeld());
}

}  // namespace
}  // namespace zandrel
