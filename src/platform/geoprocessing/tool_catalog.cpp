/*
 * Keeps one process-wide catalog of tools by name, in two maps under one mutex: library tools,
 * created by class id, and stock tools, created by a registered function. Loading a library first
 * makes its class getter known, then walks its class list and records each class that can be
 * created as a tool. CreateTool looks among the library tools first, so one of them hides a stock
 * tool of the same name.
 */
#include "platform/geoprocessing/tool_catalog.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/activation.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

struct Catalog {
  std::mutex mutex;
  std::map<std::string, ToolEntry, LessNoCase> library_tools;
  std::map<std::string, std::function<ComPtr<IGPFunction>()>, LessNoCase> stock_tools;
};

// The static is built on the first call, so a tool can be added even while other statics are still
// being initialized.
Catalog& TheCatalog() {
  static Catalog catalog;
  return catalog;
}

// The library is never unloaded: its objects may outlive any one caller.
template <class Function>
HRESULT FindEntryPoint(const FileSystemPath& library, const char* name, Function& function) {
  // Loading the same file again gives the same handle, so CallEntryPoint works on the library that
  // LoadToolLibrary loaded. RTLD_LOCAL keeps its symbols from resolving those of libraries loaded
  // later.
  void* module = dlopen(library.Absolute().Native().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) return Fail(E_FAIL, "Cannot load the tool library: {}", dlerror());
  function = reinterpret_cast<Function>(dlsym(module, name));
  return function ? S_OK : Fail(E_FAIL, "'{}' has no entry point {}.", library.Text(), name);
}

}  // namespace

FileSystemPath DefaultToolLibrary() {
  if (const auto library = GetEnvironmentVariable("ZANDREL_LIBRARY")) return *library;
  // A program /opt/z/bin/run gives /opt/z/lib/libzandrel.so.
  return ProgramPath().Parent().Parent() / "lib/libzandrel.so";
}

HRESULT LoadToolLibrary(const FileSystemPath& library) {
  ClassObjectGetter get_class_object = nullptr;
  ClassInfoGetter get_class_info = nullptr;
  RETURN_IF_FAILED(FindEntryPoint(library, "DllGetClassObject", get_class_object));
  RETURN_IF_FAILED(FindEntryPoint(library, "kelmDllGetClassInfo", get_class_info));
  // This comes before the loop, which creates the library's classes by their ids.
  AddClassSource(get_class_object);

  GUID clsid;
  const char* class_name = nullptr;
  for (int index = 0; get_class_info(index, clsid, class_name) == S_OK; ++index) {
    ComPtr<IGPFunction> tool;
    const HRESULT hr = AfCreateInstance(clsid, tool);
    // A class without the tool interface is passed over. Any other failure ends the loading, and
    // the tools recorded so far stay known.
    if (hr == E_NOINTERFACE) continue;
    RETURN_IF_FAILED(hr);
    const ToolEntry entry{tool->get_Name(), tool->get_DisplayName(), class_name, clsid};
    // Locked only for the insertion, after the tool's own code has run.
    const std::lock_guard lock(TheCatalog().mutex);
    // The first tool of a name stays; a later one whose name differs only in case is not added.
    TheCatalog().library_tools.try_emplace(entry.name, entry);
  }
  return S_OK;
}

HRESULT CallEntryPoint(const FileSystemPath& library, const char* name) {
  HRESULT (*function)() = nullptr;
  RETURN_IF_FAILED(FindEntryPoint(library, name, function));
  return function();
}

std::vector<ToolEntry> ListTools() {
  const std::lock_guard lock(TheCatalog().mutex);
  std::vector<ToolEntry> tools;
  for (const auto& [name, entry] : TheCatalog().library_tools) tools.push_back(entry);
  return tools;
}

void AddStockTool(std::string name, std::function<ComPtr<IGPFunction>()> create) {
  const std::lock_guard lock(TheCatalog().mutex);
  // Unlike a library tool, a stock tool added again under its name replaces the earlier one.
  TheCatalog().stock_tools.insert_or_assign(std::move(name), std::move(create));
}

std::vector<std::string> ListStockTools() {
  const std::lock_guard lock(TheCatalog().mutex);
  std::vector<std::string> names;
  for (const auto& [name, create] : TheCatalog().stock_tools) names.push_back(name);
  return names;
}

HRESULT CreateTool(std::string_view name, ComPtr<IGPFunction>& tool) {
  Catalog& catalog = TheCatalog();
  const std::lock_guard lock(catalog.mutex);
  if (const auto found = catalog.library_tools.find(name); found != catalog.library_tools.end()) {
    return AfCreateInstance(found->second.clsid, tool);
  }
  const auto found = catalog.stock_tools.find(name);
  if (found == catalog.stock_tools.end()) return Fail(REGDB_E_CLASSNOTREG, "There is no tool '{}'.", name);
  // The function runs with the catalog locked, so it must not call back into the catalog: the
  // mutex is not recursive.
  tool = found->second();
  return S_OK;
}

}  // namespace zandrel
