/*
 * Prices a raster-analysis task whose inputs do not all weigh the same. TaskRuleCost looks the
 * task's name up in kTaskRules and runs the rule found there, which opens the task's datasets,
 * prices them through PixelOrFeatureCost and combines the costs into `cells`. Simple rules go
 * through SummedCost and SumInputs; the distance, region, sample and object rules work out their
 * own order. The shared CostContext carries the cell size, extent and output reference, so a rule
 * that takes these from an input sets them before it prices what depends on them. It also receives
 * the text that explains the cost, section by section.
 */
#include "analysis/rasteranalysis/task_cost_rules.h"

#include <string_view>
#include <utility>
#include <vector>

#include "analysis/rasteranalysis/input_datasets.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// An input that is weighed as features, its bands and slices counted where it is a raster.
constexpr Pricing kAsFeatures{.as_pixels = false, .with_bands = true, .with_slices = true};

// One dataset parameter of a task and how it is weighed. Where `pricing` is left out, as in
// `{"inputCostRaster"}`, the defaults of Pricing hold.
struct Input {
  const char* name;
  const char* missing = nullptr;  // Required when set.
  Pricing pricing;
};

// The two tasks share DistanceCost; the value picks the section title, the error text and one more
// optional output.
enum class DistanceTask { kAccumulation, kAllocation };

// The datasets of an input; S_FALSE when it is absent and optional.
HRESULT OpenInput(const JsonObject& parameters, const Input& input, std::vector<Dataset>& datasets) {
  // Whatever result other than S_OK comes back, a required input turns it into E_INVALIDARG with
  // its own message and an optional one into S_FALSE. So for an optional input OpenInput never
  // returns a failure.
  const HRESULT hr = OpenInputDatasets(parameters[input.name], datasets);
  if (hr == S_OK) return S_OK;
  if (input.missing) return RasterUtil::ChainError(E_INVALIDARG, input.missing);
  return S_FALSE;
}

// Only the first dataset of an input is priced, and an empty list is passed on as null. The
// explanation is labelled with the parameter's name unless `prefix` gives another label, which
// callers use when they price the same input twice.
HRESULT Price(CostContext& context, const Input& input, const std::vector<Dataset>& datasets, double& cost,
              std::string_view prefix = {}) {
  cost = 0;
  RETURN_IF_FAILED(PixelOrFeatureCost(context, datasets.empty() ? nullptr : &datasets.front(), cost, input.pricing));
  context.Flush(prefix.empty() ? input.name : prefix);
  return S_OK;
}

// Prices each input that is there, and sums them.
HRESULT SumInputs(CostContext& context, const JsonObject& parameters, const std::vector<Input>& inputs, double& sum) {
  // A required input that is missing ends the sum with its error, while an absent optional one
  // adds nothing and writes nothing. After a failure `sum` holds only what was priced so far.
  sum = 0;
  for (const Input& input : inputs) {
    std::vector<Dataset> datasets;
    const HRESULT hr = OpenInput(parameters, input, datasets);
    RETURN_IF_FAILED(hr);
    if (hr != S_OK) continue;
    double cost = 0;
    RETURN_IF_FAILED(Price(context, input, datasets, cost));
    sum += cost;
  }
  return S_OK;
}

bool IsRasterInput(const std::vector<Dataset>& datasets) {
  return !datasets.empty() && datasets.front().kind == DatasetKind::kRaster;
}

// Gives the context a cell size when it has none yet, so a size set earlier wins. Callers run this
// before pricing, because PixelOrFeatureCost sees the cell size only through the context.
void CellSizeFromRaster(CostContext& context, const Dataset& dataset) {
  if (context.HasCellSize() || dataset.kind != DatasetKind::kRaster) return;
  context.cell_x = dataset.raster.MeanCellSize().x;
  context.cell_y = dataset.raster.MeanCellSize().y;
  const SpatialReference& own = dataset.raster.extent.spatial_reference;
  if (!context.output_reference.IsUnknown()) {
    // The cell size is in the raster's own reference up to here and is carried over to the output
    // reference in place. A failed projection does not fail the pricing.
    IgnoreFailure(
        ProjectCellSize(context.cell_x, context.cell_y, own, context.output_reference, dataset.raster.extent));
  } else {
    // With no output reference known, the raster's own is adopted, so that cell size and reference
    // belong together.
    context.output_reference = own;
  }
}

