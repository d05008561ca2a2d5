#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/geodatabase/table.h"

namespace zandrel {

// What goes into the new date field of one row: the time, none to leave it null, or a failure that ends the whole
// filling.
using DateOfRow = std::function<HRESULT(int64_t object_id, const Row& row, std::optional<int64_t>& time)>;

// Adds a date field `name` after the table's fields and fills it, row by row, with what `date_of` gives, in one edit
// that leaves editor tracking as it was. When the filling fails, the field is deleted again, so that the table is as
// it was before.
HRESULT AddFilledDateField(Table& table, const std::string& name, const DateOfRow& date_of);

}  // namespace zandrel
