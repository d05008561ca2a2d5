#pragma once

#include "featureservices/admin/capabilities/fs_operation.h"

namespace zandrel {

// Has the geodatabase record the changes that replicas need. The datasets are given by name.
class FSAdminReplicaTracking final : public FSOperation {
 public:
  using FSOperation::FSOperation;

  // The result is {"dataset"}, with "attachmentDataset" when it has attachments.
  HRESULT Enable(const JsonValue& dataset, JsonArray& results) override;
  HRESULT Disable(const JsonValue& dataset, JsonArray& results) override;
  HRESULT PrepareDisable(const JsonValue& dataset) override;

  HRESULT EnableOnTable(Table& table) const { return SetTracking(table, true); }

 private:
  HRESULT OpenTable(const JsonValue& dataset, TablePtr& table) const;
  HRESULT SwitchDataset(const JsonValue& dataset, bool on, TablePtr& table);
  HRESULT SetTracking(Table& table, bool on) const;
};

}  // namespace zandrel
