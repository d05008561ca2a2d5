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

// What a least-squares adjustment works on: the fabric's points, and the lines that measure them.
struct ParcelNetwork;

}  // namespace zandrel
