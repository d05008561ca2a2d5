#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/field.h"

// All SQL that depends on the engine, the storage's own statements aside.
namespace zandrel {

enum class SqlDialect { kSqlite, kOgr };

struct SqlToken {
  enum class Kind { kWord, kText, kQuotedName, kSymbol, kComment, kUnclosed };
  Kind kind;
  std::string_view text;  // As written, with its quotes.
};

// Blanks are dropped.
std::vector<SqlToken> TokenizeSql(std::string_view sql);

// Rewrites `TIMESTAMP '...'`, `date '...'` and `julianday('...')` as the engine spells dates.
std::string TranslateSql(std::string_view sql, SqlDialect dialect);

// A value of the field, for a where clause.
std::string SqlLiteral(const Field& field, const FieldValue& value);

// A GeoPackage column's declared type, and the field that such a column is.
std::string SqliteColumnType(const Field& field);
Field FieldOfSqliteColumn(std::string name, std::string_view declared_type);

}  // namespace zandrel
