#pragma once

#include <utility>

#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// Visits the rows of a table that the filter selects.
template <class Visit>
HRESULT ForEachRow(Table& table, const QueryFilter& filter, Visit&& visit) {
  Cursor cursor;
  RETURN_IF_FAILED(table.Search(filter, cursor));
  return cursor.ForEach(std::forward<Visit>(visit));
}

}  // namespace zandrel
