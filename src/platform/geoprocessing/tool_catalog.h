#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/gp_function.h"

// The tools that this process can run by name: those of the loaded library, and the platform's own.
namespace zandrel {

struct ToolEntry {
  std::string name;
  std::string display_name;
  std::string class_name;
  GUID clsid;
};

// The shape of the entry point `kelmDllGetClassInfo`, which lists a library's classes without the registry.
// S_FALSE when `index` is past the last one.
using ClassInfoGetter = HRESULT (*)(int index, GUID& clsid, const char*& class_name);

// libzandrel.so in "../lib" beside the program, or the file that ZANDREL_LIBRARY names.
FileSystemPath DefaultToolLibrary();
// Loads a library for the rest of the process and makes its classes and tools known.
HRESULT LoadToolLibrary(const FileSystemPath& library = DefaultToolLibrary());
// Calls an entry point without arguments, such as `kelmDllRegisterServer`.
HRESULT CallEntryPoint(const FileSystemPath& library, const char* name);

// The tools of the loaded libraries, ordered by name.
std::vector<ToolEntry> ListTools();

// Makes one of the platform's own tools known. These are run by name, but not listed with the library's.
void AddStockTool(std::string name, std::function<ComPtr<IGPFunction>()> create);
// The names of the platform's own tools, ordered by name.
std::vector<std::string> ListStockTools();

// The name ignores case. REGDB_E_CLASSNOTREG when there is no such tool.
HRESULT CreateTool(std::string_view name, ComPtr<IGPFunction>& tool);

}  // namespace zandrel
