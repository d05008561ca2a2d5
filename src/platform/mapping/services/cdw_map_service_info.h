#pragma once

#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// What a map service's "serviceInfo" property says of its data in a cloud data warehouse:
// {"usesCdwData": true, "layers": [{"id": 0, "createSnapshot": true}, {"id": 2, "createMaterializedView": true}]}.
// Absent members are false, and a layer that asks for neither is only described.
class CdwMapServiceInfo {
 public:
  // E_INVALIDARG for a text that is no such object.
  HRESULT FromJsonString(std::string_view text);

  bool GetUsesCdwData() const { return uses_cdw_data_; }
  const std::vector<int>& GetLayersToCreateSnapshotsFor() const { return snapshot_layers_; }
  const std::vector<int>& GetLayersToCreateMVsFor() const { return view_layers_; }

 private:
  bool uses_cdw_data_ = false;
  std::vector<int> snapshot_layers_;
  std::vector<int> view_layers_;
};

}  // namespace zandrel
