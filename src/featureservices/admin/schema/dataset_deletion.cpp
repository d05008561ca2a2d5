/*
 * Deletes a dataset after asking whether that is allowed. DeleteFeatureClass and DeleteTable open
 * it and pass it to DeleteOpenTable, which calls CanDelete, takes the exclusive lock, and only
 * then removes archiving, attachments and the table itself. The steps after the lock are not
 * undone here, so the questions come before them.
 */
#include "featureservices/admin/schema/dataset_deletion.h"

#include "featureservices/admin/capabilities/attachments_operation.h"
#include "featureservices/admin/capabilities/sync_operation.h"
#include "platform/geodatabase/catalog/relationships.h"

namespace zandrel {
namespace {

// Its relationship classes go with a table, so they have a say too.
HRESULT CanDelete(Table& table, bool& can_delete) {
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(table.CanDelete(can_delete));
  RETURN_IF_FAILED(GetRelationshipClasses(table, RelationshipRole::kAny, relationships));
  for (const RelationshipClass& relationship : relationships) {
    // An earlier no must not be overwritten by a later yes. If the second of three classes
    // refuses, the third is not asked; if the table itself refuses, none is.
    if (can_delete) RETURN_IF_FAILED(CanDeleteRelationshipClass(table.GetWorkspace(), relationship.name, can_delete));
  }
  return S_OK;
}

HRESULT DeleteOpenTable(const FSAdminContext& context, Table& table) {
  bool can_delete = false;
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context.Check(CanDelete(table, can_delete), "ERROR: canDelete operation has failed."));
  // A refusal and a lock that cannot be had end in the same message; after a refusal the lock is
  // not tried. Once acquired, it is held until the function returns, and so covers the deletion.
  RETURN_IF_FAILED(context.Check(can_delete ? lock.Acquire(table) : E_FAIL, "ERROR: Dataset can not be deleted."));

  RETURN_IF_FAILED(context.Check(FSAdminSyncOperation(context).DisableArchiving(table), "ERROR: DisableSync failed."));
  RETURN_IF_FAILED(
      context.Check(FSAdminAttachmentsOperation::DisableOnTable(context, table), "ERROR: DisableAttachment failed."));
  return table.Delete();
}

}  // namespace

HRESULT DeleteFeatureClass(const FSAdminContext& context, std::string_view name) {
  TablePtr table;
  RETURN_IF_FAILED(context.Check(context.workspace.OpenTable(name, table), "ERROR: Opening table failed."));
  return DeleteOpenTable(context, *table);
}

HRESULT DeleteTable(const FSAdminContext& context, std::string_view name) {
  TablePtr table;
  RETURN_IF_FAILED(context.Check(context.workspace.OpenTable(name, table), "ERROR: Open table operation failed."));
  return DeleteOpenTable(context, *table);
}

}  // namespace zandrel
