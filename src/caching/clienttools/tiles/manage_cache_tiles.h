#pragma once

#include "module/tool.h"

namespace zandrel {

// Has tiles of a cached service made or deleted: by a job of its server's caching services or, for a tile service that
// an online portal hosts, by the service's own operations.
class GPManageMapServerCacheTiles final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPManageMapServerCacheTiles", "{FA92F2CF-A38E-4999-BBF5-901C1AC1570D}"_guid};

  explicit GPManageMapServerCacheTiles(IUnknown* outer)
      : Tool(outer, kClass,
             {"ManageMapServerCacheTiles", "Create, recreate or delete the tiles of a service's cache",
              kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
