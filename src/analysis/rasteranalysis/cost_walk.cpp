/*
 * Prices the functions of a raster function chain as a walk hands them over one by one. For each,
 * the assessor finds a name, looks up its cost factor, adds the further inputs that a rule table
 * lists for that name to the primary input, and puts the weighed sum into its running total.
 * Values are resolved to a dataset through lists and nested functions before they are priced. The
 * shared context carries the settings and the calculation log through all of it.
 */
#include "analysis/rasteranalysis/cost_walk.h"

#include "platform/framework/text/text.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

enum class Accepts { kRaster, kFeatureClass };

// One further input of a tool. A dataset of another kind than `accepts` is passed over without a
// price, while an input that gives no dataset fails the estimate unless `skips_empty` is set.
struct InputRule {
  const char* parameter;
  Accepts accepts;
  bool as_pixels;
  bool skips_empty;
};

// Functions that share the same further inputs. The inputs are priced in the order given, and
// "in_source_data" has to stay last because whether it counts depends on those before it.
struct FunctionRule {
  std::vector<const char*> names;
  std::vector<InputRule> inputs;
};

const std::vector<FunctionRule>& Rules() {
  static const std::vector<FunctionRule> kRules = {
      {{"Viewshed2"}, {{"in_observer_features", Accepts::kFeatureClass, false, false}}},
      {{"KernelDensity"}, {{"in_features", Accepts::kFeatureClass, false, false}}},
      {{"Watershed"}, {{"in_pour_point_data", Accepts::kRaster, false, false}}},
      {{"ZonalStatistics"}, {{"in_zone_data", Accepts::kRaster, false, false}}},
      {{"OptimalPathAsRaster"},
       {{"in_distance_accumulation_raster", Accepts::kRaster, true, false},
        {"in_back_direction_raster", Accepts::kRaster, true, false}}},
      {{"DistanceAccumulation", "DistanceAllocation"},
       {{"in_barrier_data", Accepts::kRaster, false, true},
        {"in_surface_raster", Accepts::kRaster, true, true},
        {"in_cost_raster", Accepts::kRaster, true, true},
        {"in_vertical_raster", Accepts::kRaster, true, true},
        {"in_horizontal_raster", Accepts::kRaster, true, true},
        {"in_source_data", Accepts::kRaster, true, true}}},
      {{"ShortestPath"},
       {{"in_destination_data", Accepts::kRaster, false, false}, {"in_cost_raster", Accepts::kRaster, true, false}}},
      {{"SnapPourPoint"}, {{"in_accumulation_raster", Accepts::kRaster, true, false}}},
      {{"FlowAccumulation", "FlowLength"}, {{"in_weight_raster", Accepts::kRaster, true, true}}},
      {{"FlowDistance"},
       {{"in_surface_raster", Accepts::kRaster, true, false},
        {"in_flow_direction_raster", Accepts::kRaster, true, true}}},
      {{"Nibble"}, {{"in_zone_raster", Accepts::kRaster, true, true}}},
  };
  return kRules;
}

// Text of blanks alone counts as empty, as it does in `FirstDataset`.
bool IsEmptyValue(const FunctionValue& value) {
  return value.IsEmpty() || (value.kind == FunctionValue::Kind::kText && Trim(value.text).empty());
}

// The first dataset of a value: itself, the first of a list, or the primary input of a nested function.
HRESULT FirstDataset(const FunctionValue& value, int depth, std::optional<FunctionValue>& reference) {
  // Nesting deeper than 50 levels ends the search with no dataset rather than with a failure,
  // which also bounds the recursion.
  if (depth > 50) return S_OK;
  switch (value.kind) {
    case FunctionValue::Kind::kDataset:
      reference = value;
      return S_OK;
    case FunctionValue::Kind::kText: {
      DatasetReference made;
      std::string token;
      if (Trim(value.text).empty()) return S_OK;
      RETURN_IF_FAILED(MakeDatasetReference(value.text, made, token));
      reference = FunctionValue::Dataset(made, token);
      return S_OK;
    }
    case FunctionValue::Kind::kList:
      for (const FunctionValue& item : value.items) {
        RETURN_IF_FAILED(FirstDataset(item, depth + 1, reference));
        // Items that give no dataset are passed over, but one that fails ends the whole search.
        if (reference) return S_OK;
      }
      return S_OK;
    case FunctionValue::Kind::kFunction: {
      std::vector<FunctionValue> objects;
      RETURN_IF_FAILED(GetObjects(FunctionChain{value.function, {}}, objects));
      for (const FunctionValue& object : objects) {
        RETURN_IF_FAILED(FirstDataset(object, depth + 1, reference));
        if (reference) return S_OK;
      }
      return S_OK;
    }
    default:
      return S_OK;
  }
}

