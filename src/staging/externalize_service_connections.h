#pragma once

#include "module/tool.h"

namespace zandrel {

// Rewrites the enterprise-geodatabase connections of one of the server's services in the data-store-ID form: the
// service is stopped, its documents and configuration are rewritten, its manifest is uploaded again, and it is
// started again. The outcome is {"result": "egdbConnsExternalized" | "noEgdbConnsUpdated" | "noOpForServiceType"}.
class GPExternalizeServiceConnections final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExternalizeServiceConnections", "{025FD38B-72AD-4196-BC80-BFCEC90BBEE9}"_guid,
                                    /*names_error_source=*/true};

  explicit GPExternalizeServiceConnections(IUnknown* outer)
      : Tool(outer, kClass,
             {"ExternalizeServiceConnections", "Externalize a service's database connections", kServerToolbox,
              /*answers_function2=*/true}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
