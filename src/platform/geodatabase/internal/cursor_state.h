#pragma once

#include <optional>

#include "platform/geodatabase/internal/row_rules.h"
#include "platform/geodatabase/internal/spatial_filter.h"
#include "platform/geodatabase/internal/store.h"

// In both, the table comes first because what follows borrows from it.
namespace zandrel {

struct Cursor::State {
  TablePtr table;
  std::unique_ptr<RowReader> reader;
  int shape = -1;
  std::optional<SpatialFilter> filter;
  bool keep_shape = true;  // False when it is fetched only for the test.
  SpatialReference project_to;
  int64_t skip = 0;  // Rows that meet the filter still to be passed over.
};

struct InsertCursor::State {
  TablePtr table;
  AtomicChange change;
  std::unique_ptr<RowWriter> writer;
  RowRules rules;
  InsertOptions options;
};

}  // namespace zandrel
