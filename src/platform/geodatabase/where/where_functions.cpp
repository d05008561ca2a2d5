/*
 * Two fixed tables decide which functions a where clause may call and which types it may cast to,
 * and two lookups search them without regard to case. The parser consults them while it reads a
 * call or a cast, and puts the spelling that they return into the tree instead of the user's. A
 * name outside the tables gives nullopt, which the parser turns into a refusal.
 */
#include "platform/geodatabase/where/where_functions.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Each of these has the same name and meaning in both engines. SUBSTRING is the standard's name of SUBSTR.
constexpr std::pair<std::string_view, WhereFunction> kFunctions[] = {
    {"ABS", {"ABS", 1, 1}},         {"COALESCE", {"COALESCE", 2, 8}}, {"LENGTH", {"LENGTH", 1, 1}},
    {"LOWER", {"LOWER", 1, 1}},     {"LTRIM", {"LTRIM", 1, 2}},       {"NULLIF", {"NULLIF", 2, 2}},
    {"REPLACE", {"REPLACE", 3, 3}}, {"ROUND", {"ROUND", 1, 1}},       {"RTRIM", {"RTRIM", 1, 2}},
    {"SUBSTR", {"SUBSTR", 2, 3}},   {"SUBSTRING", {"SUBSTR", 2, 3}},  {"TRIM", {"TRIM", 1, 2}},
    {"UPPER", {"UPPER", 1, 1}},
};

enum class CastKind { kWhole, kNumber, kText };

constexpr std::pair<std::string_view, CastKind> kCastTypes[] = {
    {"INTEGER", CastKind::kWhole},  {"INT", CastKind::kWhole},      {"SMALLINT", CastKind::kWhole},
    {"BIGINT", CastKind::kWhole},   {"NUMERIC", CastKind::kNumber}, {"DECIMAL", CastKind::kNumber},
    {"FLOAT", CastKind::kNumber},   {"REAL", CastKind::kNumber},    {"DOUBLE", CastKind::kNumber},
    {"VARCHAR", CastKind::kText},   {"CHAR", CastKind::kText},      {"TEXT", CastKind::kText},
    {"CHARACTER", CastKind::kText},
};

}  // namespace

std::optional<WhereFunction> FindWhereFunction(std::string_view name) {
  const auto* found =
      std::ranges::find_if(kFunctions, [&](const auto& entry) { return EqualsNoCase(entry.first, name); });
  if (found == std::end(kFunctions)) return std::nullopt;
  // The name comes from the entry and not from the argument, so "substring" is written out as
  // SUBSTR.
  return found->second;
}

std::optional<std::string> CastType(std::string_view name, std::optional<int> length) {
  const auto* found =
      std::ranges::find_if(kCastTypes, [&](const auto& entry) { return EqualsNoCase(entry.first, name); });
  if (found == std::end(kCastTypes)) return std::nullopt;
  switch (found->second) {
    case CastKind::kWhole:
      // A length is refused rather than dropped: INTEGER(5) gives nullopt.
      return length ? std::nullopt : std::optional<std::string>("INTEGER");
    case CastKind::kNumber:
      // PostgreSQL's REAL has only single precision, so every number of a fraction becomes NUMERIC.
      return length ? std::nullopt : std::optional<std::string>("NUMERIC");
    case CastKind::kText:
      // The parenthesis carries meaning beyond the SQL: `CheckWrittenDepth` looks for it to count
      // the deeper form of a cast with a length, so VARCHAR(20) must have one and plain VARCHAR
      // none.
      return length ? fmt::format("VARCHAR({})", *length) : "VARCHAR";
  }
  return std::nullopt;
}

}  // namespace zandrel
