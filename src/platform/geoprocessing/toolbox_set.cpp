#include "platform/geoprocessing/toolbox_set.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_catalog.h"

namespace zandrel {

FileSystemPath GetCurrentInstallDir() {
  const FileSystemPath library = ModulePath(reinterpret_cast<const void*>(&GetCurrentInstallDir));
  return library.Parent().Parent() / "share/zandrel";
}

FileSystemPath GeoprocessingUtil::GetSorvikInstallPath() { return GetCurrentInstallDir() / "toolboxes"; }

HRESULT ToolboxSet::AddToolbox(const FileSystemPath& path) {
  if (!path.Exists() || path.IsDirectory()) return Fail(E_FILENOTFOUND, "There is no toolbox '{}'.", path.Text());
  JsonObject toolbox;
  if (FAILED(JsonObject::ReadFile(path, toolbox)) || !toolbox["tools"].AsArray()) {
    return Fail(E_INVALIDARG, "'{}' is not a toolbox.", path.Text());
  }
  std::vector<ToolboxTool> tools;
  for (const JsonValue& entry : toolbox["tools"].Elements()) {
    ToolboxTool& tool = tools.emplace_back();
    tool.name = entry["name"].Text();
    tool.stock_tool = entry["stockTool"].Text();
    if (tool.name.empty()) return Fail(E_INVALIDARG, "A tool of the toolbox '{}' has no name.", path.Text());
    for (const JsonValue& parameter : entry["parameters"].Elements()) tool.parameters.push_back(parameter.Text());
  }
  toolboxes_.push_back(path);
  tools_.insert(tools_.end(), tools.begin(), tools.end());
  return S_OK;
}

HRESULT ToolboxSet::FindTool(std::string_view name, const ToolboxTool*& tool) const {
  for (const ToolboxTool& candidate : tools_) {
    if (EqualsNoCase(candidate.name, name)) {
      tool = &candidate;
      return S_OK;
    }
  }
  tool = nullptr;
  return Fail(REGDB_E_CLASSNOTREG, "No toolbox of the set has a tool '{}'.", name);
}

HRESULT ToolboxSet::OpenTool(std::string_view name, ComPtr<IGPFunction>& function) const {
  const ToolboxTool* tool = nullptr;
  RETURN_IF_FAILED(FindTool(name, tool));
  if (tool->stock_tool.empty()) return Fail(REGDB_E_CLASSNOTREG, "The tool '{}' is run by no stock tool.", name);
  return CreateTool(tool->stock_tool, function);
}

}  // namespace zandrel
