/*
 * Streams rows into a workbook through libxlsxwriter and moves the finished file to its target at
 * the end. The calls must come in order: `Open`, then `AddSheet` with its rows for each sheet,
 * then `Commit`. Only the current sheet can be written to, because rows always go to the sheet
 * added last. Values that a cell cannot hold exactly are turned into text, and library errors
 * become HRESULTs in one place.
 */
#include "platform/stocktools/workbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dates.h"

namespace zandrel {
namespace {

constexpr std::string_view kSpooledFile = "workbook.xlsx";
constexpr int64_t kLargestExactInteger = 999'999'999'999'999;
constexpr double kDateColumnWidth = 20;
constexpr uint32_t kSheetRows = 1 << 20;
constexpr size_t kSheetColumns = 1 << 14;

// A date cell counts days. The count is off before March 1900, since the format takes that year for a leap year.
constexpr double kMillisecondsPerDay = 86'400'000;
constexpr double kDayOf1970 = 25569;
// Day 61 is 1 March 1900, the first day after the leap day that the format wrongly counts.
constexpr double kFirstSoundDay = 61;

}  // namespace

Workbook::~Workbook() {
  // Without a `Commit` the workbook is still closed here to release it. Its file then ends up in
  // the spool folder, which still exists as members are destroyed after this body, and the target
  // is not touched.
  if (workbook_) workbook_close(workbook_);
}

HRESULT Workbook::Open(const FileSystemPath& path) {
  path_ = path;
  // The spool folder is made in the target's own directory, so that the final move need not cross
  // to another file system.
  RETURN_IF_FAILED(spool_.Create(path.Absolute().Parent()));
  std::string spool = spool_.Path().Native();
  // In constant memory mode the library keeps only the current row, so cells must be written in
  // row order and cannot be changed later.
  lxw_workbook_options options{.constant_memory = LXW_TRUE, .tmpdir = spool.data()};
  workbook_ = workbook_new_opt((spool_.Path() / kSpooledFile).Native().c_str(), &options);
  date_format_ = workbook_ ? workbook_add_format(workbook_) : nullptr;
  if (!date_format_) return Check(LXW_ERROR_MEMORY_MALLOC_FAILED);
  format_set_num_format(date_format_, "yyyy-mm-dd hh:mm:ss");
  return S_OK;
}

HRESULT Workbook::AddSheet(std::string_view name, const Fields& columns) {
  if (columns.size() > kSheetColumns) return Fail(E_FAIL, "'{}' has more fields than a sheet has columns.", name);
  sheet_name_ = FreeSheetName(name);
  sheet_ = workbook_add_worksheet(workbook_, sheet_name_.c_str());
  if (!sheet_) return Check(LXW_ERROR_CREATING_TMPFILE);

  row_ = 0;
  column_types_.clear();
  Row header;
  for (const Field& field : columns) {
    const auto column = static_cast<lxw_col_t>(header.size());
    // Only date columns are widened, to have room for the full date and time.
    if (field.type == FieldType::kDate) worksheet_set_column(sheet_, column, column, kDateColumnWidth, nullptr);
    column_types_.push_back(field.type);
    header.emplace_back(field.name);
  }
  // The header takes row 0 of the sheet. Its names are strings, so they are written as text even
  // above a date column.
  return AddRow(header);
}

HRESULT Workbook::AddRow(const Row& row) {
  // The header counts as one of the 1,048,576 rows, which leaves 1,048,575 for data.
  if (row_ == kSheetRows) {
    return Fail(E_FAIL, "'{}' has more than the {} rows that a sheet can hold.", sheet_name_, kSheetRows - 1);
  }
  for (size_t column = 0; column < row.size(); ++column) {
    RETURN_IF_FAILED(Check(WriteCell(static_cast<uint16_t>(column), row[column])));
  }
  // Advances only after every cell was written.
  ++row_;
  return S_OK;
}

HRESULT Workbook::Commit() {
  // The pointer is cleared before the result is known, so the destructor does not close the
  // workbook a second time when closing fails.
  RETURN_IF_FAILED(Check(workbook_close(std::exchange(workbook_, nullptr))));
  return (spool_.Path() / kSpooledFile).MoveTo(path_, FileSystemPath::IfExists::kReplace);
}

std::string Workbook::FreeSheetName(std::string_view wanted) const {
  constexpr std::string_view kForbidden = R"([]:*?/\')";
  std::string base(wanted.empty() ? "Sheet" : wanted);
  // Bytes are compared unsigned, so those of UTF-8 characters beyond ASCII are not mistaken for
  // control characters.
  std::ranges::replace_if(
      base, [&](unsigned char c) { return c < ' ' || kForbidden.find(c) != kForbidden.npos; }, '_');
  std::string name = FirstCharacters(base, LXW_SHEETNAME_MAX);
  // Each attempt starts again from `base`, so a third "Roads" becomes "Roads_2" and not
  // "Roads_1_2". The base is shortened by the length of the suffix to keep the whole name within
  // the limit.
  for (size_t number = 1; workbook_get_worksheet_by_name(workbook_, name.c_str()); ++number) {
    const std::string suffix = fmt::format("_{}", number);
    name = FirstCharacters(base, LXW_SHEETNAME_MAX - suffix.size()) + suffix;
  }
  return name;
}

int Workbook::WriteCell(uint16_t column, const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return WriteText(column, *text);
  if (const auto* number = std::get_if<double>(&value)) {
    // A cell has no number for infinity or NaN, so they are written as words.
    return std::isfinite(*number) ? worksheet_write_number(sheet_, row_, column, *number, nullptr)
                                  : WriteText(column, fmt::format("{}", *number));
  }
  const auto* integer = std::get_if<int64_t>(&value);
  // A value of any other kind, such as a null, leaves the cell empty.
  if (!integer) return LXW_NO_ERROR;
  if (column_types_[column] == FieldType::kDate) {
    // Noon on 1970-01-01 is 43,200,000 ms, which gives 25569 + 0.5 = 25569.5.
    const double day = kDayOf1970 + static_cast<double>(*integer) / kMillisecondsPerDay;
    return day < kFirstSoundDay ? WriteText(column, FormatIsoDate(*integer))
                                : worksheet_write_number(sheet_, row_, column, day, date_format_);
  }
  return *integer > kLargestExactInteger || *integer < -kLargestExactInteger
             ? WriteText(column, std::to_string(*integer))
             : worksheet_write_number(sheet_, row_, column, static_cast<double>(*integer), nullptr);
}

int Workbook::WriteText(uint16_t column, const std::string& text) {
  const lxw_error error = worksheet_write_string(sheet_, row_, column, text.c_str(), nullptr);
  // The library refuses a text that is too long, so it is cut and written again. Only this error
  // is handled here; others go back to the caller.
  if (error != LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) return error;
  constexpr size_t kLongestCellText = 32767;
  ++cut_texts_;
  return worksheet_write_string(sheet_, row_, column, FirstCharacters(text, kLongestCellText).c_str(), nullptr);
}

HRESULT Workbook::Check(int error) const {
  if (error == LXW_NO_ERROR) return S_OK;
  return Fail(E_FAIL, "Cannot write '{}': {}", path_.Text(), lxw_strerror(static_cast<lxw_error>(error)));
}

}  // namespace zandrel
