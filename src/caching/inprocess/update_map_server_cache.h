#pragma once

#include "caching/inprocess/validation/update_validation.h"
#include "module/tool.h"

namespace zandrel {

// Cooks tiles of a map service's existing cache again, on threads of the caller's process. The service keeps running.
class GPUpdateMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPUpdateMapServerCache", "{7F8CE87F-9BD2-40F8-8DBB-2224C51222A0}"_guid};

  explicit GPUpdateMapServerCache(IUnknown* outer)
      : Tool(outer, kClass, {"UpdateMapServerCache", "Cook tiles of a map cache in this process", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override {
    return UpdateValidation(values, validation_).Run(env, messages);
  }

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  UpdateValidation::State validation_;
};

}  // namespace zandrel
