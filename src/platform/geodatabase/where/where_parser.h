#pragma once

#include <optional>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/geodatabase/where/where_tree.h"

namespace zandrel {

// Reads a where clause, or an expression of a row's value, by this grammar (words in any case):
//
//   expression := and { OR and }          and := not { AND not }           not := NOT not | predicate
//   predicate  := sum [ comparison sum | [NOT] LIKE sum [ESCAPE 'c'] | [NOT] IN ( literal {, literal} )
//                     | [NOT] BETWEEN sum AND sum | IS [NOT] NULL ]
//   sum        := product { (+ | - | ||) product }                     product := unary { (* | / | %) unary }
//   unary      := - unary | + unary | primary
//   primary    := number | 'text' | NULL | TRUE | FALSE | DATE 'day' | TIMESTAMP 'moment' | field | "field"
//               | function ( expression {, expression} ) | CAST ( expression AS type [( digits )] ) | ( expression )
//
// where a comparison is =, ==, <>, !=, <, <=, > or >=, a literal is a number (with its sign), a text, a date or NULL, a
// field is a name of letters, digits and "_", and the functions and types are those of where_functions.h. Anything
// else, such as a SELECT, a name with a dot or a ";", is GDB_E_INVALID_SQL, with the reason, as is nesting deeper
// than a hundred levels of parentheses, calls and operators that change from one to the next, and a clause whose SQL
// would nest deeper than an engine reads (`CheckWrittenDepth`). A run of one operator is one node of many operands.
// An empty or blank text gives no tree.
HRESULT ParseWhereClause(std::string_view where, std::optional<WhereNode>& tree);

}  // namespace zandrel