// Raises `cells` by multioutput_factor for each optional output that the request has. With 1000
// cells, two outputs present and a factor of 0.5, the result is 1000 * (1 + 2 * 0.5) = 2000. The
// names are written without a flush, so that the caller can add the adjusted figure behind them.
double AddOptionalOutputs(CostContext& context, const JsonObject& parameters, const std::vector<const char*>& outputs,
                          double cells, std::string_view separator = " ") {
  int counted = 0;
  for (const char* output : outputs) {
    if (!parameters.Has(output)) continue;
    ++counted;
    context.Write("{}{}", output, separator);
  }
  return cells * (1 + counted * context.table.multioutput_factor);
}

// Sums the optional inputs first, since they decide how the source is charged: `raster_input`
// tells whether one of them already stands for a pass over the cells. The source is then priced as
// features in either case, and by cells as well when no such input was there. The optional outputs
// scale the whole sum at the end.
HRESULT DistanceCost(CostContext& context, const JsonObject& parameters, DistanceTask task, double& cells) {
  const bool allocation = task == DistanceTask::kAllocation;
  context.StartSection(allocation ? "DistanceAllocation service" : "DistanceAccumulation Service");
  double sum = 0;
  bool raster_input = false;
  const Input optional[] = {{"inputBarrierRasterOrFeatures", nullptr, kAsFeatures},
                            {"inputSurfaceRaster"},
                            {"inputCostRaster"},
                            {"inputVerticalRaster"},
                            {"inputHorizontalRaster"}};
  for (const Input& input : optional) {
    std::vector<Dataset> datasets;
    // None of these inputs has a `missing` text, so anything but S_OK here means S_FALSE, and
    // skipping it loses no error.
    if (OpenInput(parameters, input, datasets) != S_OK) continue;
    // The surface, cost, vertical and horizontal inputs count as rasters by their role alone.
    // Barriers may be features, so their dataset is looked at.
    raster_input =
        raster_input || std::string_view(input.name) != "inputBarrierRasterOrFeatures" || IsRasterInput(datasets);
    // A cost raster sets the analysis extent unless the request chose an extent type. This happens
    // before the raster is priced, so that its own price and those after it see that extent; the
    // barriers and the surface come earlier in the list and have been priced by then.
    if (std::string_view(input.name) == "inputCostRaster" && !context.HasExtentType() && IsRasterInput(datasets)) {
      context.extent = datasets.front().raster.extent;
    }
    double cost = 0;
    RETURN_IF_FAILED(Price(context, input, datasets, cost));
    sum += cost;
  }
  const Input source{"inputSourceRasterOrFeatures",
                     allocation ? "Missing Distance Allocation input source raster or features."
                                : "Missing Distance Accumulation input source raster or features."};
  std::vector<Dataset> datasets;
  RETURN_IF_FAILED(OpenInput(parameters, source, datasets));
  double cost = 0;
  // Without a raster among the optional inputs, nothing has been charged for the cells yet, so the
  // source is priced with the default pricing too. The label only tells how a raster source
  // differs from a feature source.
  if (!raster_input) {
    RETURN_IF_FAILED(Price(context, {source.name}, datasets, cost,
                           IsRasterInput(datasets)
                               ? "Counting all cells in source raster in analysis extent"
                               : "using 250 rule on source feature extent intersected with analysis extent"));
    sum += cost;
  }
  // This second price comes on top of the one above: a request with a source alone pays for it
  // once by cells and once as features.
  RETURN_IF_FAILED(Price(context, {source.name, nullptr, kAsFeatures}, datasets, cost));
  sum += cost;
  context.Write(" sum of defined input costs = {:g}", sum);
  context.Flush("final input cost");
  std::vector<const char*> outputs = {"outputBackDirectionRasterName", "outputSourceDirectionRasterName",
                                      "outputSourceLocationRasterName"};
  // Allocation can write the accumulation raster as an extra; for accumulation it is not counted
  // as an optional output.
  if (allocation) outputs.push_back("outputDistanceAccumulationRasterName");
  cells = AddOptionalOutputs(context, parameters, outputs, sum);
  if (cells != sum) {
    context.Write(" : {:g}", cells);
    context.Flush(" cost adjusted for optional outputs ");
  }
  return S_OK;
}

