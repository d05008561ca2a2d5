#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/field.h"
#include "platform/geometry/geometry.h"

namespace zandrel {

// How the filter's shape stands to a row's: kContains selects the rows that lie inside the filter's shape.
enum class SpatialRelation {
  kIntersects = 1,
  kEnvelopeIntersects = 2,
  kIndexIntersects = 3,
  kTouches = 4,
  kOverlaps = 5,
  kCrosses = 6,
  kWithin = 7,
  kContains = 8,
};

// "kelmSpatialRelContains" and so on, in any case. Any other text gives kIntersects.
SpatialRelation StringToSpatialRelation(std::string_view name);

struct SortKey {
  std::string field;
  bool ascending = true;
};

// Which rows to read, and how. The default is everything.
struct QueryFilter {
  std::string where;                    // An expression over the table's fields; see `WriteWhereClause`.
  std::vector<std::string> sub_fields;  // The fields to fetch; the others come as null. Empty or "*" is all.
  // Projected to the table's reference for the test. A table without shapes ignores it.
  Geometry geometry;
  SpatialRelation relation = SpatialRelation::kIntersects;
  SpatialReference output_spatial_reference;  // Unknown leaves shapes in the table's.
  std::optional<std::vector<int64_t>> object_ids;
  std::vector<SortKey> order_by;  // Only in a database (`Workspace::IsDatabase`).
  int64_t offset = 0;             // How many of the rows that meet the filter to pass over first, in its order.
};

// A where clause is an expression over the fields of the one table that it filters, and nothing else: the grammar of
// where/where_parser.h, with its fixed list of functions. No part of it can name another table or run a statement.

// The engine that runs a written clause. The two databases spell some forms apart, so that a clause selects the same
// rows in each: a LIKE without ESCAPE, a division by zero, the halves of ROUND, a negative start of SUBSTR and others.
// GDAL's own SQL, which reads shapefiles and file geodatabases, lacks some forms, which are refused for it.
enum class WhereEngine { kSqlite, kPostgres, kOgr };

// GDB_E_INVALID_SQL, with the reason, unless the text is empty or such an expression, and one that the SQL written for
// it does not nest deeper than an engine reads. Its fields are not looked up.
HRESULT CheckWhereClause(std::string_view where);

// The SQL that the store runs for `where` over a table `table` of `fields`, written anew from what was read, with
// every field checked and quoted; empty for an empty clause. GDB_E_INVALID_SQL as `CheckWhereClause`, and
// GDB_E_FIELD_NOT_FOUND for a field that the table lacks.
HRESULT WriteWhereClause(std::string_view where, const Fields& fields, std::string_view table, std::string& sql,
                         WhereEngine engine = WhereEngine::kSqlite);

// The names of the fields that `where` reads, as written. GDB_E_INVALID_SQL as `CheckWhereClause`.
HRESULT FieldsOfWhereClause(std::string_view where, std::vector<std::string>& names);

// The clause that both must satisfy: "(first) AND (second)", or the one that is not empty. Each is checked on its own,
// so that neither can break out of its parentheses.
HRESULT CombineWhereClauses(std::string_view first, std::string_view second, std::string& combined);

std::string QuoteIdentifier(std::string_view name);
std::string QuoteText(std::string_view text);

}  // namespace zandrel
