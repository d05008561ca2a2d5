#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/gp_function.h"

namespace zandrel {

// `share/zandrel` beside the `lib` folder that holds the platform library, in an installation as in the build tree.
FileSystemPath GetCurrentInstallDir();

namespace GeoprocessingUtil {
// The folder of the toolbox files: `toolboxes` in the installation folder.
FileSystemPath GetSorvikInstallPath();
}  // namespace GeoprocessingUtil

// A tool of a toolbox file: the name that callers use, the tool that runs it (one of the library or the platform's
// own), its parameters, and the values that it runs with when a caller leaves them out.
struct ToolboxTool {
  std::string name;
  std::string stock_tool;
  std::vector<std::string> parameters;
  JsonObject defaults;  // By parameter name.
};

// A toolbox file (docs/formats.md). A service of geoprocessing tasks publishes one: each tool is a task.
struct Toolbox {
  std::string name;
  std::vector<ToolboxTool> tools;
};

// E_FILENOTFOUND when there is no such file, E_INVALIDARG when it is not a toolbox.
HRESULT ReadToolboxFile(const FileSystemPath& path, Toolbox& toolbox);
// Replaces the file whole.
HRESULT WriteToolboxFile(const FileSystemPath& path, const Toolbox& toolbox);

// What a default value of a task stands for: data that the task reads or writes, or a plain value.
enum class ToolboxValueKind { kValue, kPath, kConnectionString };
// A text is a path when it names a file or folder that exists, taken from `folder` when it is relative; it is a
// connection string when it reads as one that names a database or an instance. `path` is the absolute path then. The
// root, and `folder` and the folders above it, are no data.
ToolboxValueKind ClassifyToolboxValue(const JsonValue& value, const FileSystemPath& folder, FileSystemPath& path);

// The tools of some toolbox files (docs/formats.md), and only those: a name that none of them lists opens nothing.
class ToolboxSet {
 public:
  // E_FILENOTFOUND when there is no such file, E_INVALIDARG when it is not a toolbox.
  HRESULT AddToolbox(const FileSystemPath& path);

  // The name ignores case. REGDB_E_CLASSNOTREG when no toolbox of the set lists it.
  HRESULT FindTool(std::string_view name, const ToolboxTool*& tool) const;
  // Creates the stock tool that runs the listed tool.
  HRESULT OpenTool(std::string_view name, ComPtr<IGPFunction>& function) const;

  const std::vector<ToolboxTool>& Tools() const { return tools_; }

 private:
  std::vector<FileSystemPath> toolboxes_;
  std::vector<ToolboxTool> tools_;
};

}  // namespace zandrel
