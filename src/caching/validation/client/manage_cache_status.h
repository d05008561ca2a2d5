#pragma once

#include "module/tool.h"

namespace zandrel {

// Has a service's server rebuild or delete the status tables of its cache, or report on the cache's bundles. A report
// is downloaded into a local folder, as "Status.gdb".
class GPValidateMapServerCacheTiles final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPValidateMapServerCacheTiles", "{D92FA6D3-EB38-45E8-8961-CEAA46AC8EF0}"_guid};

  explicit GPValidateMapServerCacheTiles(IUnknown* outer)
      : Tool(outer, kClass,
             {"ManageMapServerCacheStatus", "Rebuild, delete or report the status of a service's cache",
              kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
