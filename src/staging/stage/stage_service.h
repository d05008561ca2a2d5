#pragma once

#include "module/tool.h"

namespace zandrel {

// Turns a service definition draft (".sddraft") into a service definition (".sd"): a 7z archive of the service's
// manifest, configuration, item information and document. docs/formats.md describes both.
class GPStageService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPStageService", "{3637B5DC-EE75-4282-9D66-ACA61DBA6014}"_guid,
                                    /*names_error_source=*/true};

  explicit GPStageService(IUnknown* outer)
      : Tool(outer, kClass,
             {"StageService", "Stage a service definition draft", kClientToolbox, /*answers_function2=*/true}) {}

  // Names the output after the draft, unless it was given.
  HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager& env) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
