#pragma once

#include "module/tool.h"

namespace zandrel {

// Writes a tiling scheme file from which caches can be created. No server takes part.
class GPGenerateMapServerCacheTilingScheme final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPGenerateMapServerCacheTilingScheme",
                                    "{EF165D0A-963C-4B5E-989D-D2E1A45F44A7}"_guid};

  explicit GPGenerateMapServerCacheTilingScheme(IUnknown* outer)
      : Tool(outer, kClass,
             {"GenerateMapServerCacheTilingScheme", "Write a tiling scheme file for a map", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
