#pragma once

#include "module/tool.h"

namespace zandrel {

// Prepares an empty tile cache for a map or image service of the server that runs it, and switches the service to it.
class GPServerCachingCreateMapCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingCreateMapCache", "{9A118E96-8704-4263-935E-EDADE2A47433}"_guid};

  explicit GPServerCachingCreateMapCache(IUnknown* outer)
      : Tool(outer, kClass, {"CreateMapCache", "Give a service an empty cache, on the server", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
