/*
 * Reads where clauses, writes them anew as SQL and quotes names and text for it. The clause
 * functions keep no state between calls: each has the text parsed first, refuses it when that
 * fails, and works from the tree where it needs one. An empty clause leaves no tree and still
 * succeeds.
 */
#include "platform/geodatabase/query_filter.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/where/where_parser.h"
#include "platform/geodatabase/where/where_writer.h"

namespace zandrel {

SpatialRelation StringToSpatialRelation(std::string_view name) {
  // The order follows the values of SpatialRelation, which start at 1: "Touches", at place 3,
  // gives 4, which is kTouches.
  constexpr const char* kNames[] = {
      "Intersects", "EnvelopeIntersects", "IndexIntersects", "Touches", "Overlaps", "Crosses", "Within", "Contains"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (EqualsNoCase(name, std::string("kelmSpatialRel") + kNames[i])) return static_cast<SpatialRelation>(i + 1);
  }
  return SpatialRelation::kIntersects;
}

HRESULT CheckWhereClause(std::string_view where) {
  std::optional<WhereNode> tree;
  return ParseWhereClause(where, tree);
}

HRESULT WriteWhereClause(std::string_view where, const Fields& fields, std::string_view table, std::string& sql,
                         WhereEngine engine) {
  sql.clear();
  std::optional<WhereNode> tree;
  RETURN_IF_FAILED(ParseWhereClause(where, tree));
  return tree ? WriteWhereSql(*tree, fields, table, engine, sql) : S_OK;
}

HRESULT FieldsOfWhereClause(std::string_view where, std::vector<std::string>& names) {
  names.clear();
  std::optional<WhereNode> tree;
  RETURN_IF_FAILED(ParseWhereClause(where, tree));
  if (tree) CollectWhereFields(*tree, names);
  return S_OK;
}

HRESULT CombineWhereClauses(std::string_view first, std::string_view second, std::string& combined) {
  // The text "a = 1) OR (b = 2" does not parse alone but would balance inside the joined
  // parentheses, so both are parsed before they are joined.
  RETURN_IF_FAILED(CheckWhereClause(first));
  RETURN_IF_FAILED(CheckWhereClause(second));
  if (Trim(first).empty() || Trim(second).empty()) {
    combined = std::string(Trim(first).empty() ? second : first);
  } else {
    combined = fmt::format("({}) AND ({})", first, second);
  }
  return S_OK;
}

// A quote inside the name is doubled, so that it does not end the identifier: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) { return '"' + ReplaceAll(name, "\"", "\"\"") + '"'; }

std::string QuoteText(std::string_view text) { return '\'' + ReplaceAll(text, "'", "''") + '\''; }

}  // namespace zandrel
