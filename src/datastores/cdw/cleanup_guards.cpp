/*
 * Takes back what a failed publishing has made, and keeps the list of layers that an extraction
 * copies into snapshots. The two guards do their work in their destructors: unless told to keep,
 * they remove their objects, log what can't be removed and preserve the error that was pending.
 * AutoDeleteSnapshot reads the target names from the shared lists only at that moment, so it
 * deletes by the names that the lists hold last.
 */
#include "datastores/cdw/cleanup_guards.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/warehouse.h"

namespace zandrel {

CreatedMVs::~CreatedMVs() {
  if (keep_) return;
  // The failure that left them unkept is the one to report, not that of a drop.
  const PreservedErrorInfo failure;
  constexpr ServerLogger kLog{"CreatedMVs.Destructor"};
  for (const Entry& entry : entries_) {
    if (entry.name.empty() || !entry.workspace) continue;
    kLog.Log(LogLevel::kStep, LogCode::kStep, "Materialized/view about to be deleted: {}", entry.name);
    // Cleared before each drop, so that a description read after a failure belongs to this object
    // and not to an earlier one.
    ClearErrorInfo();
    if (FAILED(DropWarehouseView(*entry.workspace, entry.name))) {
      std::string description = GetErrorDescription();
      if (description.empty()) description = "Undefined error.";
      kLog.Log(LogLevel::kWarning, LogCode::kStep, "Materialized/view couldn't be deleted: {}. {}", entry.name,
               description);
    }
  }
}

// A null source is refused before anything changes. A valid one starts over, and both lists are
// emptied together because they are matched by index.
HRESULT SnapshotReplicaDatasets::Init(WorkspacePtr source) {
  if (!source) return E_POINTER;
  source_ = std::move(source);
  description_ = {};
  records_.clear();
  return S_OK;
}

// With the service text "ab12", layer 3 gets the target "svcab12_lyr3". Each call adds one entry
// to both lists, or none to either for a null dataset; TargetName and WriteFieldMapJson depend on
// that.
void SnapshotReplicaDatasets::AddLayer(const TablePtr& dataset, int layer_id, std::string layer_name) {
  if (!dataset) return;
  description_.datasets.push_back({.name = dataset->Name(),
                                   .type = dataset->Type(),
                                   .target_name = fmt::format("svc{}_lyr{}", service_text_, layer_id),
                                   .rows_type = RowsType::kAll});
  records_.push_back({layer_id, std::move(layer_name), dataset});
}

std::string SnapshotReplicaDatasets::TargetName(int layer_id) const {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].layer_id == layer_id) return description_.datasets[i].target_name;
  }
  return "";
}

bool SnapshotReplicaDatasets::IsTarget(std::string_view table) const {
  // Only the table part is compared, so names that differ just in their qualifiers or case are the
  // same table.
  const std::string name = ParseTableName(table).table;
  return std::ranges::any_of(description_.datasets, [&](const ReplicaDataset& dataset) {
    return EqualsNoCase(ParseTableName(dataset.target_name).table, name);
  });
}

HRESULT SnapshotReplicaDatasets::WriteFieldMapJson(JsonArray& layers) const {
  for (size_t i = 0; i < records_.size(); ++i) {
    const Record& record = records_[i];
    JsonObject field_map;
    // The map is added while still empty and filled below, which counts on JSON objects sharing
    // their contents when copied.
    layers.Add(JsonObject{{"id", record.layer_id}, {"name", record.layer_name}, {"fieldMap", field_map}});
    for (const auto& [target, source] : description_.datasets[i].field_names) {
      const std::string column = ParseColumnName(source).column;
      JsonObject entry{{"name", column.empty() ? source : column}};
      // "type" is left out when the source is null or has no such field; "name" is written in any
      // case.
      if (const int index = record.source ? record.source->FindField(source) : -1; index >= 0) {
        entry.Set("type", FieldTypeToString(record.source->GetFields()[static_cast<size_t>(index)].type));
      }
      field_map.Set(target, entry);
    }
  }
  return S_OK;
}

AutoDeleteSnapshot::~AutoDeleteSnapshot() {
  if (keep_ || !workspace_) return;
  const PreservedErrorInfo failure;
  constexpr ServerLogger kLog{"AutoDeleteSnapshot::~AutoDeleteSnapshot"};
  for (const auto& list : lists_) {
    if (!list) continue;
    for (const ReplicaDataset& dataset : list->Description().datasets) {
      if (dataset.target_name.empty()) continue;
      TablePtr table;
      const HRESULT opened = workspace_->OpenTable(dataset.target_name, table);
      // The order of the two conditions matters: Delete is called only on a table that was opened.
      // Either failure is logged, and the loop goes on with the next.
      if (FAILED(opened) || FAILED(table->Delete())) {
        kLog.Warning("Clean up after failure: failed to delete snapshot {}.", dataset.target_name);
      }
    }
  }
}

}  // namespace zandrel
