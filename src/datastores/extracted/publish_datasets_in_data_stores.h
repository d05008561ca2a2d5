#pragma once

#include "module/tool.h"

namespace zandrel {

// Makes one service by reference from what lies in a registered data store: a tiled map or image service, a vector
// tile service or a scene service over a cache that lies unpacked there. The output lists the services made.
class GPPublishDatasetsInDataStores final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPPublishDatasetsInDataStores", "{01009D4D-E511-40F4-860A-540A4DF00ACA}"_guid,
                                    /*names_error_source=*/true};

  explicit GPPublishDatasetsInDataStores(IUnknown* outer)
      : Tool(outer, kClass,
             {"PublishDatasetsInDataStores", "Publish a service over what lies in a data store", kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
