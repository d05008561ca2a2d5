#include "platform/geodatabase/request_sql.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {
namespace {

using Kind = SqlToken::Kind;

// The keywords, types and functions that a parenthesis may follow.
constexpr std::string_view kCallable[] = {
    "AND",    "BETWEEN", "CASE",     "CAST",     "ELSE",     "ESCAPE",    "IN",      "IS",      "LIKE",
    "NOT",    "OR",      "THEN",     "WHEN",     "CHAR",     "DECIMAL",   "NUMERIC", "VARCHAR", "ABS",
    "CEIL",   "CEILING", "COALESCE", "DATE",     "DATETIME", "FLOOR",     "IFNULL",  "INSTR",   "JULIANDAY",
    "LENGTH", "LOWER",   "LTRIM",    "MAX",      "MIN",      "MOD",       "NULLIF",  "POWER",   "REPLACE",
    "ROUND",  "RTRIM",   "SQRT",     "STRFTIME", "SUBSTR",   "SUBSTRING", "TIME",    "TRIM",    "UPPER"};

bool IsOneOf(std::string_view name, const auto& names) {
  return std::ranges::any_of(names, [&](std::string_view other) { return EqualsNoCase(name, other); });
}

// Which rows such a clause selects tells about others, also when they are hidden by a filter or lie in another table.
bool HasSubquery(const std::vector<SqlToken>& tokens) {
  bool follows_in = false;
  for (const SqlToken& token : tokens) {
    // SQLite reads "x IN name" as "x IN (SELECT * FROM name)".
    if (EqualsNoCase(token.text, "SELECT") || (follows_in && token.text != "(")) return true;
    follows_in = EqualsNoCase(token.text, "IN");
  }
  return false;
}

// Empty for a token that names nothing. After a dot, SQLite takes text for a name too.
std::string NameIn(const SqlToken& token, bool follows_dot) {
  if (token.kind == Kind::kWord) return std::string(token.text);
  if (token.kind != Kind::kQuotedName && !(token.kind == Kind::kText && follows_dot)) return {};
  const std::string quote(1, token.text.back());
  return ReplaceAll(token.text.substr(1, token.text.size() - 2), quote + quote, quote);
}

}  // namespace

HRESULT CheckRequestSql(std::string_view sql, const std::vector<std::string>& hidden_fields) {
  RETURN_IF_FAILED(CheckWhereClause(sql));
  const std::vector<SqlToken> tokens = TokenizeSql(sql);
  if (HasSubquery(tokens)) return Fail(GDB_E_INVALID_SQL, "A request cannot hold a subquery.");

  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string name = NameIn(tokens[i], i > 0 && tokens[i - 1].text == ".");
    if (name.empty()) continue;
    if (i + 1 < tokens.size() && tokens[i + 1].text == "(") {
      if (!IsOneOf(name, kCallable)) return Fail(GDB_E_INVALID_SQL, "A request cannot call the function '{}'.", name);
    } else if (IsOneOf(name, hidden_fields)) {
      return Fail(GDB_E_INVALID_SQL, "There is no field '{}'.", name);
    }
  }
  return S_OK;
}

}  // namespace zandrel
