/*
 * Switches replica tracking on or off for one named dataset and queues the reverse for a
 * roll-back. Enable and Disable both go through SwitchDataset, which opens the table and calls
 * SetTracking; the undo step and EnableOnTable use SetTracking too, so each change is made under
 * an exclusive lock. A disable is preceded by PrepareDisable, whose lock lasts as long as the
 * operation object.
 */
#include "featureservices/admin/capabilities/replica_tracking.h"

#include "platform/geodatabase/catalog/attachments.h"

namespace zandrel {
namespace {

constexpr const char* kCannotLock = "ERROR: Failed to acquire exclusive lock.";

}  // namespace

HRESULT FSAdminReplicaTracking::Enable(const JsonValue& dataset, JsonArray& results) {
  TablePtr table;
  RETURN_IF_FAILED(SwitchDataset(dataset, true, table));
  JsonObject result{{"dataset", dataset}};
  if (RelationshipClass attachments; FindAttachmentRelationship(*table, attachments) == S_OK) {
    result.Set("attachmentDataset", attachments.destination);
  }
  results.Add(result);
  return S_OK;
}

HRESULT FSAdminReplicaTracking::Disable(const JsonValue& dataset, JsonArray&) {
  TablePtr table;
  return SwitchDataset(dataset, false, table);
}

HRESULT FSAdminReplicaTracking::PrepareDisable(const JsonValue& dataset) {
  TablePtr table;
  RETURN_IF_FAILED(OpenTable(dataset, table));
  return context_.Explain(KeepLocked(*table), kCannotLock);
}

HRESULT FSAdminReplicaTracking::OpenTable(const JsonValue& dataset, TablePtr& table) const {
  const std::string name = dataset.IsString() ? dataset.Text() : "";
  return context_.Explain(context_.workspace.OpenTable(name, table), "Dataset {} not found.", name);
}

HRESULT FSAdminReplicaTracking::SwitchDataset(const JsonValue& dataset, bool on, TablePtr& table) {
  RETURN_IF_FAILED(OpenTable(dataset, table));
  const bool was_on = table->Definition().replica_tracking;
  RETURN_IF_FAILED(SetTracking(*table, on));
  // With dataset A off and B on, enabling both queues a step for A alone, so a roll-back leaves B
  // on. The step holds its own `table` pointer, since the caller's is gone by then.
  if (was_on != on) OnRollBack([this, table, was_on] { return SetTracking(*table, was_on); });
  return S_OK;
}

HRESULT FSAdminReplicaTracking::SetTracking(Table& table, bool on) const {
  if (!table.SupportsChangeTracking()) {
    return context_.Refuse(E_FAIL, "Dataset {} does not support replica tracking.", table.Name());
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(context_.Explain(lock.Acquire(table), kCannotLock));
  const HRESULT hr = table.SetReplicaTracking(on);
  // The description is passed as an argument, because braces in it would be read as format fields
  // if it were the format text.
  return FAILED(hr) ? context_.Refuse(hr, "{}", DescribeFailure(hr)) : S_OK;
}

}  // namespace zandrel
