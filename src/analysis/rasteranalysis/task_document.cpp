/*
 * Reads a raster-analysis request and the documents it refers to. ReadRasterAnalysisTask turns the
 * request text into either a function template or a task object; ReadTaskNameAndParameters then
 * takes the task apart, checking its name against the toolboxes that OpenRasterAnalysisToolboxes
 * has filled. ReadsDocumentPaths decides for the whole file whether a text may name a file, and
 * the functions that accept paths ask it first.
 */
#include "analysis/rasteranalysis/task_document.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

// A guess from the text alone: XML by its first character, or a path whose first ".xml" is also
// its end. "a.XML" passes, "a.xml.bak" does not. A wrong guess does little harm, since
// ReadRasterAnalysisTask goes on to JSON when the template does not load.
bool LooksLikeTemplate(std::string_view text) {
  if (text.starts_with('<')) return true;
  if (!ReadsDocumentPaths()) return false;
  const size_t first = FindNoCase(text, ".xml");
  return first != std::string_view::npos && first + 4 == text.size();
}

}  // namespace

// A server's job runs what its submit read and checked; a run of the user's own, also one that acts as the server
// would, reads the user's files.
bool ReadsDocumentPaths() {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  // Without a server environment, or in one that lacks the kServerJob property, paths are read.
  return !server || !server->properties.Has(ServerProperty::kServerJob);
}

bool IsExistingFile(std::string_view text) {
  // A long JSON text is no path, and asking the disk about it is no failure.
  if (text.empty() || text.size() > 4096 || text.find('\n') != std::string_view::npos) return false;
  // The order matters: in a server's job the first test fails and the disk is not asked about the
  // text.
  return ReadsDocumentPaths() && FileSystemPath(text).IsFile();
}

bool MayBeTemplate(const JsonValue& value) {
  // Values that are not text pass here, so a wrong kind is left for the loading to refuse. In a
  // server's job a text must begin, after trimming, as XML or JSON; an empty one passes too.
  if (!value.IsString() || ReadsDocumentPaths()) return true;
  const std::string text = Trim(value.Text());
  return text.empty() || text.starts_with('<') || text.starts_with('{');
}

HRESULT LoadTaskTemplate(const JsonValue& value, FunctionChain& chain) {
  if (!MayBeTemplate(value)) return Fail(E_INVALIDARG, "A template is read from no path in a server's job.");
  // The loader takes text, so an object is written back to JSON first.
  return RasterUtil::LoadRasterFunction(value.AsObject() ? value.ToString() : value.Text(), chain.function,
                                        chain.arguments);
}

HRESULT ReadDocumentFile(std::string_view path, std::string& content) {
  File file;
  RETURN_IF_FAILED(file.Open(FileSystemPath(path), File::Mode::kReadFile));
  int64_t size = 0;
  RETURN_IF_FAILED(file.Size(size));
  // The text must have its full size before the read, which writes straight into its buffer.
  content.resize(static_cast<size_t>(size));
  return file.ReadAt(0, content.data(), content.size());
}

const std::vector<std::string_view>& TaskInputParameterNames() {
  // Built on the first call and kept, so the returned reference and the views of string literals
  // in it stay usable by callers.
  static const std::vector<std::string_view> kNames = {"inputRaster",
                                                       "inRaster",
                                                       "inputMultidimensionalRaster",
                                                       "inputChangeAnalysisRaster",
                                                       "inputRasters",
                                                       "inRasters",
                                                       "inputFlowDirectionRaster",
                                                       "inputSurfaceRaster",
                                                       "inputStreamRaster",
                                                       "inputElevationSurface",
                                                       "inputFeature",
                                                       "inputPointFeatures",
                                                       "inputPointOrLineFeatures",
                                                       "inputZoneRaster",
                                                       "inputWeightRaster",
                                                       "inputDepressionsData"};
  return kNames;
}

