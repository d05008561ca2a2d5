#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// For a where clause or an expression that comes from a service's client, who may see only some of the database.
// GDB_E_INVALID_SQL unless it is a where clause (`CheckWhereClause`) that names none of `hidden_fields`.
HRESULT CheckRequestSql(std::string_view sql, const std::vector<std::string>& hidden_fields = {});

}  // namespace zandrel
