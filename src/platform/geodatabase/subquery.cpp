#include "platform/geodatabase/subquery.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/internal/sql_dialect.h"

namespace zandrel {

bool HasSubquery(std::string_view where) {
  bool follows_in = false;
  for (const SqlToken& token : TokenizeSql(where)) {
    // SQLite reads "x IN name" as "x IN (SELECT * FROM name)".
    if (EqualsNoCase(token.text, "SELECT") || (follows_in && token.text != "(")) return true;
    follows_in = EqualsNoCase(token.text, "IN");
  }
  return false;
}

}  // namespace zandrel
