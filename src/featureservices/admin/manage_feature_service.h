#pragma once

#include "module/tool.h"

namespace zandrel {

// Changes the schema and the capabilities of the datasets in a hosted feature service's database.
// docs/feature-services.md shows the request of each operation.
class GPManageFeatureService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPManageFeatureService", "{7D3E19B8-322A-452D-9336-0E492155F4CC}"_guid,
                                    /*names_error_source=*/true};

  explicit GPManageFeatureService(IUnknown* outer)
      : Tool(outer, kClass, {"ManageFeatureService", "Change the schema of a feature service", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
