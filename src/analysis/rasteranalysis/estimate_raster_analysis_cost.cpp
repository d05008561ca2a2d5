/*
 * Turns a task or a function template into a JSON price of credits with one entry for each priced
 * part. A run gathers the cost table, the environment's extent and cell size and the log into one
 * context, which every later step shares. The request then takes one route: a walk over its
 * function chain, a rule of its own, the stream raster alone, or a sum over its known input
 * parameters. Each route ends in a weighed number of cells that the table converts to credits.
 */
#include "analysis/rasteranalysis/estimate_raster_analysis_cost.h"

#include <cmath>

#include "analysis/rasteranalysis/cost_walk.h"
#include "analysis/rasteranalysis/input_datasets.h"
#include "analysis/rasteranalysis/request_settings.h"
#include "analysis/rasteranalysis/task_cost_rules.h"
#include "analysis/rasteranalysis/task_document.h"
#include "analysis/rasteranalysis/trend_prediction.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/geometry/projection.h"
#include "platform/geoprocessing/analysis_environment.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kTask{0, "in_task"};
constexpr ParameterPosition kCost{1, "out_cost"};

constexpr int kRasterErrorCode = 888888;

// Adds a message only when none is an error yet, so an earlier and more exact one stands, and
// hands `hr` back for the caller to return.
HRESULT ReportCostError(HRESULT hr, IGPMessages& messages) {
  if (!messages.HasError()) messages.AddError(kRasterErrorCode, RasterUtil::LoadErrorString(hr));
  return hr;
}

// A missing value, a number or the text "true" all count as false.
bool IsTrue(const JsonValue& value) { return value.IsBoolean() && *value.AsBool(); }

bool LogsCalculation() {
  // Logging is off unless the value is exactly 1.
  return GetRegistryInteger(RegistryRoot::kCurrentUser, R"(Software\Kelm)", "LogCostCalculation").value_or(0) == 1;
}

// Leaves the extent in the output reference. When that is unknown, it takes over the extent's;
// when both are known, the extent is projected; an extent of unknown reference keeps its
// coordinates as they are.
HRESULT ReadEnvironment(IGPEnvironmentManager& env, CostContext& context) {
  RETURN_IF_FAILED(GetOutputSpatialRef(env, context.output_reference));
  RETURN_IF_FAILED(GetAOI(env, context.extent));
  RETURN_IF_FAILED(GetAOIType(env, context.extent_type));
  if (context.extent) {
    if (context.output_reference.IsUnknown()) {
      context.output_reference = context.extent->spatial_reference;
    } else if (!context.extent->spatial_reference.IsUnknown()) {
      Envelope projected;
      RETURN_IF_FAILED(Project(*context.extent, context.output_reference, projected));
      context.extent = projected;
    }
  }
  std::optional<Point> cell_size;
  RETURN_IF_FAILED(GetCellsize(env, cell_size));
  // Without a cell size both sides stay 0, which `HasCellSize` reads as unset.
  if (cell_size) {
    context.cell_x = cell_size->x;
    context.cell_y = cell_size->y;
  }
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPEstimateRasterAnalysisCost::Parameters() const {
  return {
      {.at = kTask, .display_name = StringId::kInputRasterAnalysisTask},
      {.at = kCost, .display_name = StringId::kOutputCost, .use = kDerivedOutput},
  };
}

HRESULT GPEstimateRasterAnalysisCost::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                          IGPMessages& messages) {
  ClearErrorInfo();
  if (!toolboxes_) {
    // Kept only once it has opened, so a run after a failure tries again. `EstimateTaskCost`
    // relies on the member being set.
    ToolboxSet toolboxes;
    if (const HRESULT hr = OpenRasterAnalysisToolboxes(toolboxes); FAILED(hr)) return ReportCostError(hr, messages);
    toolboxes_ = std::move(toolboxes);
  }
  CostContext context{.table = LoadRasterAnalysisCostTable()};
  if (const HRESULT hr = ReadEnvironment(env, context); FAILED(hr)) return ReportCostError(hr, messages);
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  // With `log` left null, `Write` gathers nothing.
  if (LogsCalculation()) context.log = &messages;

  const std::string task = GetTextValue(values, kTask);
  JsonObject cost;
  if (const HRESULT hr = EstimateTaskCost(task, context, cost); FAILED(hr)) return ReportCostError(hr, messages);
  SetValue(values, kCost, cost.ToString());
  // Failures that were passed over on the way, such as a barrier that did not open, must not leave
  // error information behind a success.
  ClearErrorInfo();
  return S_OK;
}

