/*
 * Follows a GPX file through the tools that turn it into points, select one track, draw it as a
 * line and copy points out. Each step works on what the one before left in the geodatabase, the
 * selection being passed on as a layer's name. Row counts and the line's coordinates tell whether
 * the selection and the quoted track name held all the way.
 */
#include <algorithm>

#include "platform/geodatabase/table.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Two waypoints, one without a name, and two tracks of three points and two. The apostrophe in the
// first track's name is there to be quoted in SQL.
constexpr std::string_view kGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="59.9" lon="10.7"><name>Camp</name></wpt>
  <wpt lat="59.8" lon="10.6"></wpt>
  <trk><name>O'Brien</name><trkseg>
    <trkpt lat="59.0" lon="10.0"/><trkpt lat="59.1" lon="10.1"/><trkpt lat="59.2" lon="10.3"/>
  </trkseg></trk>
  <trk><name>Ridge</name><trkseg><trkpt lat="60.0" lon="11.0"/><trkpt lat="60.1" lon="11.2"/></trkseg></trk>
</gpx>
)";

// Starts from -1, which no count equals, so a table that does not open also fails the comparison
// at the caller.
int64_t CountRows(const FileSystemPath& path, std::string where = {}) {
  TablePtr table;
  int64_t count = -1;
  EXPECT_OK(Table::Open(path, table));
  if (table) EXPECT_OK(table->Count({.where = std::move(where)}, count));
  return count;
}

TEST(GpxTools, MakeALineAndThePointsOfEachTrackWithAQuotedName) {
  const FileSystemPath gpx = WriteTestFile("walk.gpx", kGpx);
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", workspace));
  const FileSystemPath points = workspace->Path() / "Temp_FeaturesFromGpx";
  ASSERT_OK(RunTool("GPXtoFeatures", {gpx.Text(), points.Text()}));
  EXPECT_EQ(CountRows(points, "\"Type\" = 'WPT'"), 2);
  EXPECT_EQ(CountRows(points, "\"Type\" = 'TRKPT' AND \"Name\" = 'Ridge'"), 2);
  // A missing name is stored as empty text, not as null, which the comparison with '' would not
  // find.
  EXPECT_EQ(CountRows(points, "\"Name\" = ''"), 1);  // The waypoint without a name.

  // Within an SQL text a quote is written twice, so O''Brien matches the name O'Brien.
  const std::string obrien = "\"Type\" = 'TRKPT' AND \"Name\" = 'O''Brien'";
  std::vector<GPData> selected;
  ASSERT_OK(RunTool("SelectLayerByAttribute", {points.Text(), "NEW_SELECTION", obrien}, &selected));
  const std::string layer = ToText(selected.at(0));
  ASSERT_OK(RunTool("PointsToLine", {layer, (workspace->Path() / "OBrien_Track").Text()}));
  TablePtr lines;
  ASSERT_OK(workspace->OpenTable("OBrien_Track", lines));
  Row row;
  ASSERT_OK(lines->GetRow(1, row));
  const Geometry& line = std::get<Geometry>(row[lines->ShapeIndex()]);
  EXPECT_EQ(line.Type(), GeometryType::kPolyline);
  // The three points in the order of the file, which is that of their object IDs.
  const std::string wkt = line.ToWkt();
  // Three points in one part are parted by two commas. In WKT x comes first, so longitude 10.0
  // stands before latitude 59.0.
  EXPECT_EQ(std::count(wkt.begin(), wkt.end(), ','), 2) << wkt;
  EXPECT_TRUE(wkt.starts_with("MULTILINESTRING ((10.0 59.0,10.1")) << wkt;
  EXPECT_NEAR(line.Extent().xmax, 10.3, 1e-9);
  EXPECT_EQ(CountRows(workspace->Path() / "OBrien_Track"), 1);

  // The condition alone would pass five points, these three and both waypoints; a count of 3 shows
  // that the layer's selection applies as well.
  ASSERT_OK(RunTool("FeatureClassToFeatureClass",
                    {layer, workspace->Path().Text(), "OBrien_Trackpoints", "\"Name\" <> 'Ridge'"}));
  EXPECT_EQ(CountRows(workspace->Path() / "OBrien_Trackpoints"), 3);
  ASSERT_OK(RunTool("FeatureClassToFeatureClass",
                    {points.Text(), workspace->Path().Text(), "Waypoints", "\"Type\" = 'WPT'"}));
  EXPECT_EQ(CountRows(workspace->Path() / "Waypoints"), 2);

  // The text ends inside a tag and cannot be read as XML. The output gets a name of its own, so
  // the failure is not that of an existing table.
  EXPECT_FALSE(SUCCEEDED(RunTool("GPXtoFeatures", {WriteTestFile("bad.gpx", "<gpx").Text(), points.Text() + "2"})));
}

}  // namespace
}  // namespace zandrel
