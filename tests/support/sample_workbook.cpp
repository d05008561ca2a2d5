/*
 * Writes the same two sheets in either of two ways, chosen by the extension of the path. A path
 * ending in ".xls" goes to a Python child process that runs the embedded xlwt script; any other
 * goes through `Workbook` in this process. Both take the grid references from
 * `kSampleGridReferences`, so a change to the other rows has to be made in the script and in the
 * C++ alike.
 */
#include "support/sample_workbook.h"

#include <gtest/gtest.h>

#include "platform/framework/text/text.h"
#include "platform/stocktools/workbook.h"
#include "support/process.h"

namespace zandrel {
namespace {

// Debian's own interpreter, which has python3-xlwt, whatever else is first on PATH.
std::string Python() { return FileSystemPath("/usr/bin/python3").IsFile() ? "/usr/bin/python3" : "python3"; }

// Under `python -c`, sys.argv[0] is "-c", so the path arrives as argv[1] and the two grid
// references as argv[2] and argv[3]. Data rows are enumerated from 1 because row 0 holds the
// column names.
constexpr const char* kXlsScript = R"(
import datetime, sys, xlwt
book = xlwt.Workbook()
dates = xlwt.easyxf(num_format_str="yyyy-mm-dd")
stores = book.add_sheet("Stores")
for column, name in enumerate(["Name", "Staff", "Opened"]):
    stores.write(0, column, name)
for row, (name, staff, opened) in enumerate([("North", 12, datetime.date(2020, 1, 15)),
                                             ("South", 7, datetime.date(2021, 6, 1))], 1):
    stores.write(row, 0, name)
    stores.write(row, 1, staff)
    stores.write(row, 2, opened, dates)
sales = book.add_sheet("Sales Q1")
for column, name in enumerate(["Street", "City", "Amount", "Grid"]):
    sales.write(0, column, name)
for row, values in enumerate([("1 High Street", "Avon", 10.5, sys.argv[2]), ("2 Low Road", "Avon", 20.25, sys.argv[3]),
                              ("3 Mill Lane", "Brook", 30.0, None)], 1):
    for column, value in enumerate(values):
        if value is not None:
            sales.write(row, column, value)
book.save(sys.argv[1])
)";

// Returns void because the ASSERT macros need that. A failed one leaves only this function, so
// `WriteSampleWorkbook` still returns its path, with the test marked as failed.
void WriteXlsx(const FileSystemPath& path) {
  Workbook book;
  ASSERT_EQ(book.Open(path), S_OK);
  ASSERT_EQ(book.AddSheet("Stores",
                          {{"Name", FieldType::kString}, {"Staff", FieldType::kInteger}, {"Opened", FieldType::kDate}}),
            S_OK);
  // 2020-01-15 and 2021-06-01, midnight UTC.
  ASSERT_EQ(book.AddRow({std::string("North"), int64_t{12}, int64_t{1579046400000}}), S_OK);
  ASSERT_EQ(book.AddRow({std::string("South"), int64_t{7}, int64_t{1622505600000}}), S_OK);
  ASSERT_EQ(book.AddSheet("Sales Q1", {{"Street", FieldType::kString},
                                       {"City", FieldType::kString},
                                       {"Amount", FieldType::kDouble},
                                       {"Grid", FieldType::kString}}),
            S_OK);
  ASSERT_EQ(
      book.AddRow({std::string("1 High Street"), std::string("Avon"), 10.5, std::string(kSampleGridReferences[0])}),
      S_OK);
  ASSERT_EQ(book.AddRow({std::string("2 Low Road"), std::string("Avon"), 20.25, std::string(kSampleGridReferences[1])}),
            S_OK);
  // The empty `FieldValue` is the counterpart of None in the script, which writes no cell there.
  ASSERT_EQ(book.AddRow({std::string("3 Mill Lane"), std::string("Brook"), 30.0, FieldValue()}), S_OK);
  ASSERT_EQ(book.Commit(), S_OK);
}

}  // namespace

FileSystemPath WriteSampleWorkbook(const FileSystemPath& path) {
  EXPECT_EQ(path.Parent().CreateDirectories(), S_OK);
  // ".xlsx" does not end in ".xls", so it takes the other branch; ".XLS" takes this one, as case
  // is ignored.
  if (EndsWithNoCase(path.Text(), ".xls")) {
    const ProcessResult written =
        RunProgram({Python(), "-c", kXlsScript, path.Native(), kSampleGridReferences[0], kSampleGridReferences[1]});
    EXPECT_EQ(written.exit_status, 0) << written.err;
  } else {
    WriteXlsx(path);
  }
  return path;
}

}  // namespace zandrel
