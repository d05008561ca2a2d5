#pragma once

#include "module/tool.h"

namespace zandrel {

// Rebuilds the cache of a vector tile service from its map document. Runs in the service's server.
class GPManageVectorTileCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPManageVectorTileCache", "{27FA549C-3807-4978-8D8B-5A097E3ED82A}"_guid};

  explicit GPManageVectorTileCache(IUnknown* outer)
      : Tool(outer, kClass, {"ManageVectorTileCache", "Rebuild a vector tile cache", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
