/*
 * Declares a tool that takes no input and derives one Boolean result, with its class identity and
 * its name in the toolbox.
 */
#pragma once

#include "module/tool.h"

namespace zandrel {

// Signs the host out of its active portal.
class GPSignOutFromPortal final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPSignOutFromPortal", "{9DBFB7AC-91DF-4DAD-8903-BAB7B65618C4}"_guid};

  // `outer` goes to the base class together with the identity above.
  explicit GPSignOutFromPortal(IUnknown* outer)
      : Tool(outer, kClass, {"SignOutFromPortal", "Sign out of the active portal", kClientToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
