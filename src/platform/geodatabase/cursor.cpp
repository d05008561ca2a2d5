/*
 * Pulls rows from a reader and sifts them one at a time, and passes inserted rows through the
 * table's rules to a writer. A cursor without a state is finished or was never opened: reading
 * then gives S_FALSE, inserting fails and finishing does nothing.
 */
#include "platform/geodatabase/cursor.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/cursor_state.h"
#include "platform/geometry/projection.h"

namespace zandrel {

Cursor::Cursor() = default;
Cursor::Cursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

HRESULT Cursor::Next(Row& row) {
  while (state_) {
    if (const HRESULT hr = state_->reader->Next(row); hr != S_OK) {
      // The end and a failure both drop the state, so the call after a failure gives S_FALSE, not
      // the error again.
      state_.reset();
      return hr;
    }
    auto* shape = state_->shape < 0 ? nullptr : std::get_if<Geometry>(&row[state_->shape]);
    if (state_->filter && !(shape && state_->filter->Passes(*shape))) continue;
    // Counted after the filter, so that only rows that pass it use up the skip.
    if (state_->skip > 0) {
      --state_->skip;
      continue;
    }
    // The filter above may need a shape that the caller did not ask for, so it is cleared only
    // here.
    if (shape && !state_->keep_shape) {
      row[state_->shape] = {};
    } else if (shape && !state_->project_to.IsUnknown()) {
      RETURN_IF_FAILED(Project(Geometry(*shape), state_->project_to, *shape));
    }
    return S_OK;
  }
  return S_FALSE;
}

InsertCursor::InsertCursor() = default;
InsertCursor::InsertCursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
InsertCursor::InsertCursor(InsertCursor&&) noexcept = default;
InsertCursor& InsertCursor::operator=(InsertCursor&&) noexcept = default;
InsertCursor::~InsertCursor() = default;

HRESULT InsertCursor::Insert(Row& row) {
  if (!state_) return Fail(E_UNEXPECTED, "The insert cursor is not open.");
  RETURN_IF_FAILED(state_->rules.PrepareInsert(row, state_->options));
  return state_->writer->Write(row);
}

HRESULT InsertCursor::Finish() {
  // Moved out first, so that the cursor is closed whatever the outcome. A writer that fails to
  // finish returns before the commit.
  const std::unique_ptr<State> state = std::move(state_);
  if (!state) return S_OK;
  RETURN_IF_FAILED(state->writer->Finish());
  return state->change.Commit();
}

}  // namespace zandrel
