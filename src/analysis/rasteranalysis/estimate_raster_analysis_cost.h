#pragma once

#include <optional>

#include "analysis/rasteranalysis/cost_context.h"
#include "module/tool.h"
#include "platform/framework/data/json.h"
#include "platform/geoprocessing/toolbox_set.h"

namespace zandrel {

// Prices a raster-analysis task, or a raster function template, in credits without running it: the cells that each
// function or task touches, weighed by its cost factor, through the cost table. No cell is read.
class GPEstimateRasterAnalysisCost final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPEstimateRasterAnalysisCost", "{B59A319E-F64D-4D02-92A5-C9A1A029FE93}"_guid,
                                    /*names_error_source=*/true};

  explicit GPEstimateRasterAnalysisCost(IUnknown* outer)
      : Tool(outer, kClass, {"EstimateRasterAnalysisCost", "Price a raster analysis task", kClientToolbox}) {}

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  HRESULT EstimateTaskCost(const std::string& task, CostContext& context, JsonObject& cost);
  HRESULT GenericCost(const std::string& name, const JsonObject& parameters, CostContext& context, JsonArray& functions,
                      double& total);

  std::optional<ToolboxSet> toolboxes_;  // Read by the first run.
};

}  // namespace zandrel
