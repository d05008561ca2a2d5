#pragma once

#include "module/tool.h"

namespace zandrel {

// Has a service's server delete its cache, and waits for the job.
class GPDeleteMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPDeleteMapServerCache", "{D9BD0F46-BC3B-40B7-9FF8-93C521A589BF}"_guid};

  explicit GPDeleteMapServerCache(IUnknown* outer)
      : Tool(outer, kClass, {"DeleteMapServerCache", "Delete a service's cache", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
