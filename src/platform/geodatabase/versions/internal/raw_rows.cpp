/*
 * Carries rows from one SQL statement to another as SQLite's own values, so that their storage
 * types and bytes survive without conversion. Queried values are copied into rows that own them,
 * and those rows can then be bound to a second statement or compared value by value.
 */
#include "platform/geodatabase/versions/internal/raw_rows.h"

#include <sqlite3.h>

#include <cstring>

namespace zandrel {

void FreeValue::operator()(sqlite3_value* value) const { sqlite3_value_free(value); }

HRESULT QueryRaw(Database& database, std::string_view sql, const std::vector<FieldValue>& values,
                 std::vector<RawRow>& rows) {
  Statement statement;
  RETURN_IF_FAILED(database.Prepare(sql, values, statement));
  rows.clear();
  HRESULT hr = S_OK;
  while ((hr = database.Step(statement.get())) == S_OK) {
    RawRow& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
      // SQLite's column value lasts only until the next step, so the row keeps a duplicate.
      row.emplace_back(sqlite3_value_dup(sqlite3_column_value(statement.get(), i)));
    }
  }
  return FAILED(hr) ? hr : S_OK;
}

HRESULT ExecuteRaw(Database& database, std::string_view sql, const std::vector<FieldValue>& values,
                   const std::vector<RawRow>& rows) {
  Statement statement;
  RETURN_IF_FAILED(database.Prepare(sql, values, statement));
  for (const RawRow& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      // Parameters count from 1 and the row follows the fixed values: with two of those, row[0]
      // binds to parameter 3. A reset keeps bindings, so the fixed values serve each row.
      sqlite3_bind_value(statement.get(), static_cast<int>(values.size() + i + 1), row[i].get());
    }
    if (const HRESULT hr = database.Step(statement.get()); FAILED(hr)) return hr;
    // SQLite refuses new bindings on a stepped statement until it is reset.
    sqlite3_reset(statement.get());
  }
  return S_OK;
}

// Integer 1 equals float 1.0, and NULL equals NULL, unlike in SQL. Two integers are compared as
// integers because doubles would merge neighbours above 2^53.
bool SameValue(const RawValue& a, const RawValue& b) {
  const int type = sqlite3_value_type(a.get());
  const int other = sqlite3_value_type(b.get());
  const auto numeric = [](int t) { return t == SQLITE_INTEGER || t == SQLITE_FLOAT; };
  if (numeric(type) && numeric(other)) {
    return type == SQLITE_INTEGER && other == SQLITE_INTEGER
               ? sqlite3_value_int64(a.get()) == sqlite3_value_int64(b.get())
               : sqlite3_value_double(a.get()) == sqlite3_value_double(b.get());
  }
  if (type != other) return false;
  if (type == SQLITE_NULL) return true;
  const int size = sqlite3_value_bytes(a.get());
  return size == sqlite3_value_bytes(b.get()) &&
         std::memcmp(sqlite3_value_blob(a.get()), sqlite3_value_blob(b.get()), static_cast<size_t>(size)) == 0;
}

int64_t RawInteger(const RawValue& value) { return sqlite3_value_int64(value.get()); }

}  // namespace zandrel
