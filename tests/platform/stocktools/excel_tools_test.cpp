/*
 * Describes and copies the sheets of Excel workbooks, both .xlsx and the older .xls, through two
 * tools. The tests write a workbook, have the analysis tool give its sheets and fields as JSON,
 * and have the other copy one sheet into a table of a file geodatabase, which they then read.
 * Between them they settle which row names the columns, how columns without a text heading are
 * named and which types the values get.
 */
#include <gmock/gmock.h>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/table.h"
#include "platform/stocktools/workbook.h"
#include "run_tool.h"
#include "support/process.h"
#include "support/sample_workbook.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

// Joins each field's name and type, as in "Staff LONG", in the order of the sheet, so that one
// comparison covers names, types and order together.
std::vector<std::string> FieldsOf(const JsonValue& sheet) {
  std::vector<std::string> fields;
  for (const JsonValue& field : sheet["fields"].Elements()) {
    fields.push_back(field["name"].Text() + ' ' + field["type"].Text());
  }
  return fields;
}

TEST(ExcelTools, DescribeTheSheetsOfBothKindsOfWorkbook) {
  for (const char* name : {"book.xlsx", "book.xls"}) {
    SCOPED_TRACE(name);
    const FileSystemPath workbook = WriteSampleWorkbook(TestFolder() / name);
    std::vector<GPData> outputs;
    ASSERT_OK(RunTool("ExcelAnalyze", {workbook.Text(), ""}, &outputs));
    ASSERT_EQ(outputs.size(), 1u);
    JsonObject description;
    ASSERT_OK(JsonObject::Parse(ToText(outputs[0]), description));
    const JsonArray sheets = description["sheets"].Elements();
    ASSERT_EQ(sheets.Size(), 2u);
    // Sheets are numbered from 0 in the order of the workbook.
    EXPECT_EQ(sheets[0]["id"].AsInt(), 0);
    EXPECT_EQ(sheets[1]["id"].AsInt(), 1);
    EXPECT_EQ(sheets[1]["name"].Text(), "Sales Q1");
    EXPECT_THAT(FieldsOf(sheets[0]), ElementsAre("Name TEXT", "Staff LONG", "Opened DATE"));
    // A column whose every value is a grid reference is told by its values.
    EXPECT_THAT(FieldsOf(sheets[1]), ElementsAre("Street TEXT", "City TEXT", "Amount DOUBLE", "Grid MGRS"));
    EXPECT_EQ(sheets[1]["fields"].Elements()[0]["length"].AsInt(), 13);
  }
}

TEST(ExcelTools, CopyOneSheetIntoATableOfTheGeodatabase) {
  const FileSystemPath workbook = WriteSampleWorkbook(TestFolder() / "book.xls");
  WorkspacePtr scratch;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", scratch));
  // A table name takes no space, so the sheet "Sales Q1" goes into a table "Sales_Q1"; the sheet
  // itself is named apart, in the third argument.
  const std::string target = (TestFolder() / "scratch.gdb/Sales_Q1").Text();
  ASSERT_OK(RunTool("ExcelToTableServer", {workbook.Text(), target, "Sales Q1"}));
  // Once more, over the table of the first run.
  ASSERT_OK(RunTool("ExcelToTableServer", {workbook.Text(), target, "Sales Q1"}));
  TablePtr table;
  ASSERT_OK(scratch->OpenTable("Sales_Q1", table));
  int64_t count = 0;
  ASSERT_OK(table->Count({}, count));
  // Had the second run added its rows to those of the first, there would be 6.
  EXPECT_EQ(count, 3);
  Row row;
  ASSERT_OK(table->FindRow("Street", std::string("2 Low Road"), row));
  // 20.25 has an exact binary form, so the double can be compared without a tolerance.
  EXPECT_EQ(std::get<double>(row[table->FindField("Amount")]), 20.25);
  EXPECT_EQ(std::get<std::string>(row[table->FindField("Grid")]), kSampleGridReferences[1]);

  ASSERT_OK(RunTool("ExcelToTableServer", {workbook.Text(), (TestFolder() / "scratch.gdb/Stores").Text(), "Stores"}));
  ASSERT_OK(scratch->OpenTable("Stores", table));
  ASSERT_OK(table->FindRow("Name", std::string("South"), row));
  EXPECT_EQ(std::get<int64_t>(row[table->FindField("Staff")]), 7);
  // A date is held as whole milliseconds since the start of 1970, in the same integer alternative
  // as the LONG column above.
  EXPECT_EQ(std::get<int64_t>(row[table->FindField("Opened")]), 1622505600000);

  // No sheet has this name, and the run must fail although its target table exists from the runs
  // before.
  EXPECT_TRUE(FAILED(RunTool("ExcelToTableServer", {workbook.Text(), target, "Winter"})));
}

// A workbook of one sheet whose cells are all text, the first row naming the columns City and Code.
FileSystemPath WriteTextWorkbook(const FileSystemPath& path) {
  // The older kind is written by Python's xlwt, the newer by the Workbook class. In the script the
  // headings are simply the first row; in the other branch they are the names of the fields given
  // to AddSheet. Both end as three rows of text.
  if (EndsWithNoCase(path.Text(), ".xls")) {
    const ProcessResult written = RunProgram({"/usr/bin/python3", "-c", R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Sheet")
for row, cells in enumerate([("City", "Code"), ("Avon", "007"), ("Brook", "012")]):
    for column, text in enumerate(cells):
        sheet.write(row, column, text)
book.save(sys.argv[1])
)",
                                              path.Native()});
    // EXPECT and not ASSERT: the fatal form returns nothing, which a function with a result does
    // not allow.
    EXPECT_EQ(written.exit_status, 0) << written.err;
    return path;
  }
  Workbook book;
  EXPECT_OK(book.Open(path));
  EXPECT_OK(book.AddSheet("Sheet", {{"City", FieldType::kString}, {"Code", FieldType::kString}}));
  EXPECT_OK(book.AddRow({std::string("Avon"), std::string("007")}));
  EXPECT_OK(book.AddRow({std::string("Brook"), std::string("012")}));
  EXPECT_OK(book.Commit());
  return path;
}

