#pragma once

#include <memory>

#include "platform/geodatabase/row.h"

namespace zandrel {

// Streams the rows of a search. It keeps its table open, and any number may be open on a table at once.
class Cursor {
 public:
  struct State;
  Cursor();
  explicit Cursor(std::unique_ptr<State> state);
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // S_OK with a row, S_FALSE after the last. The object ID is always fetched. Hand in the same row each time, so that
  // its memory is used again.
  HRESULT Next(Row& row);

  // Calls `visit(Row&)` for each remaining row, and stops at the first failure.
  template <class Visit>
  HRESULT ForEach(Visit&& visit) {
    Row row;
    HRESULT hr = S_OK;
    while ((hr = Next(row)) == S_OK) RETURN_IF_FAILED(visit(row));
    return FAILED(hr) ? hr : S_OK;
  }

 private:
  std::unique_ptr<State> state_;
};

// What an insert takes from the row in place of making it itself. A null is still filled in.
struct InsertOptions {
  bool keep_object_ids = false;
  bool keep_global_ids = false;
  bool keep_editor_tracking = false;
  bool check_domains = true;  // A copy leaves this out, since its rows may be older than their domains.
};

// Adds rows to a table. In a database they are one transaction: without `Finish`, none of them stays.
class InsertCursor {
 public:
  struct State;
  InsertCursor();
  explicit InsertCursor(std::unique_ptr<State> state);
  InsertCursor(InsertCursor&&) noexcept;
  InsertCursor& operator=(InsertCursor&&) noexcept;
  ~InsertCursor();

  // Converts the values in place, projects the shape, and fills in object ID, GlobalID and editor tracking.
  // GDB_E_INVALID_VALUE refuses only this row; the cursor stays usable.
  HRESULT Insert(Row& row);
  HRESULT Finish();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zandrel
