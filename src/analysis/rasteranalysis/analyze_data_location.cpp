#include "analysis/rasteranalysis/analyze_data_location.h"

#include <map>

#include "analysis/rasteranalysis/input_datasets.h"
#include "analysis/rasteranalysis/task_document.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/raster/raster_errors.h"
#include "platform/raster/raster_function_walk.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kTask{0, "in_task"};
constexpr ParameterPosition kLocation{1, "out_data_location"};

constexpr int kRasterErrorCode = 888888;

const std::vector<std::string_view>& DataLocationInputNames() {
  static const std::vector<std::string_view> kNames(TaskInputParameterNames().begin(),
                                                    TaskInputParameterNames().end() - 1);
  return kNames;
}

std::string StripToolSuffix(std::string name) {
  if (EndsWithNoCase(name, "_sa") || EndsWithNoCase(name, "_ra")) name.resize(name.size() - 3);
  return name;
}

// Counts every location met, ordered by name.
class DataLocationAnalyzer final : public ForeachOperator {
 public:
  HRESULT AddLocation(const FunctionValue& value) {
    switch (value.kind) {
      case FunctionValue::Kind::kText:
        return Count(MaskTokens(value.text));
      case FunctionValue::Kind::kDataset:
        return Count(LocationOf(value.dataset));
      case FunctionValue::Kind::kList:
        for (const FunctionValue& item : value.items) IgnoreFailure(AddLocation(item));
        return S_OK;
      default:
        return S_FALSE;
    }
  }
  HRESULT AddText(std::string_view text) { return Count(std::string(text)); }

  HRESULT Operate(const WalkObject& object) override {
    if (object.reference) return Count(LocationOf(*object.reference));
    if (!object.chain || !object.chain->function) return S_OK;
    const RasterFunction& function = *object.chain->function;
    if (!function.IsTool()) return S_OK;
    IgnoreFailure(AddLocation(object.chain->Value(function.primary_input)));
    const FunctionValue* named = function.Property("FunctionName");
    const std::string name = named && named->kind == FunctionValue::Kind::kText && !named->text.empty()
                                 ? named->text
                                 : StripToolSuffix(function.tool_name);
    for (const std::string_view argument : ToolInputs(name)) IgnoreFailure(AddLocation(object.chain->Value(argument)));
    return S_OK;
  }

  const std::map<std::string, int, LessNoCase>& Locations() const { return locations_; }

 private:
  static std::string LocationOf(const DatasetReference& reference) {
    if (reference.IsUrl() || !reference.Path().empty()) return reference.Location();
    return reference.FullName();
  }

  static std::vector<std::string_view> ToolInputs(std::string_view tool) {
    const std::pair<std::vector<std::string_view>, std::vector<std::string_view>> kTools[] = {
        {{"Viewshed2"}, {"in_observer_features"}},
        {{"KernelDensity"}, {"in_features"}},
        {{"Watershed"}, {"in_pour_point_data"}},
        {{"ZonalStatistics"}, {"in_zone_data"}},
        {{"OptimalPathAsRaster"}, {"in_distance_accumulation_raster"}},
        {{"DistanceAccumulation", "DistanceAllocation"},
         {"in_barrier_data", "in_surface_raster", "in_cost_raster", "in_vertical_raster", "in_horizontal_raster",
          "in_source_data"}},
        {{"ShortestPath"}, {"in_destination_data", "in_cost_raster"}},
        {{"SnapPourPoint"}, {"in_accumulation_raster"}},
        {{"FlowAccumulation", "FlowLength"}, {"in_weight_raster"}},
        {{"FlowDistance"}, {"in_surface_raster", "in_flow_direction_raster"}},
        {{"Nibble"}, {"in_zone_raster"}},
    };
    for (const auto& [names, inputs] : kTools) {
      for (const std::string_view name : names) {
        if (EqualsNoCase(name, tool)) return inputs;
      }
    }
    return {};
  }

  HRESULT Count(const std::string& location) {
    if (location.empty()) return S_FALSE;
    ++locations_[location];
    return S_OK;
  }

  std::map<std::string, int, LessNoCase> locations_;
};

// Hands the items of a parameter value to the analyzer, without their tokens.
HRESULT CollectInputLocations(const JsonValue& value, DataLocationAnalyzer& analyzer) {
  std::vector<DatasetItem> items;
  const HRESULT hr = ListDatasetItems(value, items);
  if (hr != S_OK) return hr;
  for (const DatasetItem& item : items) IgnoreFailure(analyzer.AddText(MaskTokens(item.text)));
  return S_OK;
}

struct TaskInput {
  const char* name;
  const char* missing = nullptr;  // Required when set.
};

