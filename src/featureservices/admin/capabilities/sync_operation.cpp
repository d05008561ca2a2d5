/*
 * Makes a dataset ready for sync by adding GlobalIDs, then archiving, then replica tracking.
 * Enable queues its undo before handing over to EnableOnTable, which is const and so can queue
 * nothing itself; code that calls EnableOnTable directly has to take back a partial change on its
 * own. Disabling runs in two passes, PrepareDisable and then Disable, and each opens the table
 * anew through OpenToDisable.
 */
#include "featureservices/admin/capabilities/sync_operation.h"

#include "featureservices/admin/capabilities/replica_tracking.h"
#include "featureservices/hosteddata/definitions.h"
#include "platform/geodatabase/catalog/attachments.h"

namespace zandrel {
namespace {

constexpr const char* kCannotDisable = "DisableSync: Geodatabase error.";

}  // namespace

HRESULT FSAdminSyncOperation::Enable(const JsonValue& dataset, JsonArray& results) {
  if (!dataset.IsString()) return context_.Refuse(E_FAIL, "EnableSync internal error.");
  TablePtr table;
  RETURN_IF_FAILED(
      context_.Explain(context_.workspace.OpenTable(dataset.Text(), table), "EnableSync: dataset name not found."));

  // Queued first, because EnableOnTable may fail after some of its steps: if replica tracking is
  // refused, archiving and perhaps a new GlobalID field are already there to be removed.
  RemoveAdditionsOnRollBack(table);
  JsonObject result;
  RETURN_IF_FAILED(EnableOnTable(*table, dataset.Text(), result));
  results.Add(result);
  return S_OK;
}

HRESULT FSAdminSyncOperation::PrepareDisable(const JsonValue& dataset) {
  TablePtr table;
  RETURN_IF_FAILED(OpenToDisable(dataset, table));
  // A dataset without archiving has no history to lose, so it takes no lock. For the others the
  // lock is won before any dataset is disabled.
  return table->Definition().archiving ? context_.Explain(KeepLocked(*table), kCannotDisable) : S_OK;
}

HRESULT FSAdminSyncOperation::Disable(const JsonValue& dataset, JsonArray&) {
  TablePtr table;
  RETURN_IF_FAILED(OpenToDisable(dataset, table));
  const bool was_archiving = table->Definition().archiving;
  RETURN_IF_FAILED(DisableArchiving(*table));
  // `was_archiving` was read before the switch, so archiving that was off stays off after a
  // roll-back.
  if (was_archiving) OnRollBack([this, table] { return EnableArchiving(*table); });
  return S_OK;
}

HRESULT FSAdminSyncOperation::EnableOnTable(Table& table, std::string_view name, JsonObject& result) const {
  result = {{"dataset", name}, {"datasetView", ""}, {"datasetGlobalIdFieldName", ""}};
  // Only S_OK counts as having attachments. Then the attachment table gets the GlobalIDs and
  // datasetGlobalIdFieldName stays empty; otherwise the table itself gets them and its field is
  // named.
  if (RelationshipClass attachments; FindAttachmentRelationship(table, attachments) == S_OK) {
    RETURN_IF_FAILED(AddGlobalIdsToAttachments(table));
    result.Set("attachmentDataset", attachments.destination);
    result.Set("attachmentDatasetView", "");
  } else {
    RETURN_IF_FAILED(context_.Check(EnsureGlobalIDField(table), "ERROR: GlobalIDs can not be added."));
    result.Set("datasetGlobalIdFieldName", table.GetFields()[table.GlobalIdIndex()].name);
  }
  RETURN_IF_FAILED(EnableArchiving(table));
  return FSAdminReplicaTracking(context_).EnableOnTable(table);
}

HRESULT FSAdminSyncOperation::DisableArchiving(Table& table) const {
  return context_.Explain(table.SetArchiving(false), kCannotDisable);
}

HRESULT FSAdminSyncOperation::OpenToDisable(const JsonValue& dataset, TablePtr& table) const {
  if (!dataset.IsString()) return context_.Refuse(E_FAIL, "DisableSync: GP Tool internal error.");
  const std::string name = dataset.Text();
  return context_.Explain(context_.workspace.OpenTable(name, table), "DisableSync: dataset {} not found.", name);
}

HRESULT FSAdminSyncOperation::EnableArchiving(Table& table) const {
  if (!table.SupportsChangeTracking()) return context_.Refuse(E_FAIL, "ERROR: Archiving can not be enabled.");
  return context_.Explain(table.SetArchiving(true), "ERROR: Enable archiving failed.");
}

HRESULT FSAdminSyncOperation::AddGlobalIdsToAttachments(const Table& table) const {
  TablePtr attachments;
  RETURN_IF_FAILED(
      context_.Explain(OpenAttachmentTable(table, attachments), "ERROR: Getting attachment table failed."));
  // A successful open that leaves the pointer null counts as E_FAIL.
  return context_.Check(attachments ? EnsureGlobalIDField(*attachments) : E_FAIL,
                        "ERROR: GlobalIDs can not be added to the attachments table.");
}

}  // namespace zandrel
