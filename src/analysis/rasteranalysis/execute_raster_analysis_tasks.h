#pragma once

#include <optional>

#include "module/tool.h"
#include "platform/geoprocessing/toolbox_set.h"

namespace zandrel {

// Runs a list of raster-analysis tasks, one after the other, each by a tool of the raster-analysis toolboxes, and
// answers a JSON array of their results. Every task is checked and made ready before the first one runs.
class GPExecuteRasterAnalysisTasks final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPExecuteRasterAnalysisTasks", "{7C4DF992-2C6B-463B-9EDC-D198DBBA2B2E}"_guid,
                                    /*names_error_source=*/true};

  explicit GPExecuteRasterAnalysisTasks(IUnknown* outer)
      : Tool(outer, kClass, {"ExecuteRasterAnalysisTasks", "Run raster analysis tasks", kClientToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;

  // Registered by the first run, which keeps them even when that fails.
  std::optional<ToolboxSet> toolboxes_;
};

// The tool's batch over the tools of `toolboxes`: `results` is the JSON array of the results of the tasks that ran,
// which is given when a task fails too.
HRESULT RunRasterAnalysisTasks(const ToolboxSet& toolboxes, const std::string& text, ITrackCancel* cancel,
                               IGPEnvironmentManager& env, IGPMessages& messages, std::string& results);

}  // namespace zandrel
