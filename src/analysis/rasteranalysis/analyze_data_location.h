#pragma once

#include "module/tool.h"

namespace zandrel {

// Lists where the data of a raster-analysis task, or of a raster function template, lie: the folders and workspaces
// of its datasets and the URLs of its services, each once, without opening any of them or showing a token.
class GPAnalyzeRasterAnalysisDataLocation final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPAnalyzeRasterAnalysisDataLocation",
                                    "{64EAEF33-05A8-43C6-BC9C-1CB0F669AD85}"_guid, /*names_error_source=*/true};

  explicit GPAnalyzeRasterAnalysisDataLocation(IUnknown* outer)
      : Tool(outer, kClass,
             {"AnalyzeRasterAnalysisDataLocation", "List where a raster analysis task's data lie", kClientToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
};

}  // namespace zandrel
