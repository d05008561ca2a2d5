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

// Whether a request text is to be read from the file that it names: the path of a regular file, outside a server. A
// long JSON text is no path, and is no failure. A server's job reads no document from a path: what it runs is what
// the job's submit read from the file and checked.
bool IsExistingFile(std::string_view text);

// Whether a template may be given as the path of its file, which holds outside a server only.
bool ReadsDocumentPaths();

// Whether a task's value may stand for a template: its JSON or XML, or the path of its file where paths are read.
bool MayBeTemplate(const JsonValue& value);

// The template of a task's value: an object, or the text of a template, or where paths are read the path of one.
HRESULT LoadTaskTemplate(const JsonValue& value, FunctionChain& chain);

// The text of the regular file `path`, read without waiting on a pipe or a device.
HRESULT ReadDocumentFile(std::string_view path, std::string& content);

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
