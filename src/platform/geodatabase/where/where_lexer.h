#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// One word, quoted name, text, number or operator of a where clause.
struct WhereToken {
  enum class Kind { kWord, kQuotedName, kText, kNumber, kSymbol, kEnd };
  Kind kind = Kind::kEnd;
  std::string text;  // A quoted name or a text without its quotes, doubled quotes made single; a symbol as written.
};

// The tokens of `where`, ending with one of kind kEnd. GDB_E_INVALID_SQL for an unclosed quote, a comment, a null
// character, a character that no expression uses (such as ";", "?" or "$"), or more than a million tokens.
HRESULT LexWhereClause(std::string_view where, std::vector<WhereToken>& tokens);

}  // namespace zandrel
