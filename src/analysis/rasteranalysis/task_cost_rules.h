#pragma once

#include <string_view>

#include "analysis/rasteranalysis/cost_context.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// The tasks whose inputs play roles of their own. S_FALSE when the task has no rule of its own.
HRESULT TaskRuleCost(std::string_view task, CostContext& context, const JsonObject& parameters, double& cells);

// The request's own analysis settings: "outputCellsize", "clipSetting" and "variables". A member of another form is
// ignored, but a cell size that is given and is not a positive number is E_INVALIDARG.
HRESULT ReadRequestSettings(CostContext& context, const JsonObject& parameters);

// The raster that a trend prediction makes of its input: one slice for each predicted value.
HRESULT PredictionDataset(const JsonObject& parameters, const Dataset& input, Dataset& predicted);

}  // namespace zandrel