// Works like DistanceCost with fewer inputs: the regions are charged by cells only when neither a
// cost raster nor a raster of barriers is given, and as features in either case. Unlike there, the
// cost raster leaves the context's extent as it is.
HRESULT OptimalRegionConnectionsCost(CostContext& context, const JsonObject& parameters, double& cells) {
  context.StartSection("OptimalRegionConnections service");
  double sum = 0;
  bool raster_input = false;
  for (const Input& input : {Input{"inputBarrierRasterOrFeatures", nullptr, kAsFeatures}, Input{"inputCostRaster"}}) {
    std::vector<Dataset> datasets;
    if (OpenInput(parameters, input, datasets) != S_OK) continue;
    raster_input = raster_input || std::string_view(input.name) == "inputCostRaster" || IsRasterInput(datasets);
    double cost = 0;
    RETURN_IF_FAILED(Price(context, input, datasets, cost));
    sum += cost;
  }
  const Input region{"inputRegionRasterOrFeatures", "Missing input region raster or features."};
  std::vector<Dataset> datasets;
  RETURN_IF_FAILED(OpenInput(parameters, region, datasets));
  double cost = 0;
  if (!raster_input) {
    RETURN_IF_FAILED(Price(context, region, datasets, cost, "cost estimate for source feature extent using 250 rule"));
    sum += cost;
  }
  RETURN_IF_FAILED(Price(context, {region.name, nullptr, kAsFeatures}, datasets, cost));
  sum += cost;
  context.Write(" sum of defined input costs = {:g}", sum);
  context.Flush("final input cost");
  // The separator " : " puts the output's name straight before the adjusted figure written below.
  cells = AddOptionalOutputs(context, parameters, {"outputNeighborConnectionsName"}, sum, " : ");
  if (cells != sum) {
    context.Write("{:g}", cells);
    context.Flush("cost adjusted for optional outputs");
  }
  return S_OK;
}

// The cost is that of the locations, multiplied by how many bands and slices are sampled at them.
// The rasters themselves are not priced; they supply the counts and, where the context has none,
// the cell size.
HRESULT SampleCost(CostContext& context, const JsonObject& parameters, double& cells) {
  context.StartSection("Sample Service");
  // This flag is read from the request's "context" object, whereas ProcessAsMultidimensional reads
  // it from the parameters themselves.
  const JsonValue& multidimensional = parameters["context"]["processAsMultidimensional"];
  const bool as_multidimensional = multidimensional.AsBool().value_or(false);
  std::vector<Dataset> rasters;
  RETURN_IF_FAILED(OpenInput(parameters, {"inRasters", "Missing Sample input raster(s)"}, rasters));
  int64_t bands = 1;
  // Each raster counts as one slice, also when the request is not multidimensional.
  int64_t slices = static_cast<int64_t>(rasters.size());
  if (as_multidimensional && !rasters.empty()) {
    const RasterDescription& first = rasters.front().raster;
    // The first raster speaks for the whole list: if it has 12 slices under the variable filter
    // and three rasters are given, 36 slices count. Its band count is likewise used for all, and
    // only in a multidimensional request.
    slices = (first.IsMultidimensional() ? first.CountSlices(context.variable_filter) : 1) * slices;
    if (rasters.front().kind == DatasetKind::kRaster) bands = first.band_count;
  }
  // This must come before the locations are priced, since their cost is worked out with the
  // context's cell size.
  if (!rasters.empty()) CellSizeFromRaster(context, rasters.front());
  std::vector<Dataset> locations;
  const Input location{"inLocationData", "Missing Sample input location feature class / raster.", kAsFeatures};
  RETURN_IF_FAILED(OpenInput(parameters, location, locations));
  RETURN_IF_FAILED(Price(context, location, locations, cells));
  // A variable filter that leaves no slice makes the cost zero. Without this return the formula
  // below would take (0 - 1) slices and lower the cost by a factor instead.
  if (bands < 1 || slices < 1) {
    cells = 0;
    return S_OK;
  }
  // The first band and the first slice are covered by the base cost, so only the further ones add
  // to it. With 3 slices, one band and a multislice_factor of 0.5, the cost is multiplied by 1 *
  // (1 + 2 * 0.5) = 2.
  cells *= (1 + static_cast<double>(bands - 1) * context.table.multiband_factor) *
           (1 + static_cast<double>(slices - 1) * context.table.multislice_factor);
  context.Write(
      " applying factors based on {} slices and {} bands: cost * (1 + (nSlices-1)*s_multisliceFactor)*(1 + "
      "(nBands-1)*s_multibandFactor) = {:g}",
      slices, bands, cells);
  context.Flush("adjusted cost");
  return S_OK;
}

