#pragma once

#include "module/tool.h"

namespace zandrel {

// Removes the cache of a map, image or vector tile service and turns its caching off. When the service itself is being
// deleted, it removes the cache alone.
class GPServerCachingDeleteMapCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPServerCachingDeleteMapCache", "{24620C31-DAB4-403D-8D1B-6B582D938C4A}"_guid};

  explicit GPServerCachingDeleteMapCache(IUnknown* outer);

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
