/*
 * Hands out the SQL database of a geodatabase; on failure the pointer may still be set, so callers
 * must go by the result.
 */
#include "platform/geodatabase/rules/internal/rule_support.h"

#include "platform/geodatabase/internal/store.h"

namespace zandrel::attribute_rules {

HRESULT RequireDatabase(Workspace& workspace, Database*& database) {
  database = workspace.Storage().Sql();
  if (!database || !workspace.IsGeodatabase()) {
    return Fail(E_NOTIMPL, "Attribute rules are kept only in a geodatabase: '{}' is none.", workspace.Path().Text());
  }
  return S_OK;
}

}  // namespace zandrel::attribute_rules