// The raster is required even when features are given, because it may supply the cell size. The
// features then replace it as what is priced; the two are not summed.
HRESULT ClassifyObjectsCost(CostContext& context, const JsonObject& parameters, double& cells) {
  context.StartSection("ClassifyObjects service");
  std::vector<Dataset> rasters;
  RETURN_IF_FAILED(OpenInput(parameters, {"inputRaster", "Missing input raster"}, rasters));
  if (!rasters.empty()) CellSizeFromRaster(context, rasters.front());
  std::vector<Dataset> features;
  cells = 0;
  if (OpenInput(parameters, {"inputFeatures"}, features) == S_OK && !features.empty()) {
    return PixelOrFeatureCost(context, &features.front(), cells, kAsFeatures);
  }
  // Without features to classify, the raster itself is priced, with its bands and slices counted.
  return PixelOrFeatureCost(context, rasters.empty() ? nullptr : &rasters.front(), cells,
                            {.with_bands = true, .with_slices = true});
}

// The rules that sum their inputs, with what they add for optional outputs.
HRESULT SummedCost(CostContext& context, const JsonObject& parameters, std::string_view title,
                   const std::vector<Input>& inputs, double& cells) {
  context.StartSection(title);
  RETURN_IF_FAILED(SumInputs(context, parameters, inputs, cells));
  return S_OK;
}

// Only a JSON boolean counts; a text such as "true" reads as false. The type check also makes sure
// that the optional behind AsBool holds a value before it is dereferenced.
bool ProcessAsMultidimensional(const JsonObject& parameters) {
  const JsonValue& flag = parameters["processAsMultidimensional"];
  return flag.IsBoolean() && *flag.AsBool();
}

void FinalInputCost(CostContext& context, double cells) {
  context.Write("{:g}", cells);
  context.Flush("final input cost");
}

HRESULT ViewshedCost(CostContext& context, const JsonObject& parameters, double& cells) {
  RETURN_IF_FAILED(SummedCost(context, parameters, "CreateViewshed service",
                              {{"inputElevationSurface", "Missing input elevation surface raster"},
                               {"inputObserverFeatures", "Missing input observer feature class.", kAsFeatures}},
                              cells));
  // The above-ground-level raster is the one optional output here, so the factor applies once, to
  // the sum of both inputs.
  if (parameters.Has("aboveGroundLevelOutputName")) {
    cells *= 1 + context.table.multioutput_factor;
    context.Write("with aboveGroundLevelOutputName: {:g}", cells);
    context.Flush("cost adjusted for optional outputs");
  }
  return S_OK;
}

// Shared by the line and the raster task, which differ only in `title`. All three inputs are
// required, and the output has no influence on the cost.
HRESULT OptimalPathCost(CostContext& context, const JsonObject& parameters, std::string_view title, double& cells) {
  RETURN_IF_FAILED(
      SummedCost(context, parameters, title,
                 {{"inputDestinationRasterOrFeatures", "Missing input destination raster or features", kAsFeatures},
                  {"inputDistanceAccumulationRaster", "Missing input distance accumulation raster"},
                  {"inputBackDirectionRaster", "Missing input back direction raster"}},
                 cells));
  FinalInputCost(context, cells);
  return S_OK;
}

// Only the surface is required; depressions and weights add their cost when they are given.
HRESULT ContinuousFlowCost(CostContext& context, const JsonObject& parameters, double& cells) {
  RETURN_IF_FAILED(SummedCost(
      context, parameters, "DeriveContinuousFlow service",
      {{"inputDepressionsData"}, {"inputSurfaceRaster", "Missing input surface raster"}, {"inputWeightRaster"}},
      cells));
  context.Write(" sum of defined input costs = {:g}", cells);
  context.Flush("final input cost");
  // The unadjusted sum has been written by now, so the explanation shows the cost both before and
  // after the flow direction output.
  if (parameters.Has("outputFlowDirectionRasterName")) {
    cells *= 1 + context.table.multioutput_factor;
    context.Write("outputFlowDirectionRasterName : {:g}", cells);
    context.Flush("cost adjusted for optional outputs");
  }
  return S_OK;
}

