/*
 * Reads the current generation of a geodatabase, records whose edits a session holds, and sorts
 * the logged changes of a table into inserts, updates and deletes. The origin that `SetEditOrigin`
 * stores in GDB_State and the ID given to `GetChanges` are both put in upper case, so replica IDs
 * match in any case.
 */
#include "platform/geodatabase/catalog/change_tracking.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {
namespace {

HRESULT RequireGenerations(const Workspace& workspace) {
  if (workspace.IsDatabase() && workspace.IsGeodatabase()) return S_OK;
  return Fail(E_NOTIMPL, "'{}' does not track changes.", workspace.Path().Text());
}

}  // namespace

HRESULT GetCurrentGeneration(Workspace& workspace, int64_t& generation) {
  RETURN_IF_FAILED(RequireGenerations(workspace));
  FieldValue value;
  RETURN_IF_FAILED(workspace.Storage().Sql()->QueryValue("SELECT generation FROM GDB_State", {}, value));
  generation = IntegerOf(value);
  return S_OK;
}

HRESULT SetEditOrigin(Workspace& workspace, std::string_view replica_id) {
  RETURN_IF_FAILED(RequireGenerations(workspace));
  Database& database = *workspace.Storage().Sql();
  if (!database.InTransaction()) return Fail(E_UNEXPECTED, "No edit session is running.");
  return database.Execute("UPDATE GDB_State SET origin = nullif(upper(?), '')", {std::string(replica_id)});
}

HRESULT GetChanges(const Table& table, int64_t since, std::string_view replica_id, TableChanges& changes) {
  if (!table.Definition().replica_tracking) {
    return Fail(E_FAIL, "The table '{}' does not have replica tracking.", table.Name());
  }
  std::vector<Row> rows;
  // `IS NOT` also holds for a NULL origin, where `<>` would drop the row. A row that the replica
  // inserted itself and someone else changed later is not new to it, so it counts as an update.
  RETURN_IF_FAILED(table.GetWorkspace().Storage().Sql()->Query(
      "SELECT object_id, global_id, inserted > ?2 AND inserted_by IS NOT upper(?3), deleted FROM GDB_Changes"
      " WHERE dataset = ?1 AND changed > ?2 AND changed_by IS NOT upper(?3) ORDER BY object_id",
      {table.StoredName(), since, std::string(replica_id)}, rows));
  changes = {};
  for (const Row& row : rows) {
    const bool is_new = IntegerOf(row[2]) != 0;
    const bool deleted = IntegerOf(row[3]) != 0;
    // With `since` at 100, a row inserted at 110 and deleted at 120 was never seen by the caller.
    // One inserted at 90 and deleted at 120 is reported as a delete.
    if (is_new && deleted) continue;
    (deleted  ? changes.deletes
     : is_new ? changes.inserts
              : changes.updates)
        .push_back({IntegerOf(row[0]), TextOf(row[1])});
  }
  return S_OK;
}

}  // namespace zandrel
