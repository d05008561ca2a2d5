#pragma once

#include <vector>

#include "platform/stocktools/date_field.h"
#include "platform/stocktools/stock_tool.h"

namespace zandrel {

// The tools that add a date field to a table and fill it, row by row, from another of its fields. Their lists hold the
// table, the field read and the new field's name in the same places; the other places are each tool's own.
class DateFieldTool : public StockTool {
 public:
  static constexpr ParameterPosition kTable{0, "in_table"};
  static constexpr ParameterPosition kInputField{1, "input_time_field"};
  static constexpr ParameterPosition kOutputField{3, "output_time_field"};

 protected:
  using StockTool::StockTool;

  // The table's and the two fields' parameters among the tool's `own`, all in the order of their positions.
  static std::vector<Parameter> WithTableAndFields(std::vector<Parameter> own);

  // Reads the tool's own values against the table, and what the new field holds in each row.
  virtual HRESULT ReadDates(IArray& values, const Table& table, DateOfRow& date_of) const = 0;

 private:
  // Opens the table, reads the tool's values, holds the table's schema alone and adds the filled field.
  HRESULT Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) final;
};

}  // namespace zandrel
