#pragma once

#include "module/tool.h"

namespace zandrel {

// Signs the host in to its active portal. The sign-in lasts from run to run.
class GPSignInToPortal final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPSignInToPortal", "{0175428B-3EE1-4888-B3F5-7D19CE40E31E}"_guid};

  explicit GPSignInToPortal(IUnknown* outer)
      : Tool(outer, kClass,
             {"SignInToPortal", "Sign in to the active portal", kClientToolbox, /*answers_function2=*/true}) {}

  HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager& env) override;
  HRESULT UpdateMessages(IArray& values, IGPEnvironmentManager& env, IGPMessages& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