// With text in every cell, the types of the first row do not set it apart from the rows below, so
// a heading told only by a change of type would be missed here.
TEST(ExcelTools, TheFirstRowNamesTheColumnsAlsoWhereEveryCellIsText) {
  for (const char* extension : {"xlsx", "xls"}) {
    SCOPED_TRACE(extension);
    // Each kind gets a folder of its own, because both passes create a geodatabase named
    // scratch.gdb.
    const FileSystemPath folder = TestFolder() / extension;
    ASSERT_OK(folder.CreateDirectories());
    const FileSystemPath workbook = WriteTextWorkbook(folder / fmt::format("text.{}", extension));
    std::vector<GPData> outputs;
    ASSERT_OK(RunTool("ExcelAnalyze", {workbook.Text(), ""}, &outputs));
    JsonObject description;
    ASSERT_OK(JsonObject::Parse(ToText(outputs.at(0)), description));
    EXPECT_THAT(FieldsOf(description["sheets"].Elements()[0]), ElementsAre("City TEXT", "Code TEXT"));

    WorkspacePtr scratch;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, folder / "scratch.gdb", scratch));
    // No sheet is named here, and the workbook's only sheet is copied.
    ASSERT_OK(RunTool("ExcelToTableServer", {workbook.Text(), (folder / "scratch.gdb/Sheet").Text()}));
    TablePtr table;
    ASSERT_OK(scratch->OpenTable("Sheet", table));
    int64_t count = 0;
    ASSERT_OK(table->Count({}, count));
    // The three rows of the sheet less the headings. A count of 3 would mean that "City" and
    // "Code" had been taken for data.
    EXPECT_EQ(count, 2);
    Row row;
    // The code must stay text: read as a number, "007" would be 7 and this search would find
    // nothing.
    EXPECT_EQ(table->FindRow("Code", std::string("007"), row), S_OK);
  }
}

// A workbook of the older kind whose first row names its columns by numbers and texts, and leaves the last unnamed.
FileSystemPath WriteYearsWorkbook(const FileSystemPath& path) {
  // None is not written at all, so the fourth cell of the first row is missing from the file,
  // while the rows below have "x" and "y" there. The numbers 2020 and 2021.5 are stored as
  // numbers, not as text.
  const ProcessResult written = RunProgram({"/usr/bin/python3", "-c", R"(
import sys, xlwt
book = xlwt.Workbook()
sheet = book.add_sheet("Sheet")
for row, cells in enumerate([(2020, "Town", 2021.5, None), (7, "Avon", 8, "x"), (9, "Brook", 10, "y")]):
    for column, value in enumerate(cells):
        if value is not None:
            sheet.write(row, column, value)
book.save(sys.argv[1])
)",
                                            path.Native()});
  EXPECT_EQ(written.exit_status, 0) << written.err;
  return path;
}

TEST(ExcelTools, AColumnHeadedByANumberIsNamedByItAndAnUnnamedOneByItsPlace) {
  ASSERT_OK(TestFolder().CreateDirectories());
  const FileSystemPath workbook = WriteYearsWorkbook(TestFolder() / "years.xls");
  std::vector<GPData> outputs;
  ASSERT_OK(RunTool("ExcelAnalyze", {workbook.Text(), ""}, &outputs));
  JsonObject description;
  ASSERT_OK(JsonObject::Parse(ToText(outputs.at(0)), description));
  // The heading 2020 gives "2020", without a decimal part, and 2021.5 keeps its own. The column
  // without a heading takes its place counted from 1, hence Field4. The types come from the rows
  // below: 7, 8, 9 and 10 are whole, so even the column headed 2021.5 is LONG.
  EXPECT_THAT(FieldsOf(description["sheets"].Elements()[0]),
              ElementsAre("2020 LONG", "Town TEXT", "2021.5 LONG", "Field4 TEXT"));

  WorkspacePtr scratch;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", scratch));
  ASSERT_OK(RunTool("ExcelToTableServer", {workbook.Text(), (TestFolder() / "scratch.gdb/Sheet").Text()}));
  TablePtr table;
  ASSERT_OK(scratch->OpenTable("Sheet", table));
  // A geodatabase may not take a name that begins with a digit or holds a dot. The names that the
  // table should have are asked of the checker instead of being written out, so the test holds the
  // tool to the checker's rules.
  const Fields named = FieldChecker(WorkspaceKind::kFileGeodatabase)
                           .Validate({{"2020", FieldType::kInteger}, {"2021.5", FieldType::kInteger}});
  Row row;
  ASSERT_OK(table->FindRow("Town", std::string("Brook"), row));
  // A field that is not found gives a negative index, so both are asserted before they index the
  // row.
  ASSERT_GE(table->FindField(named[0].name), 0) << named[0].name;
  ASSERT_GE(table->FindField(named[1].name), 0) << named[1].name;
  EXPECT_EQ(std::get<int64_t>(row[table->FindField(named[0].name)]), 9);
  EXPECT_EQ(std::get<int64_t>(row[table->FindField(named[1].name)]), 10);
  EXPECT_EQ(std::get<std::string>(row[table->FindField("Field4")]), "y");
}

}  // namespace
}  // namespace zandrel
