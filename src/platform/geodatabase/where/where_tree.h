#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zandrel {

// An expression of a where clause, as read. Every node is one of a fixed set of forms; nothing of the text that was
// read passes on to the SQL but through them.
struct WhereNode {
  enum class Kind {
    kField,   // text: the name as written
    kNumber,  // text: the digits as written
    kText,    // text: the value
    kDate,    // date: milliseconds since 1970 in UTC
    kNull,
    kBoolean,  // text: "TRUE" or "FALSE"
    kNegate,   // -children[0]
    kNot,      // NOT children[0]
    kBinary,   // children[0] text children[1] [text children[2] ...]; text is AND, OR, a comparison or an operator of
               // arithmetic; a comparison has two children, the others two or more
    kLike,     // children: value, pattern and, optionally, the escape; negated for NOT LIKE
    kIn,       // children: value, then the literals of the list; negated for NOT IN
    kBetween,  // children: value, low, high; negated for NOT BETWEEN
    kIsNull,   // children: value; negated for IS NOT NULL
    kCall,     // text: the function's name as it is written out; children: its arguments
    kCast,     // text: the type as it is written out; children: the value
  };
  Kind kind;
  std::string text;
  int64_t date = 0;
  bool negated = false;
  std::vector<WhereNode> children;
};

}  // namespace zandrel
