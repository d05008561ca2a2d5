/*
 * Refuses a client's clause that does not parse or that names a hidden field, compared without
 * regard to case; an empty clause names no field and passes.
 */
#include "platform/geodatabase/request_sql.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"

namespace zandrel {

HRESULT CheckRequestSql(std::string_view sql, const std::vector<std::string>& hidden_fields) {
  std::vector<std::string> names;
  RETURN_IF_FAILED(FieldsOfWhereClause(sql, names));
  for (const std::string& name : names) {
    if (std::ranges::any_of(hidden_fields, [&](std::string_view hidden) { return EqualsNoCase(name, hidden); })) {
      // The message denies that the field exists, so the client is not told that it is hidden.
      return Fail(GDB_E_INVALID_SQL, "There is no field '{}'.", name);
    }
  }
  return S_OK;
}

}  // namespace zandrel
