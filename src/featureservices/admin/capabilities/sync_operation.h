#pragma once

#include "featureservices/admin/capabilities/fs_operation.h"

namespace zandrel {

// Prepares datasets, given by name, for offline use: GlobalIDs, archiving and replica tracking. Disabling switches
// off only the archiving.
class FSAdminSyncOperation final : public FSOperation {
 public:
  using FSOperation::FSOperation;

  HRESULT Enable(const JsonValue& dataset, JsonArray& results) override;
  HRESULT Disable(const JsonValue& dataset, JsonArray& results) override;
  HRESULT PrepareDisable(const JsonValue& dataset) override;

  // The result is {"dataset", "datasetView", "datasetGlobalIdFieldName"}, with "attachmentDataset" and
  // "attachmentDatasetView" when there are attachments. This geodatabase makes no views, so their names are empty.
  HRESULT EnableOnTable(Table& table, std::string_view name, JsonObject& result) const;
  HRESULT DisableArchiving(Table& table) const;

 private:
  HRESULT OpenToDisable(const JsonValue& dataset, TablePtr& table) const;
  HRESULT EnableArchiving(Table& table) const;
  HRESULT AddGlobalIdsToAttachments(const Table& table) const;
};

}  // namespace zandrel
