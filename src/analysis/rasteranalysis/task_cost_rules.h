#pragma once

#include <string_view>

#include "analysis/rasteranalysis/cost_context.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// The tasks whose inputs play roles of their own. S_FALSE when the task has no rule of its own.
HRESULT TaskRuleCost(std::string_view task, CostContext& context, const JsonObject& parameters, double& cells);

}  // namespace zandrel