// Success with an empty `dataset` means that the value names none; a dataset that is named but
// does not open is a failure.
HRESULT OpenValue(const FunctionValue& value, std::optional<Dataset>& dataset) {
  std::optional<FunctionValue> reference;
  RETURN_IF_FAILED(FirstDataset(value, 0, reference));
  if (!reference) return S_OK;
  dataset.emplace();
  if (FAILED(OpenDataset(reference->dataset, reference->token, *dataset))) {
    // The object was made before opening, so it is dropped again lest the caller take it for an
    // open dataset.
    dataset.reset();
    return RasterUtil::ChainError(E_INVALIDARG, "Failed to open input dataset", reference->dataset.Location());
  }
  return S_OK;
}

// The name found here is the key for both the cost table and the rules. A "FunctionName" property
// comes first, then the tool's name, then the function's own name.
std::string FunctionNameOf(const FunctionChain& chain) {
  const RasterFunction& function = *chain.function;
  if (const FunctionValue* name = function.Property("FunctionName");
      name && name->kind == FunctionValue::Kind::kText && !name->text.empty()) {
    return name->text;
  }
  if (function.IsTool()) {
    std::string tool = function.tool_name;
    const size_t suffix = FindNoCase(tool, "_sa");
    // Only an ending is cut: in "Watershed_sa" the suffix is found at 9, and 9 + 3 is the length
    // of 12, so "Watershed" remains.
    if (suffix != std::string::npos && suffix + 3 == tool.size()) tool.resize(suffix);
    if (!tool.empty()) return tool;
  }
  return function.name;
}

}  // namespace

bool PrimaryInputAsPixels(std::string_view name) {
  for (const char* features :
       {"OptimalPathAsRaster", "DistanceAccumulation", "DistanceAllocation", "ShortestPath", "SnapPourPoint"}) {
    if (EqualsNoCase(name, features)) return false;
  }
  return true;
}

HRESULT AdditionalInputsCost(CostContext& context, std::string_view name, const FunctionChain& chain, double& cost) {
  cost = 0;
  const FunctionRule* rule = nullptr;
  for (const FunctionRule& candidate : Rules()) {
    for (const char* rule_name : candidate.names) {
      // The first rule with the name wins.
      if (!rule && EqualsNoCase(name, rule_name)) rule = &candidate;
    }
  }
  if (!rule || !chain.function->IsTool()) return S_OK;
  bool priced_before_source = false;
  for (const InputRule& input : rule->inputs) {
    const std::string_view parameter = input.parameter;
    const bool is_source = parameter == "in_source_data";
    // The source is counted only when no other input was. DistanceAccumulation with a priced cost
    // raster leaves its source out; with none of the optional rasters, the source's cells are
    // counted.
    if (is_source && priced_before_source) continue;
    const FunctionValue value = chain.Value(parameter);
    if (input.skips_empty && IsEmptyValue(value)) continue;
    std::optional<Dataset> dataset;
    if (const HRESULT hr = OpenValue(value, dataset); FAILED(hr)) {
      // Barriers that cannot be opened are left out of the price, whereas any other input that
      // cannot be opened fails the estimate.
      if (parameter == "in_barrier_data") continue;
      return hr;
    }
    if (!dataset) {
      if (input.skips_empty) continue;
      return RasterUtil::ChainError(E_INVALIDARG, "Failed to open input dataset", parameter);
    }
    const bool accepted = input.accepts == Accepts::kRaster ? dataset->kind == DatasetKind::kRaster
                                                            : dataset->kind == DatasetKind::kFeatureClass;
    // An input passed over here does not keep the source from being counted.
    if (!accepted) continue;
    context.Write("{}: {}", parameter, is_source ? " Counting all cells in source raster in analysis extent, " : "");
    double priced = 0;
    RETURN_IF_FAILED(PixelOrFeatureCost(context, &*dataset, priced,
                                        {.as_pixels = input.as_pixels, .with_bands = true, .with_slices = true}));
    context.Write("\n");
    cost += priced;
    if (!is_source) priced_before_source = true;
  }
  return S_OK;
}