std::optional<JsonObject> JsonObjectFromValue(const JsonValue& value) {
  if (const std::optional<JsonObject> object = value.AsObject()) return object;
  // The brace must be the very first character; a text with leading blanks gives no object, and
  // neither does one that fails to parse.
  if (!value.IsString() || !value.Text().starts_with('{')) return std::nullopt;
  JsonObject parsed;
  if (FAILED(JsonObject::Parse(value.Text(), parsed))) return std::nullopt;
  return parsed;
}

// Tries the readings in a fixed order: template, then task JSON given directly, then a file that
// holds task JSON. On success either `template_chain` is set or `task` is filled.
HRESULT ReadRasterAnalysisTask(std::string_view text, RasterAnalysisRequest& request) {
  request = {};
  if (text.empty()) return RasterUtil::ChainError(E_INVALIDARG, "Empty input task");
  if (LooksLikeTemplate(text)) {
    // Loaded into a local chain, so that a failed attempt leaves `template_chain` unset and the
    // text can still be read as a task.
    FunctionChain chain;
    if (SUCCEEDED(RasterUtil::LoadRasterFunction(text, chain.function, chain.arguments))) {
      request.template_chain = std::move(chain);
      return S_OK;
    }
  }
  if (!IsExistingFile(text)) {
    if (const HRESULT hr = JsonObject::Parse(text, request.task); FAILED(hr)) {
      return RasterUtil::ChainError(hr, "Invalid Task JSON", text);
    }
  } else {
    std::string content;
    RETURN_IF_FAILED(ReadDocumentFile(text, content));
    if (const HRESULT hr = JsonObject::Parse(content, request.task); FAILED(hr)) {
      // The message names the path that was given, not the content of the file.
      return RasterUtil::ChainError(hr, "Invalid Task JSON", text);
    }
  }
  return S_OK;
}

HRESULT OpenRasterAnalysisToolboxes(ToolboxSet& toolboxes) {
  const FileSystemPath folder = GeoprocessingUtil::GetSorvikInstallPath() / "Services";
  RETURN_IF_FAILED(toolboxes.AddToolbox(folder / "RasterAnalysisTools.tbx"));
  return toolboxes.AddToolbox(folder / "OrthomappingTools.tbx");
}

namespace {

// Tries the name as given and then with the suffix, so "Watershed" also finds
// "Watershed_rasteranalytics". The result of the second lookup is the one returned.
HRESULT FindToolByEitherName(const ToolboxSet& toolboxes, std::string_view name) {
  const ToolboxTool* tool = nullptr;
  const PreservedErrorInfo earlier;  // A lookup that finds nothing is no failure yet.
  if (toolboxes.FindTool(name, tool) == S_OK) return S_OK;
  return toolboxes.FindTool(fmt::format("{}_rasteranalytics", name), tool);
}

}  // namespace

HRESULT FindRasterAnalysisTool(const ToolboxSet& toolboxes, std::string_view name) {
  const HRESULT hr = FindToolByEitherName(toolboxes, name);
  if (FAILED(hr)) return RasterUtil::ChainError(hr, "Bad Task/Tool name", name);
  return S_OK;
}

// Checks the name before the parameters, so a request lacking both reports the name. Passing null
// for `toolboxes` skips the tool lookup. `parameters` is assigned only when everything has
// succeeded.
HRESULT ReadTaskNameAndParameters(const JsonObject& task, const ToolboxSet* toolboxes, std::string& name,
                                  JsonObject& parameters) {
  name = task["name"].IsString() ? task["name"].Text() : std::string();
  if (name.empty()) return RasterUtil::ChainError(E_INVALIDARG, "Missing required Task name");
  if (toolboxes) RETURN_IF_FAILED(FindRasterAnalysisTool(*toolboxes, name));
  const std::optional<JsonObject> found = task["parameters"].AsObject();
  if (!found) return RasterUtil::ChainError(E_INVALIDARG, "Missing required Task parameters");
  parameters = *found;
  return S_OK;
}

}  // namespace zandrel
