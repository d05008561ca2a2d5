#include "platform/geodatabase/query_filter.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sql_dialect.h"

namespace zandrel {
namespace {

bool StartsAClause(std::string_view word) {
  constexpr std::string_view kWords[] = {"SELECT", "UNION", "INTERSECT", "EXCEPT", "ORDER", "GROUP", "HAVING", "LIMIT"};
  return std::ranges::any_of(kWords, [&](std::string_view keyword) { return EqualsNoCase(word, keyword); });
}

// The connection also knows functions that run SQL, change the schema or read files, so only these may be called.
bool MayPrecedeParenthesis(const SqlToken& token) {
  static const std::vector<std::string> kWords = Split(
      "ALL AND AS BETWEEN BY CASE CAST DISTINCT ELSE ESCAPE EXISTS FROM HAVING IN IS JOIN LIKE NOT ON OR SELECT THEN "
      "USING WHEN WHERE CHAR CHARACTER DECIMAL FLOAT INTEGER NUMERIC VARCHAR COALESCE IFNULL IIF NULLIF TYPEOF "
      "AVG COUNT MAX MIN SUM TOTAL ABS ACOS ASIN ATAN ATAN2 CEIL CEILING COS EXP FLOOR LN LOG LOG10 MOD PI POW POWER "
      "ROUND SIGN SIN SQRT TAN TRUNC CONCAT HEX INSTR LENGTH LOWER LTRIM REPLACE RTRIM SUBSTR SUBSTRING TRIM UPPER "
      "DATE DATETIME JULIANDAY STRFTIME TIME UNIXEPOCH ST_ISEMPTY ST_MAXX ST_MAXY ST_MINX ST_MINY",
      ' ');
  return token.kind == SqlToken::Kind::kSymbol ||
         std::ranges::any_of(kWords, [&](const std::string& word) { return EqualsNoCase(token.text, word); });
}

// SQLite reads "$name(...)" as one parameter, and would not see the quotes and parentheses in it as we do.
bool IsForbiddenSymbol(char symbol) { return std::string_view(";?$@:#").find(symbol) != std::string_view::npos; }

HRESULT Refuse(std::string_view reason) {
  return Fail(GDB_E_INVALID_SQL, "The where clause is not one expression: {}.", reason);
}

}  // namespace

SpatialRelation StringToSpatialRelation(std::string_view name) {
  constexpr const char* kNames[] = {
      "Intersects", "EnvelopeIntersects", "IndexIntersects", "Touches", "Overlaps", "Crosses", "Within", "Contains"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (EqualsNoCase(name, std::string("kelmSpatialRel") + kNames[i])) return static_cast<SpatialRelation>(i + 1);
  }
  return SpatialRelation::kIntersects;
}

HRESULT CheckWhereClause(std::string_view where) {
  using Kind = SqlToken::Kind;
  if (where.find('\0') != std::string_view::npos) return Refuse("it holds a null character");
  int depth = 0;
  SqlToken previous{Kind::kSymbol};
  for (const SqlToken& token : TokenizeSql(where)) {
    const auto& [kind, text] = token;
    if (kind == Kind::kUnclosed) return Refuse("a quote is not closed");
    if (kind == Kind::kComment) return Refuse("it holds a comment");
    if ((kind == Kind::kWord && depth == 0 && StartsAClause(text)) ||
        (kind == Kind::kSymbol && IsForbiddenSymbol(text[0]))) {
      return Refuse(fmt::format("it holds '{}'", text));
    }
    if (text == "(" && !MayPrecedeParenthesis(previous)) {
      return Fail(GDB_E_INVALID_SQL, "The function {} cannot be used in an expression.", previous.text);
    }
    previous = token;
    if (text == "(") ++depth;
    if (text == ")" && --depth < 0) break;
  }
  return depth == 0 ? S_OK : Refuse("its parentheses do not match");
}

HRESULT CombineWhereClauses(std::string_view first, std::string_view second, std::string& combined) {
  RETURN_IF_FAILED(CheckWhereClause(first));
  RETURN_IF_FAILED(CheckWhereClause(second));
  if (Trim(first).empty() || Trim(second).empty()) {
    combined = std::string(Trim(first).empty() ? second : first);
  } else {
    combined = fmt::format("({}) AND ({})", first, second);
  }
  return S_OK;
}

std::string QuoteIdentifier(std::string_view name) { return '"' + ReplaceAll(name, "\"", "\"\"") + '"'; }

std::string QuoteText(std::string_view text) { return '\'' + ReplaceAll(text, "'", "''") + '\''; }

}  // namespace zandrel
