#pragma once

#include "module/tool.h"

namespace zandrel {

// Has one of the server's services take up changes to its data. An image service is told through a marker file in
// its output folder; map and feature services whose data are snapshots of a cloud data warehouse get new snapshots.
class GPRefreshService final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPRefreshService", "{D683B692-F197-4045-B236-339AFB83B862}"_guid,
                                    /*names_error_source=*/true};

  explicit GPRefreshService(IUnknown* outer)
      : Tool(outer, kClass,
             {"RefreshService", "Refresh a service's data", kServerToolbox, /*answers_function2=*/true}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
