/*
 * Adds a date field to a table and fills it from a callback, deleting the field again if the
 * filling fails. The field must be added first, because FillLastField writes to the last value of
 * each row.
 */
#include "platform/stocktools/date_field.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {
namespace {

// The new field is the last.
HRESULT FillLastField(Table& table, const DateOfRow& date_of) {
  EditSession session;
  if (table.GetWorkspace().IsDatabase()) RETURN_IF_FAILED(session.Start(table.GetWorkspace()));
  // The ids are collected before the first update, so no selection is being read while rows
  // change.
  std::vector<int64_t> object_ids;
  RETURN_IF_FAILED(table.SelectObjectIds({}, object_ids));
  Row row;
  for (const int64_t object_id : object_ids) {
    RETURN_IF_FAILED(table.GetRow(object_id, row));
    std::optional<int64_t> time;
    RETURN_IF_FAILED(date_of(object_id, row, time));
    if (!time) continue;
    row.back() = *time;
    RETURN_IF_FAILED(table.UpdateRow(row, Stamping::kLeave));
  }
  return session.Save();
}

}  // namespace

HRESULT AddFilledDateField(Table& table, const std::string& name, const DateOfRow& date_of) {
  RETURN_IF_FAILED(table.AddField({name, FieldType::kDate}));
  const HRESULT hr = FillLastField(table, date_of);
  if (FAILED(hr)) {
    // Keeps the filling's error details from being overwritten by the deletion.
    const PreservedErrorInfo preserved;
    IgnoreFailure(table.DeleteField(name));
  }
  return hr;
}

}  // namespace zandrel
