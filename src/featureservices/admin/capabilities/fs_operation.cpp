/*
 * Runs one admin request over a list of datasets and takes its changes back when one of them
 * fails. Run drives an FSOperation, which queues undo steps while it works, and RollBack plays
 * that queue through the runner's friend access. An operation that only adds to a table can queue
 * RemoveAdditions, which compares the table with its earlier definition.
 */
#include "featureservices/admin/capabilities/fs_operation.h"

namespace zandrel {
namespace {

HRESULT RemoveAdditions(Table& table, const TableDefinition& former) {
  const TableDefinition now = table.Definition();
  // Tracking goes off before the loop below deletes the fields it was using.
  if (now.editor_tracking.IsEnabled() && !former.editor_tracking.IsEnabled()) {
    RETURN_IF_FAILED(table.SetEditorTracking({}));
  }
  if (now.replica_tracking && !former.replica_tracking) RETURN_IF_FAILED(table.SetReplicaTracking(false));
  if (now.archiving && !former.archiving) RETURN_IF_FAILED(table.SetArchiving(false));
  for (const Field& field : now.fields) {
    if (FindField(former.fields, field.name) < 0) RETURN_IF_FAILED(table.DeleteField(field.name));
  }
  return S_OK;
}

}  // namespace

void FSOperation::RemoveAdditionsOnRollBack(const TablePtr& table) {
  // `former` is taken here, before the change; read inside the undo step, it would already hold
  // the additions.
  OnRollBack([table, former = table->Definition()] { return RemoveAdditions(*table, former); });
}

HRESULT FSAdminOperationRunner::Run(const JsonArray& datasets, std::string& response) {
  if (direction_ == Switch::kDisable) {
    for (const JsonValue& dataset : datasets) {
      if (const HRESULT hr = operation_.PrepareDisable(dataset); FAILED(hr)) return RollBack(hr);
    }
  }
  JsonArray results;
  for (const JsonValue& dataset : datasets) {
    const HRESULT hr =
        direction_ == Switch::kEnable ? operation_.Enable(dataset, results) : operation_.Disable(dataset, results);
    if (FAILED(hr)) return RollBack(hr);
  }
  response = results.ToString();
  return S_OK;
}

HRESULT FSAdminOperationRunner::RollBack(HRESULT failure) {
  const FSAdminContext& context = operation_.context_;
  // If the third of three datasets fails, the steps queued by the first two run, and also any that
  // the third queued before failing. An undo that fails ends the loop, and its result is returned
  // in place of `failure`.
  for (const auto& undo : operation_.undo_steps_) {
    RETURN_IF_FAILED(context.Explain(undo(), "Admin operation: internal error"));
  }
  return direction_ == Switch::kEnable ? context.Refuse(failure, "Admin Enable operation has failed")
                                       : context.Refuse(failure, "Admin Disable operation has failed");
}

}  // namespace zandrel
