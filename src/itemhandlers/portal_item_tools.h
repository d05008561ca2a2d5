#pragma once

#include "module/tool.h"
#include "platform/client/admin/server_admin.h"

namespace zandrel {

// The hosting server's tool that looks into a CSV, workbook or zipped shapefile item before it is published, and
// answers proposed publish parameters with sample records.
class GPAnalyzeFeaturesForPortal final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPAnalyzeFeaturesForPortal", "{D9C2FAE2-B7EF-470E-8F51-2B280414C12E}"_guid,
                                    /*names_error_source=*/true};

  explicit GPAnalyzeFeaturesForPortal(IUnknown* outer)
      : Tool(outer, kClass,
             {"AnalyzeFeaturesForPortal", "Propose publish parameters for a portal item", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  ServerAdmin admin_;
};

// The hosting server's tool that turns a CSV, shapefile, GeoJSON or GPX item into a feature collection for a map.
class GPGenerateFeaturesForPortal final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPGenerateFeaturesForPortal", "{FF1B0135-D870-487A-8EEA-A3E8E0661F47}"_guid,
                                    /*names_error_source=*/true};

  explicit GPGenerateFeaturesForPortal(IUnknown* outer)
      : Tool(outer, kClass,
             {"GenerateFeaturesForPortal", "Make a feature collection of a portal item", kServerToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  ServerAdmin admin_;
};

}  // namespace zandrel
