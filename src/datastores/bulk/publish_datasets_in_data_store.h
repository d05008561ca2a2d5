#pragma once

#include "module/tool.h"

namespace zandrel {

// Publishes each dataset of a registered database as a map service with a feature service, in the given server and
// portal folders; later runs delete the services of datasets that are gone, publish new ones and refresh those that
// changed. Its output is the synchronizer's result document.
class GPPublishDatasetsInDataStore final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPPublishDatasetsInDataStore", "{826AA865-2A6A-49A5-9C45-8B1C78B8855D}"_guid,
                                    /*names_error_source=*/true};

  explicit GPPublishDatasetsInDataStore(IUnknown* outer)
      : Tool(outer, kClass,
             {"PublishDatasetsInDataStore", "Publish the datasets of a registered database as services",
              kServerToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
