#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/geodatabase/internal/sqlite/database.h"

struct sqlite3_value;

// Values of the database as they are stored, blobs as blobs, so that rows can be held while a savepoint is rolled
// back and written again afterwards.
namespace zandrel {

struct FreeValue {
  void operator()(sqlite3_value* value) const;
};
using RawValue = std::unique_ptr<sqlite3_value, FreeValue>;
using RawRow = std::vector<RawValue>;

HRESULT QueryRaw(Database& database, std::string_view sql, const std::vector<FieldValue>& values,
                 std::vector<RawRow>& rows);
// Runs `sql` once for each row, with the row's values bound after `values`.
HRESULT ExecuteRaw(Database& database, std::string_view sql, const std::vector<FieldValue>& values,
                   const std::vector<RawRow>& rows);
// Of the same type and content; integers and reals compare by value.
bool SameValue(const RawValue& a, const RawValue& b);
int64_t RawInteger(const RawValue& value);

}  // namespace zandrel
