#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/field.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/where/where_tree.h"

namespace zandrel {

// The SQL of `tree` over the table `table` of `fields`: every field by its own name in quotes, every text quoted
// anew, every node in parentheses, and dates as TIMESTAMP '...', which the store then spells as its engine does.
// Each form is written so that it selects the same rows in either engine where the two would differ by default.
// GDB_E_FIELD_NOT_FOUND for a name that is none of `fields` (compared without case).
HRESULT WriteWhereSql(const WhereNode& tree, const Fields& fields, std::string_view table, WhereEngine engine,
                      std::string& sql);

// The names of fields in `tree`, as written, in the order in which they stand.
void CollectWhereFields(const WhereNode& tree, std::vector<std::string>& names);

}  // namespace zandrel
