#pragma once

#include "module/tool.h"

namespace zandrel {

// Has a server export the cache of a service as a cache folder or a tile package, waits for that job, and downloads the
// result when the server cannot write to the target folder itself.
class GPExportMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExportMapServerCache", "{17F1BC9D-E3A1-41AD-AB01-86578485A4D4}"_guid};

  explicit GPExportMapServerCache(IUnknown* outer);

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
