/*
 * Fills a table with values that a spreadsheet cell would change or cannot hold, exports it twice
 * into one workbook, and checks the text that ogrinfo prints for the two sheets. The tool gets the
 * table by its path alone, and ogrinfo has to be installed where the test runs.
 */
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TablesToExcelServer, WritesEachTableAsASheetOfPlainCells) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "db.gpkg", workspace));
  const Fields fields = {
      {.name = "shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPoint, SpatialReference::Wgs84()}},
      {"note", FieldType::kString},
      {"count", FieldType::kBigInteger},
      {"seen", FieldType::kDate}};
  ASSERT_OK(workspace->CreateTable("wells", fields, table));
  Geometry point;
  ASSERT_OK(Geometry::FromWkt("POINT (10 20)", SpatialReference::Wgs84(), point));
  // Each row starts with an empty value ahead of the four declared fields. The first holds a text
  // that looks like a formula, an integer of 16 digits where Excel keeps 15, and a date before
  // 1900; the second holds no point and a text above Excel's limit of 32767 characters a cell.
  std::vector<Row> rows = {
      {{}, point, std::string("=1+1"), int64_t{1234567890123456}, *ParseIsoDate("1899-12-31T00:00:00Z")},
      {{}, Geometry(), std::string(40000, 'a'), int64_t{7}, *ParseIsoDate("2021-03-04T05:06:07Z")}};
  for (Row& row : rows) ASSERT_OK(table->InsertRow(row));
  const std::string path = table->CatalogPath().Text();
  // The path is taken from the table, so it must be read before the table is let go.
  table.reset();

  // Both sheets ask for a name that a sheet cannot have; the second leaves the coordinates out.
  const JsonObject spec{
      {"tables", JsonArray{JsonObject{{"path", path}, {"targetName", "a/b"}},
                           JsonObject{{"path", path}, {"targetName", "a:b"}, {"includeGeometry", false}}}}};
  const FileSystemPath workbook = TestFolder() / "out.xlsx";
  ComPtr<IGPFunction> tool;
  ASSERT_OK(CreateTool("TablesToExcelServer", tool));
  ToolRun run(tool);
  ASSERT_OK(run.SetInOrder({spec.ToString(), "4326", workbook.Text()}));
  ASSERT_OK(run.Execute());
  // One long note written to two sheets counts as 2.
  EXPECT_THAT(run.Messages().All().back().text, HasSubstr("2 texts were too long"));

  // The setting makes the first row of each sheet its field names instead of leaving that to
  // detection.
  const ProcessResult info = RunProgram({"ogrinfo", "-ro", "-al", "-q", workbook.Native()}, {"OGR_XLSX_HEADERS=FORCE"});
  ASSERT_EQ(info.exit_status, 0) << info.err;
  // Both "a/b" and "a:b" become "a_b", so the second sheet gets "_1". Without that sheet, the
  // second part would be empty and its check would fail.
  const std::string first = info.out.substr(0, info.out.find("Layer name: a_b_1"));
  const std::string second = info.out.substr(first.size());
  SCOPED_TRACE(info.out);
  EXPECT_THAT(first,
              AllOf(HasSubstr("Layer name: a_b\n"), HasSubstr("note (String) = =1+1\n"),
                    HasSubstr("count (String) = 1234567890123456\n"), HasSubstr("= 1899-12-31T00:00:00"),
                    HasSubstr("seen (String) = 2021/03/04 05:06:07"), HasSubstr("x (Integer) = 10\n"),
                    HasSubstr("y (Integer) = 20\n"), HasSubstr("note (String) = " + std::string(32767, 'a') + "\n")));
  EXPECT_THAT(second, AllOf(HasSubstr("note (String) = =1+1\n"), Not(HasSubstr("x ("))));
}

}  // namespace
}  // namespace zandrel