const std::vector<TaskInput>* RuleFor(std::string_view task) {
  static const std::vector<std::pair<std::vector<std::string_view>, std::vector<TaskInput>>> kRules = {
      {{"Sample"},
       {{"inRasters", "Missing Sample input raster(s)"},
        {"inLocationData", "Missing Sample input location feature class / raster."}}},
      {{"CreateViewshed"},
       {{"inputElevationSurface", "Missing input elevation surface raster"},
        {"inputObserverFeatures", "Missing input observer feature class."}}},
      {{"DistanceAccumulation"},
       {{"inputBarrierRasterOrFeatures"},
        {"inputSurfaceRaster"},
        {"inputCostRaster"},
        {"inputVerticalRaster"},
        {"inputHorizontalRaster"},
        {"inputSourceRasterOrFeatures", "Missing Distance Accumulation input source raster or features."}}},
      {{"DistanceAllocation"},
       {{"inputBarrierRasterOrFeatures"},
        {"inputSurfaceRaster"},
        {"inputCostRaster"},
        {"inputVerticalRaster"},
        {"inputHorizontalRaster"},
        {"inputSourceRasterOrFeatures", "Missing Distance Allocation input source raster or features."}}},
      {{"OptimalPathAsLine", "OptimalPathAsRaster"},
       {{"inputDestinationRasterOrFeatures", "Missing input destination raster or features"},
        {"inputDistanceAccumulationRaster", "Missing input distance accumulation raster"},
        {"inputBackDirectionRaster", "Missing input back direction raster"}}},
      {{"OptimalRegionConnections"},
       {{"inputBarrierRasterOrFeatures"},
        {"inputCostRaster"},
        {"inputRegionRasterOrFeatures", "Missing input region raster or features."}}},
      {{"SummarizeRasterWithin"},
       {{"inputRasterLayertoSummarize", "Missing input value raster"},
        {"inputZoneLayer", "Missing input zone feature class / raster."}}},
      {{"Watershed"},
       {{"inputFlowDirectionRaster", "Missing input flow direction raster"},
        {"inPourPointRasterOrFeatures", "Missing input pour point raster or feature class."}}},
      {{"ZonalStatisticsAsTable"},
       {{"inputValueRaster", "Missing input value raster"},
        {"inputZoneRasterOrFeatures", "Missing input zone feature class / raster."}}},
      {{"ClassifyObjectsUsingDeepLearning"}, {{"inputRaster", "Missing input raster"}, {"inputFeatures"}}},
  };
  for (const auto& [names, inputs] : kRules) {
    for (const std::string_view name : names) {
      if (EqualsNoCase(name, task)) return &inputs;
    }
  }
  return nullptr;
}

HRESULT AnalyzeDataLocation(const std::string& text, JsonObject& document) {
  if (text.empty()) return RasterUtil::ChainError(E_INVALIDARG, "Empty input task");
  DataLocationAnalyzer analyzer;
  RasterAnalysisRequest request;
  RETURN_IF_FAILED(ReadRasterAnalysisTask(text, request));
  std::string name = "RFT";
  if (request.template_chain) {
    IgnoreFailure(ForeachDatasetName(*request.template_chain, analyzer));
  } else {
    JsonObject parameters;
    RETURN_IF_FAILED(ReadTaskNameAndParameters(request.task, nullptr, name, parameters));
    name = StripToolSuffix(name);
    if (EqualsNoCase(name, "GenerateRaster")) {
      const JsonValue& function = parameters["rasterFunction"];
      FunctionChain chain;
      if (SUCCEEDED(LoadTaskTemplate(function, chain))) {
        RETURN_IF_FAILED(ResolveFunctionInputNames(chain, JsonObjectFromValue(parameters["functionArguments"])));
        IgnoreFailure(ForeachDatasetName(chain, analyzer));
      }
    } else if (const std::vector<TaskInput>* rule = RuleFor(name)) {
      for (const TaskInput& input : *rule) {
        const HRESULT hr = CollectInputLocations(parameters[input.name], analyzer);
        if (hr != S_OK && input.missing) return RasterUtil::ChainError(E_INVALIDARG, input.missing);
      }
    } else {
      for (const std::string_view input : DataLocationInputNames()) {
        if (parameters.Has(input)) RETURN_IF_FAILED(CollectInputLocations(parameters[input], analyzer));
      }
    }
  }
  JsonArray locations;
  for (const auto& [location, count] : analyzer.Locations()) locations.Add(location);
  document = JsonObject{{"name", name}, {"locations", locations}};
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPAnalyzeRasterAnalysisDataLocation::Parameters() const {
  return {
      {.at = kTask, .display_name = StringId::kInputRasterAnalysisTask},
      {.at = kLocation, .display_name = StringId::kOutputDataLocation, .use = kDerivedOutput},
  };
}

HRESULT GPAnalyzeRasterAnalysisDataLocation::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                                 IGPMessages& messages) {
  ClearErrorInfo();
  RETURN_IF_FAILED(CheckTrackCancel(cancel, messages));
  JsonObject document;
  if (const HRESULT hr = AnalyzeDataLocation(GetTextValue(values, kTask), document); FAILED(hr)) {
    if (!messages.HasError()) messages.AddError(kRasterErrorCode, RasterUtil::LoadErrorString(hr));
    return hr;
  }
  SetValue(values, kLocation, document.ToString());
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
