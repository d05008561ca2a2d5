/*
 * Holds the shared run of the tools that fill a date field: it opens the table, lets the derived
 * tool turn its values into a callback, locks the schema and adds the field.
 */
#include "platform/stocktools/date_field_tool.h"

#include <algorithm>

#include "platform/geoprocessing/parameter_values.h"
#include "platform/stocktools/table_view.h"

namespace zandrel {

std::vector<StockTool::Parameter> DateFieldTool::WithTableAndFields(std::vector<Parameter> own) {
  own.insert(own.end(), {
                            {kTable, {.display_name = "Input Table"}},
                            {kInputField, {.display_name = "Input Time Field"}},
                            {kOutputField, {.display_name = "Output Time Field"}},
                        });
  // An own parameter at place 2 gives the order 2, 0, 1, 3 before sorting and 0, 1, 2, 3 after.
  std::ranges::sort(own, {}, [](const Parameter& parameter) { return parameter.at.index; });
  return own;
}

HRESULT DateFieldTool::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages&) {
  TablePtr table;
  DateOfRow date_of;
  // Declared out here so the lock lasts until the field is filled.
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(OpenTableParameter(GetTextValue(values, kTable), table));
  RETURN_IF_FAILED(ReadDates(values, *table, date_of));
  RETURN_IF_FAILED(lock.Acquire(*table));
  return AddFilledDateField(*table, GetTextValue(values, kOutputField), date_of);
}

}  // namespace zandrel