HRESULT SummarizeRasterWithinCost(CostContext& context, const JsonObject& parameters, double& cells) {
  // The slices of the value raster are counted only when the request asks for multidimensional
  // processing. The zones are weighed as features in either case, also when they are a raster.
  const Pricing value_pricing{.with_slices = ProcessAsMultidimensional(parameters)};
  RETURN_IF_FAILED(SummedCost(context, parameters, "SummarizeRasterWithin service",
                              {{"inputRasterLayertoSummarize", "Missing input value raster", value_pricing},
                               {"inputZoneLayer", "Missing input zone feature class / raster.", kAsFeatures}},
                              cells));
  FinalInputCost(context, cells);
  return S_OK;
}

HRESULT WatershedCost(CostContext& context, const JsonObject& parameters, double& cells) {
  RETURN_IF_FAILED(
      SummedCost(context, parameters, "Watershed service",
                 {{"inputFlowDirectionRaster", "Missing input flow direction raster"},
                  {"inPourPointRasterOrFeatures", "Missing input pour point raster or feature class.", kAsFeatures}},
                 cells));
  FinalInputCost(context, cells);
  return S_OK;
}

// With every statistic, which is what a request that names none asks for, the cost doubles.
HRESULT ZonalStatisticsCost(CostContext& context, const JsonObject& parameters, double& cells) {
  const Pricing value_pricing{.with_slices = ProcessAsMultidimensional(parameters)};
  RETURN_IF_FAILED(
      SummedCost(context, parameters, "ZonalStatisticsAsTable service",
                 {{"inputValueRaster", "Missing input value raster", value_pricing},
                  {"inputZoneRasterOrFeatures", "Missing input zone feature class / raster.", kAsFeatures}},
                 cells));
  FinalInputCost(context, cells);
  const JsonValue& statistic = parameters["statisticType"];
  // A missing statistic and "ALL" in whatever case are treated alike; a named statistic keeps the
  // sum, so 500 stays 500 where "ALL" gives 1000.
  if (statistic.IsNull() || EqualsNoCase(statistic.Text(), "ALL")) {
    cells *= 2;
    context.Write("doubled cost: {:g}", cells);
    context.Flush("default stats type or ALL");
  }
  return S_OK;
}

using TaskRule = HRESULT (*)(CostContext& context, const JsonObject& parameters, double& cells);

// The tasks whose names the rules answer, which are matched without regard to case.
constexpr std::pair<std::string_view, TaskRule> kTaskRules[] = {
    {"Sample", SampleCost},
    {"CreateViewshed", ViewshedCost},
    {"DistanceAccumulation",
     [](CostContext& context, const JsonObject& parameters, double& cells) {
       // A lambda without captures converts to the plain function pointer TaskRule, which lets a
       // rule with an extra argument fit the table.
       return DistanceCost(context, parameters, DistanceTask::kAccumulation, cells);
     }},
    {"DistanceAllocation",
     [](CostContext& context, const JsonObject& parameters, double& cells) {
       return DistanceCost(context, parameters, DistanceTask::kAllocation, cells);
     }},
    {"OptimalPathAsLine",
     [](CostContext& context, const JsonObject& parameters, double& cells) {
       return OptimalPathCost(context, parameters, "OptimalPathAsLine service", cells);
     }},
    {"OptimalPathAsRaster",
     [](CostContext& context, const JsonObject& parameters, double& cells) {
       return OptimalPathCost(context, parameters, "OptimalPathAsRaster service", cells);
     }},
    {"OptimalRegionConnections", OptimalRegionConnectionsCost},
    {"DeriveContinuousFlow", ContinuousFlowCost},
    {"SummarizeRasterWithin", SummarizeRasterWithinCost},
    {"Watershed", WatershedCost},
    {"ZonalStatisticsAsTable", ZonalStatisticsCost},
    {"ClassifyObjectsUsingDeepLearning", ClassifyObjectsCost},
};

}  // namespace

// `cells` is zero when S_FALSE is returned, so callers must look at the result to tell an unknown
// task from one that costs nothing.
HRESULT TaskRuleCost(std::string_view task, CostContext& context, const JsonObject& parameters, double& cells) {
  cells = 0;
  for (const auto& [name, rule] : kTaskRules) {
    if (EqualsNoCase(task, name)) return rule(context, parameters, cells);
  }
  return S_FALSE;
}

}  // namespace zandrel
