#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/raster/raster_function.h"

namespace zandrel {

// A raster-analysis request: a task (a JSON object with "name" and "parameters") or a raster function template.
struct RasterAnalysisRequest {
  std::optional<FunctionChain> template_chain;  // Set for a template.
  JsonObject task;
};

// Whether a request text is the path of a file that exists. A long JSON text is not, and is no failure.
bool IsExistingFile(std::string_view text);

// From the text of a template, of a task, or the path of a file of either. Failures chain their message.
HRESULT ReadRasterAnalysisTask(std::string_view text, RasterAnalysisRequest& request);
HRESULT ReadTaskNameAndParameters(const JsonObject& task, const ToolboxSet* toolboxes, std::string& name,
                                  JsonObject& parameters);

// The toolboxes whose tools a task may name, with or without the suffix "_rasteranalytics".
HRESULT OpenRasterAnalysisToolboxes(ToolboxSet& toolboxes);
HRESULT FindRasterAnalysisTool(const ToolboxSet& toolboxes, std::string_view name);

// An object, or a text that begins with "{" and parses into one.
std::optional<JsonObject> JsonObjectFromValue(const JsonValue& value);

// The inputs that pricing scans for a task without a rule of its own, in order.
const std::vector<std::string_view>& TaskInputParameterNames();

}  // namespace zandrel
