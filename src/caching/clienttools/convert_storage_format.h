#pragma once

#include "module/tool.h"

namespace zandrel {

// Has a service's server convert its cache to the other storage format, and waits for the job.
class GPConvertMapServerCacheStorageFormat final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPConvertMapServerCacheStorageFormat",
                                    "{450C82A0-C274-4038-8FD8-EB0018867820}"_guid};

  explicit GPConvertMapServerCacheStorageFormat(IUnknown* outer);

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
