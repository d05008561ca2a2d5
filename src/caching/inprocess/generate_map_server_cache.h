#pragma once

#include "caching/inprocess/validation/generate_validation.h"
#include "module/tool.h"

namespace zandrel {

// Creates the cache of a map service and cooks all its tiles, on threads of the caller's process. The service is
// restarted before and after, and keeps the cache directory that it is given.
class GPGenerateMapServerCache final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPGenerateMapServerCache", "{3254C180-5059-4EC7-9AD4-37137FED7CC5}"_guid};

  explicit GPGenerateMapServerCache(IUnknown* outer)
      : Tool(outer, kClass, {"GenerateMapServerCache", "Create and cook a map cache in this process", kClientToolbox}) {
  }

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override {
    return GenerateValidation(values, validation_).Run(env, messages);
  }

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  GenerateValidation::State validation_;
};

}  // namespace zandrel
