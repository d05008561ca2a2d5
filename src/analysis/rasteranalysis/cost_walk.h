#pragma once

#include "analysis/rasteranalysis/cost_context.h"
#include "platform/framework/data/json.h"
#include "platform/raster/raster_function_walk.h"

namespace zandrel {

// Prices each function of a chain that a walk meets: its primary input and the further inputs of the analysis
// functions that have them, weighed by its cost factor, into one entry of `functions`.
class CostAssessor final : public ForeachOperator {
 public:
  explicit CostAssessor(CostContext& context) : context_(context) {}

  // The nested functions alone: a dataset is priced, or passed over, by the function that takes it.
  HRESULT GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects) override;
  HRESULT Operate(const WalkObject& object) override;

  JsonArray functions;
  double total = 0;

 private:
  CostContext& context_;
};

// Whether a function's primary input is priced cell by cell rather than as features.
bool PrimaryInputAsPixels(std::string_view name);
HRESULT AdditionalInputsCost(CostContext& context, std::string_view name, const FunctionChain& chain, double& cost);

}  // namespace zandrel
