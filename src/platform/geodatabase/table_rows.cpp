/*
 * Turns a caller's filter into rows, and writes changed rows back through the table's store.
 * PlanScan checks the filter and resolves it to a Scan, Search wraps the store's reader in a
 * Cursor that does the rest of the filtering, and the other reads go through Search, apart from a
 * count by where clause alone. UpdateRow, UpdateRows and DeleteRow start an AtomicChange, read the
 * old row, write, and commit last, so an early return leaves the change uncommitted. Insert
 * instead hands its change to the cursor, which must be finished after the last row.
 */
#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/internal/cursor_state.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geometry/projection.h"

// The operations of `Table` that read and change rows.
namespace zandrel {

// Names become positions here, so an unknown field fails before a reader is opened. With the
// fields OBJECTID, NAME and SHAPE, the sub-fields {NAME} give the fetch flags {true, true, false}:
// the object ID is added wherever there is one.
HRESULT Table::PlanScan(const QueryFilter& filter, Scan& scan) const {
  std::string where;
  RETURN_IF_FAILED(WriteWhereClause(filter.where, GetFields(), Name(), where, store_->Engine()));
  const bool fetch_all = filter.sub_fields.empty() || std::ranges::count(filter.sub_fields, "*") > 0;
  scan = {
      .where = std::move(where), .fetch = std::vector(GetFields().size(), fetch_all), .object_ids = filter.object_ids};
  if (const int object_id = ObjectIdIndex(); object_id >= 0) scan.fetch[object_id] = true;
  int index = -1;
  for (const std::string& name : filter.sub_fields) {
    if (name == "*") continue;
    RETURN_IF_FAILED(RequireField(name, index));
    scan.fetch[index] = true;
  }
  for (const SortKey& key : filter.order_by) {
    RETURN_IF_FAILED(RequireField(key.field, index));
    scan.order_by.push_back({GetFields()[index].name, key.ascending});
  }
  // {7, 3, 7} becomes {3, 7}, so that no row is asked for twice. A missing list puts no limit on
  // the rows, while an empty one selects none.
  if (auto& ids = scan.object_ids) {
    std::ranges::sort(*ids);
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  return S_OK;
}

HRESULT Table::Search(const QueryFilter& filter, Cursor& cursor) {
  Scan scan;
  RETURN_IF_FAILED(PlanScan(filter, scan));
  auto state = std::make_unique<Cursor::State>();
  state->table = shared_from_this();
  state->shape = ShapeIndex();

  const SpatialReference& reference = GetGeometryDef().spatial_reference;
  if (!(filter.output_spatial_reference == reference)) state->project_to = filter.output_spatial_reference;
  if (state->shape >= 0 && !filter.geometry.IsNull()) {
    Geometry shape;
    // The filter's shape moves into the table's spatial reference, so that stored shapes can be
    // tested as they are. The scan gets only its area; the relation itself is left to the cursor.
    RETURN_IF_FAILED(Project(filter.geometry, reference, shape));
    scan.area = state->filter.emplace(shape, filter.relation).Area();
    if (scan.area.IsEmpty()) scan.object_ids.emplace();
    // The test needs the shape even if the caller did not ask for it, so the caller's choice is
    // noted before the flag is overwritten.
    state->keep_shape = scan.fetch[state->shape];
    scan.fetch[state->shape] = true;
  }
  // The store can pass over rows only where the cursor drops none of those that it reads.
  if (!state->filter && store_->SkipsRows()) {
    scan.offset = filter.offset;
  } else {
    // With an offset of 2 and rows 1 to 5, of which 2, 4 and 5 pass the shape test, the cursor
    // skips 2 and 4 and returns 5. A store that skipped rows 1 and 2 itself would make 4 the first
    // result.
    state->skip = filter.offset;
  }
  RETURN_IF_FAILED(store_->OpenReader(GetFields(), scan, state->reader));
  cursor = Cursor(std::move(state));
  return S_OK;
}

HRESULT Table::ForEachObjectId(QueryFilter filter, const std::function<void(int64_t)>& visit) {
  const int index = ObjectIdIndex();
  filter.sub_fields = {GetFields()[index].name};
  Cursor cursor;
  RETURN_IF_FAILED(Search(filter, cursor));
  return cursor.ForEach([&](const Row& row) {
    visit(std::get<int64_t>(row[index]));
    return S_OK;
  });
}

HRESULT Table::Count(const QueryFilter& filter, int64_t& count) {
  count = 0;
  // The store counts by the where clause alone. An offset also needs the rows read: 10 matching
  // rows with an offset of 4 count as 6.
  if (!filter.object_ids && filter.geometry.IsNull() && filter.offset == 0) {
    std::string where;
    RETURN_IF_FAILED(WriteWhereClause(filter.where, GetFields(), Name(), where, store_->Engine()));
    return store_->Count(where, count);
  }
  // The rows are read for the count: only their object IDs, and the shapes that the filter tests. A table without
  // object IDs, such as a query's, has its rows read whole, in its own spatial reference.
  QueryFilter counted = filter;
  counted.output_spatial_reference = {};
  if (const int object_id = ObjectIdIndex(); object_id >= 0) counted.sub_fields = {GetFields()[object_id].name};
  Cursor cursor;
  RETURN_IF_FAILED(Search(counted, cursor));
  return cursor.ForEach([&](const Row&) {
    ++count;
    return S_OK;
  });
}

HRESULT Table::SelectObjectIds(const QueryFilter& filter, std::vector<int64_t>& object_ids) {
  object_ids.clear();
  return ForEachObjectId(filter, [&](int64_t object_id) { object_ids.push_back(object_id); });
}

HRESULT Table::GetRow(int64_t object_id, Row& row) {
  Cursor cursor;
  RETURN_IF_FAILED(Search({.object_ids = std::vector{object_id}}, cursor));
  const HRESULT hr = cursor.Next(row);
  // S_FALSE is a success code, which RETURN_IF_FAILED in a caller would let pass with no row read,
  // so the end of the cursor becomes an error here. FindRow does hand S_FALSE on.
  return hr == S_FALSE ? Fail(GDB_E_ROW_NOT_FOUND, "The table '{}' has no row {}.", Name(), object_id) : hr;
}

HRESULT Table::WhereEquals(std::string_view field, FieldValue value, std::string& where) const {
  int index = -1;
  RETURN_IF_FAILED(RequireField(field, index));
  const Field& found = GetFields()[index];
  // The value is converted in place to the field's type before it is written as a literal. A null,
  // or a value that the field cannot hold, is no error but gives a clause that no row meets.
  const bool possible = !IsNull(value) && SUCCEEDED(ConvertValue(found, value));
  where = possible ? QuoteIdentifier(found.name) + " = " + SqlLiteral(found, value) : "1 = 0";
  return S_OK;
}

HRESULT Table::FindRow(std::string_view field, FieldValue value, Row& row) {
  QueryFilter filter;
  Cursor cursor;
  RETURN_IF_FAILED(WhereEquals(field, std::move(value), filter.where));
  RETURN_IF_FAILED(Search(filter, cursor));
  return cursor.Next(row);
}

Row Table::NewRow() const {
  Row row;
  for (const Field& field : GetFields()) row.push_back(field.default_value);
  return row;
}

HRESULT Table::Insert(InsertCursor& cursor, const InsertOptions& options) {
  // Drops whatever the caller's cursor still held before a new change starts; after a failure
  // below, the cursor stays empty.
  cursor = {};
  auto state = std::make_unique<InsertCursor::State>();
  state->table = shared_from_this();
  state->options = options;
  RETURN_IF_FAILED(state->change.Start(*workspace_));
  RETURN_IF_FAILED(state->rules.Load(*this));
  RETURN_IF_FAILED(store_->OpenWriter(GetFields(), state->writer));
  cursor = InsertCursor(std::move(state));
  return S_OK;
}

HRESULT Table::InsertRow(Row& row, const InsertOptions& options) {
  InsertCursor cursor;
  RETURN_IF_FAILED(Insert(cursor, options));
  RETURN_IF_FAILED(cursor.Insert(row));
  return cursor.Finish();
}

HRESULT Table::UpdateRow(Row& row, Stamping stamping) {
  const auto* object_id = row.size() == GetFields().size() ? std::get_if<int64_t>(&row[ObjectIdIndex()]) : nullptr;
  if (!object_id) return Fail(E_INVALIDARG, "The row has no object ID of the table '{}'.", Name());
  AtomicChange change;
  RowRules rules;
  Row old_row;
  RETURN_IF_FAILED(change.Start(*workspace_));
  RETURN_IF_FAILED(rules.Load(*this));
  // The old row is read inside the change, since the rules take from it what an update must keep.
  RETURN_IF_FAILED(GetRow(*object_id, old_row));
  RETURN_IF_FAILED(rules.PrepareUpdate(old_row, row, stamping));
  RETURN_IF_FAILED(store_->UpdateRow(GetFields(), row));
  return change.Commit();
}

HRESULT Table::UpdateRows(const QueryFilter& filter, const std::vector<Assignment>& assignments, Stamping stamping,
                          int64_t& count) {
  count = 0;
  std::vector<int> indexes;
  std::vector<std::string> expressions;
  for (const Assignment& assignment : assignments) {
    RETURN_IF_FAILED(RequireField(assignment.field, indexes.emplace_back()));
    RETURN_IF_FAILED(WriteWhereClause(assignment.expression, GetFields(), Name(), expressions.emplace_back()));
  }
  AtomicChange change;
  RowRules rules;
  std::vector<int64_t> object_ids;
  RETURN_IF_FAILED(change.Start(*workspace_));
  RETURN_IF_FAILED(rules.Load(*this));
  // The object IDs are gathered before the first write, so that setting STATUS to 2 where STATUS =
  // 1 cannot disturb the selection while it is being read.
  RETURN_IF_FAILED(SelectObjectIds(filter, object_ids));

  for (const int64_t object_id : object_ids) {
    Row old_row;
    RETURN_IF_FAILED(GetRow(object_id, old_row));
    Row row = old_row;
    for (size_t i = 0; i < assignments.size(); ++i) {
      const std::string& expression = expressions[i];
      row[indexes[i]] = assignments[i].value;
      // An expression takes the place of the plain value. The row is stored only after the last
      // assignment, so A = B together with B = A swaps the two.
      if (!expression.empty()) RETURN_IF_FAILED(store_->Evaluate(object_id, expression, row[indexes[i]]));
    }
    RETURN_IF_FAILED(rules.PrepareUpdate(old_row, row, stamping));
    RETURN_IF_FAILED(store_->UpdateRow(GetFields(), row));
  }
  RETURN_IF_FAILED(change.Commit());
  count = std::ssize(object_ids);
  return S_OK;
}

HRESULT Table::DeleteRow(int64_t object_id) {
  AtomicChange change;
  Row row;
  RETURN_IF_FAILED(change.Start(*workspace_));
  // Read before the deletion, because releasing the related rows afterwards still needs this row's
  // values. A missing row fails here, with nothing deleted.
  RETURN_IF_FAILED(GetRow(object_id, row));
  RETURN_IF_FAILED(store_->DeleteRow(object_id));
  RETURN_IF_FAILED(ReleaseRelatedRows(*this, row));
  return change.Commit();
}

}  // namespace zandrel
