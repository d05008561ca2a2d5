#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/files/temp_folder.h"
#include "platform/geodatabase/field.h"

struct lxw_format;
struct lxw_workbook;
struct lxw_worksheet;

namespace zandrel {

// Writes an ".xlsx" workbook sheet by sheet and row by row, in constant memory. The file appears only on `Commit`.
//
// Dates are cells in UTC. A date before March 1900 and an integer of more than 15 digits, which a cell cannot hold as
// such, are written as text. Text is never taken for a formula.
class Workbook {
 public:
  Workbook() = default;
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook();

  HRESULT Open(const FileSystemPath& path);

  // Begins a sheet with a row of the columns' names. Its own name is made valid and unique.
  HRESULT AddSheet(std::string_view name, const Fields& columns);
  // At most one value for each column. Fails when the sheet is full.
  HRESULT AddRow(const Row& row);
  HRESULT Commit();

  // How many texts were longer than a cell, and were cut.
  int64_t CutTexts() const { return cut_texts_; }

 private:
  std::string FreeSheetName(std::string_view wanted) const;
  int WriteCell(uint16_t column, const FieldValue& value);
  int WriteText(uint16_t column, const std::string& text);
  HRESULT Check(int error) const;

  FileSystemPath path_;
  TempFolder spool_;
  lxw_workbook* workbook_ = nullptr;
  lxw_format* date_format_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  std::string sheet_name_;
  std::vector<FieldType> column_types_;
  uint32_t row_ = 0;
  int64_t cut_texts_ = 0;
};

}  // namespace zandrel