HRESULT CostAssessor::GetObjects(const FunctionChain& chain, std::vector<FunctionValue>& objects) {
  std::vector<FunctionValue> all;
  RETURN_IF_FAILED(ForeachOperator::GetObjects(chain, all));
  objects.clear();
  for (FunctionValue& value : all) {
    if (value.kind == FunctionValue::Kind::kFunction) objects.push_back(std::move(value));
  }
  return S_OK;
}

HRESULT CostAssessor::Operate(const WalkObject& object) {
  // S_OK lets the walk go on past an object that has no function to price.
  if (!object.chain || !object.chain->function) return S_OK;
  const FunctionChain& chain = *object.chain;
  const std::string name = FunctionNameOf(chain);
  // An empty name leaves the factor at 0, so such a function is listed but adds nothing to the
  // total.
  double factor = 0;
  IgnoreFailure(context_.table.GetFunctionCostFactor(name, factor));

  // A calculator that holds an inner function is priced by the inner chain, through an assessor of
  // its own. That total is already weighed by the inner factors, so this function's factor is not
  // applied, and a single entry stands for the whole chain. An inner total of 0 falls through to
  // the ordinary pricing.
  if (EqualsNoCase(name, "RasterCalculatorFunction")) {
    const FunctionValue* inner = chain.function->Property("InnerRFxDataset");
    if (inner && inner->kind == FunctionValue::Kind::kFunction && inner->function) {
      CostAssessor assessor(context_);
      RETURN_IF_FAILED(ForeachDataset(FunctionChain{inner->function, {}}, assessor));
      if (assessor.total > 0) {
        total += assessor.total;
        functions.Add(JsonObject{{"name", name}, {"gigaPixels", assessor.total / 1e9}});
        return S_OK;
      }
    }
  }

  double additional = 0;
  RETURN_IF_FAILED(AdditionalInputsCost(context_, name, chain, additional));
  const bool as_pixels = PrimaryInputAsPixels(name);
  context_.Write("\nPrimary Input (as pixels = {}) ", as_pixels ? " true " : " false ");
  std::optional<Dataset> primary;
  if (chain.function->IsTool()) {
    RETURN_IF_FAILED(OpenValue(chain.Value(chain.function->primary_input), primary));
  } else if (const FunctionValue* info = chain.function->Property("InputRasterInfo");
             info && info->kind == FunctionValue::Kind::kDataset) {
    RETURN_IF_FAILED(OpenValue(*info, primary));
  } else {
    // The qualified name matters: unqualified, it would find the member above, which drops the
    // datasets sought here. The first object may itself be a function, which `OpenValue` follows
    // down to a dataset.
    std::vector<FunctionValue> objects;
    RETURN_IF_FAILED(zandrel::GetObjects(chain, objects));
    if (!objects.empty()) RETURN_IF_FAILED(OpenValue(objects.front(), primary));
  }
  // A primary input that cannot be priced fails the estimate, rather than costing nothing.
  double cost = 0;
  RETURN_IF_FAILED(PixelOrFeatureCost(context_, primary ? &*primary : nullptr, cost,
                                      {.as_pixels = as_pixels, .with_bands = true, .with_slices = true}));
  cost += additional;
  context_.Write("\ntotal cost (primary and additional params): {:g}", cost);
  context_.Flush(name);
  // The entry keeps the unweighed cells and the total takes the weighed ones: a primary input of
  // 3e9 cells with 1e9 additional and a factor of 0.5 is listed as 4 giga pixels and adds 2e9.
  total += cost * factor;
  JsonObject entry{{"name", name}};
  if (factor >= 0) entry.Set("costFactor", factor);
  entry.Set("gigaPixels", cost / 1e9);
  functions.Add(entry);
  return S_OK;
}

}  // namespace zandrel