HRESULT GPEstimateRasterAnalysisCost::EstimateTaskCost(const std::string& task, CostContext& context,
                                                       JsonObject& cost) {
  RasterAnalysisRequest request;
  RETURN_IF_FAILED(ReadRasterAnalysisTask(task, request));
  CostAssessor assessor(context);
  std::string name;  // Of a task; a template has none.
  // A template carries no task parameters, so it is priced with the environment's settings alone,
  // and a total of 0 is accepted.
  if (request.template_chain) {
    RETURN_IF_FAILED(ForeachDataset(*request.template_chain, assessor));
  } else {
    JsonObject parameters;
    RETURN_IF_FAILED(ReadTaskNameAndParameters(request.task, &*toolboxes_, name, parameters));
    // Must come before any pricing, since the settings go into the context that the pricing reads.
    RETURN_IF_FAILED(ReadRequestSettings(context, parameters));
    double factor = 0;
    double cells = 0;
    if (EqualsNoCase(name, "GenerateRaster")) {
      context.StartSection("GenerateRaster");
      const JsonValue& function = parameters["rasterFunction"];
      FunctionChain chain;
      // A function that does not load is no failure here: the list stays empty and the price is 0.
      // `factor` also stays 0 on this route, because each function of the chain has been weighed
      // by its own.
      if (SUCCEEDED(LoadTaskTemplate(function, chain))) {
        RETURN_IF_FAILED(ResolveFunctionInputNames(chain, JsonObjectFromValue(parameters["functionArguments"])));
        RETURN_IF_FAILED(ForeachDataset(chain, assessor));
      }
      ClearErrorInfo();
    } else if (const HRESULT rule = TaskRuleCost(name, context, parameters, cells); rule == S_OK) {
      // S_OK means that a rule priced the task. Success of another kind goes on to the routes
      // below. With 2e9 cells and a factor of 0.5, the entry shows 2 giga pixels and the total is
      // 1e9.
      IgnoreFailure(context.table.GetFunctionCostFactor(name, factor));
      assessor.functions.Add(JsonObject{{"name", name}, {"costFactor", factor}, {"gigaPixels", cells / 1e9}});
      assessor.total = cells * factor;
    } else if (FAILED(rule)) {
      return rule;
    } else if (EqualsNoCase(name, "StreamLink")) {
      context.StartSection("StreamLink service");
      IgnoreFailure(context.table.GetFunctionCostFactor(name, factor));
      std::vector<Dataset> datasets;
      // S_FALSE counts as a missing raster too, unlike in `GenericCost`, where only a failure
      // stops the estimate.
      if (OpenInputDatasets(parameters["inputStreamRaster"], datasets) != S_OK) {
        return RasterUtil::ChainError(E_INVALIDARG, "Missing input stream raster");
      }
      RETURN_IF_FAILED(PixelOrFeatureCost(context, datasets.empty() ? nullptr : &datasets.front(), cells,
                                          {.with_bands = true, .with_slices = true}));
      context.Flush("inputStreamRaster");
      assessor.functions.Add(JsonObject{{"name", name}, {"costFactor", factor}, {"gigaPixels", cells / 1e9}});
      assessor.total = cells * factor;
    } else {
      RETURN_IF_FAILED(GenericCost(name, parameters, context, assessor.functions, assessor.total));
      // `GenericCost` has already weighed the total; the factor is read again only for the check
      // below.
      IgnoreFailure(context.table.GetFunctionCostFactor(name, factor));
    }
    // A task whose factor is 0 is free, and its total of 0 passes.
    if (assessor.total <= 0 && factor > 0) {
      return RasterUtil::ChainError(E_INVALIDARG, "Failed to estimate Task cost (possibly zero giga pixels)", name);
    }
  }
  // A cell size far below the input's makes more cells than a double holds: such a price would be no number in JSON.
  const double credits = context.table.Credits(assessor.total);
  // The total is checked as well as the credits, because `Credits` turns a total that is not a
  // number into 0.
  if (!std::isfinite(assessor.total) || !std::isfinite(credits)) {
    return RasterUtil::ChainError(E_INVALIDARG, "Failed to estimate Task cost (the cost is not a finite number)", name);
  }
  cost = JsonObject{{"credits", credits}, {"functions", assessor.functions}};
  return S_OK;
}

