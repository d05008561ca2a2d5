#pragma once

#include "module/tool.h"

namespace zandrel {

// Has a service's server give its cache a new list of scales, and waits for the job.
class GPUpdateMapServerCacheScales final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPUpdateMapServerCacheScales", "{C876A3E1-10ED-4840-833F-74450246E240}"_guid};

  explicit GPUpdateMapServerCacheScales(IUnknown* outer)
      : Tool(outer, kClass,
             {"ManageMapServerCacheScales", "Add scales to a service's cache, or remove them", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
