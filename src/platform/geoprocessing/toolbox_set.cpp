/*
 * Reads and writes toolbox files as JSON, and finds and creates the tools that they list.
 * AddToolbox appends the tools of a file to one flat list, which FindTool searches in the order of
 * adding. OpenTool then hands the stock tool's name of the entry found to the catalog's
 * CreateTool. ClassifyToolboxValue works apart from the set: it tells paths and connection strings
 * from plain values by their text and by what exists on disk.
 */
#include "platform/geoprocessing/toolbox_set.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geoprocessing/tool_catalog.h"

namespace zandrel {

FileSystemPath GetCurrentInstallDir() {
  // The function's own address tells which module holds it: /opt/z/lib/libzandrel.so leads to
  // /opt/z/share/zandrel, whichever program loaded it.
  const FileSystemPath library = ModulePath(reinterpret_cast<const void*>(&GetCurrentInstallDir));
  return library.Parent().Parent() / "share/zandrel";
}

FileSystemPath GeoprocessingUtil::GetSorvikInstallPath() { return GetCurrentInstallDir() / "toolboxes"; }

HRESULT ReadToolboxFile(const FileSystemPath& path, Toolbox& toolbox) {
  if (!path.Exists() || path.IsDirectory()) return Fail(E_FILENOTFOUND, "There is no toolbox '{}'.", path.Text());
  JsonObject json;
  if (FAILED(JsonObject::ReadFile(path, json)) || !json["tools"].AsArray()) {
    return Fail(E_INVALIDARG, "'{}' is not a toolbox.", path.Text());
  }
  // Filled apart from `toolbox`, which is assigned only once the whole file has been read, so a
  // failure leaves the caller's object as it was.
  Toolbox read{.name = json["name"].Text()};
  for (const JsonValue& entry : json["tools"].Elements()) {
    ToolboxTool& tool = read.tools.emplace_back();
    tool.name = entry["name"].Text();
    tool.stock_tool = entry["stockTool"].Text();
    // Only the name is required here. A tool without a stock tool can be listed, but OpenTool
    // refuses it.
    if (tool.name.empty()) return Fail(E_INVALIDARG, "A tool of the toolbox '{}' has no name.", path.Text());
    for (const JsonValue& parameter : entry["parameters"].Elements()) tool.parameters.push_back(parameter.Text());
    // Defaults may be left out, but a member of another type, such as an array, fails the whole
    // file.
    if (entry.Members().Has("defaults") && !entry["defaults"].AsObject()) {
      return Fail(E_INVALIDARG, "The defaults of the tool '{}' of the toolbox '{}' are no object.", tool.name,
                  path.Text());
    }
    tool.defaults = entry["defaults"].Members().Clone();
  }
  toolbox = std::move(read);
  return S_OK;
}

HRESULT WriteToolboxFile(const FileSystemPath& path, const Toolbox& toolbox) {
  JsonArray tools;
  for (const ToolboxTool& tool : toolbox.tools) {
    JsonArray parameters;
    for (const std::string& parameter : tool.parameters) parameters.Add(parameter);
    JsonObject entry{{"name", tool.name}, {"stockTool", tool.stock_tool}, {"parameters", parameters}};
    // Left out when empty, which ReadToolboxFile accepts and reads back as no defaults.
    if (!tool.defaults.IsEmpty()) entry.Set("defaults", tool.defaults.Clone());
    tools.Add(entry);
  }
  const JsonObject json{{"name", toolbox.name}, {"tools", tools}};
  return path.Write(json.ToString(JsonStyle::kIndented) + "\n");
}

ToolboxValueKind ClassifyToolboxValue(const JsonValue& value, const FileSystemPath& folder, FileSystemPath& path) {
  // Cleared first, so it stays empty for every kind but kPath.
  path = {};
  if (!value.IsString() || value.Text().empty()) return ToolboxValueKind::kValue;
  const std::string text = value.Text();
  // A text with "=" is not tried as a path: "a=b" is a plain value even when a file has that name.
  if (text.find('=') != std::string::npos) {
    // A text that does not parse is an answer here, not an error, so the caller's error
    // information is kept.
    const PreservedErrorInfo preserved;
    PropertySet properties;
    if (SUCCEEDED(ParseConnectString(text, properties)) &&
        (!properties[ConnectionProperty::kDatabase].Text().empty() ||
         !properties[ConnectionProperty::kInstance].Text().empty())) {
      return ToolboxValueKind::kConnectionString;
    }
    return ToolboxValueKind::kValue;
  }
  if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")) return ToolboxValueKind::kValue;
  const FileSystemPath candidate(text);
  // With the folder /srv/box, "roads.gpkg" is looked for as /srv/box/roads.gpkg.
  const FileSystemPath absolute = candidate.IsAbsolute() ? candidate : (folder / text).Absolute();
  if (!absolute.Exists()) return ToolboxValueKind::kValue;
  // "/", "." or ".." is no data of a task: the toolbox's own folder and those above it are not.
  if (absolute.IsDirectory() && (absolute.Parent() == absolute || folder.Absolute().IsWithin(absolute))) {
    return ToolboxValueKind::kValue;
  }
  path = absolute;
  return ToolboxValueKind::kPath;
}

HRESULT ToolboxSet::AddToolbox(const FileSystemPath& path) {
  Toolbox toolbox;
  // Returns before either list changes, so a file that cannot be read leaves the set as it was.
  RETURN_IF_FAILED(ReadToolboxFile(path, toolbox));
  toolboxes_.push_back(path);
  tools_.insert(tools_.end(), toolbox.tools.begin(), toolbox.tools.end());
  return S_OK;
}

HRESULT ToolboxSet::FindTool(std::string_view name, const ToolboxTool*& tool) const {
  for (const ToolboxTool& candidate : tools_) {
    if (EqualsNoCase(candidate.name, name)) {
      // The first match wins when several toolboxes list the name. The pointer leads into
      // `tools_`, so adding another toolbox may invalidate it.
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
  // The same code as for a name that is not listed; only the text tells the two apart.
  if (tool->stock_tool.empty()) return Fail(REGDB_E_CLASSNOTREG, "The tool '{}' is run by no stock tool.", name);
  return CreateTool(tool->stock_tool, function);
}

}  // namespace zandrel