// Sums the cells of the input parameters that the task has, then weighs them once at the end. The
// entry is listed even for a free task, whose inputs are never opened.
HRESULT GPEstimateRasterAnalysisCost::GenericCost(const std::string& name, const JsonObject& parameters,
                                                  CostContext& context, JsonArray& functions, double& total) {
  double factor = 1;
  IgnoreFailure(context.table.GetFunctionCostFactor(name, factor));
  JsonObject entry{{"name", name}, {"costFactor", factor}};
  functions.Add(entry);
  if (!(factor > 0)) return S_OK;
  double cells = 0;
  for (const std::string_view input : TaskInputParameterNames()) {
    if (!parameters.Has(input)) continue;
    std::vector<Dataset> datasets;
    RETURN_IF_FAILED(OpenInputDatasets(parameters[input], datasets));
    if (datasets.empty()) continue;
    // Only the first dataset of an input is priced.
    Dataset dataset = datasets.front();
    // A prediction is priced by the dataset it would produce, not by the trend raster it reads.
    if (EqualsNoCase(name, "PredictUsingTrendRaster")) {
      Dataset predicted;
      if (FAILED(PredictionDataset(parameters, dataset, predicted))) {
        return RasterUtil::ChainError(E_INVALIDARG, "Failed to estimate Predict cost");
      }
      dataset = predicted;
    }
    if (EqualsNoCase(name, "ConvertFeatureToRaster") && !parameters.Has("outputCellSize")) {
      return RasterUtil::ChainError(E_INVALIDARG, "Missing required input outputCellSize");
    }
    // These two pay for their features and, further down, for the cells as well: 1e6 for features
    // and 4e6 for pixels make 5e6.
    if (EqualsNoCase(name, "CalculateDensity") || EqualsNoCase(name, "InterpolatePoints")) {
      double features = 0;
      RETURN_IF_FAILED(PixelOrFeatureCost(context, &dataset, features,
                                          {.as_pixels = false, .with_bands = true, .with_slices = true}));
      cells += features;
    }
    double pixels = 0;
    RETURN_IF_FAILED(PixelOrFeatureCost(context, &dataset, pixels, {.with_bands = true, .with_slices = true}));
    cells += pixels;
    context.Flush(input);
  }
  if (EqualsNoCase(name, "InterpolatePoints") && IsTrue(parameters["outputPredictionError"])) {
    // With the default factor of 0.2, a second output raises 1e9 cells to 1.2e9.
    cells *= 1 + context.table.multioutput_factor;
  }
  if (EqualsNoCase(name, "FlowDirection") && parameters.Has("outputDropName")) {
    JsonValue drop = parameters["outputDropName"];
    // The drop raster adds its share only when its value yields no URL.
    if (!UrlFromDatasetValue(drop)) cells *= 1 + context.table.multioutput_factor;
  }
  entry.Set("gigaPixels", cells / 1e9);
  total = cells * factor;
  return S_OK;
}

}  // namespace zandrel
