#pragma once

#include "caching/clienttools/create/service_check.h"
#include "module/tool.h"

namespace zandrel {

// Has a service's server set up an empty cache, with a new tiling scheme or one from a file, and waits for the job.
class GPCreateMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPCreateMapServerCache", "{B28D53D5-612A-4C93-9F11-5D4B7B7CF2F5}"_guid};

  explicit GPCreateMapServerCache(IUnknown* outer)
      : Tool(outer, kClass, {"CreateMapServerCache", "Give a service a cache, without tiles yet", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  CacheCreation::CacheStores stores_;  // As the last validation found them.
};

}  // namespace zandrel
