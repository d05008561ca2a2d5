#pragma once

#include "module/tool.h"

namespace zandrel {

// Declares and validates the parameters of deleting a service, and deletes nothing: every run is E_NOTIMPL.
class GPDeleteService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPDeleteService", "{881909A6-65F1-47F8-8689-DF0A84FE501D}"_guid,
                                    /*names_error_source=*/true};

  explicit GPDeleteService(IUnknown* outer)
      : Tool(outer, kClass,
             {"DeleteService", "Delete a service (not provided)", kServerToolbox, /*answers_function2=*/true}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
