#include "entrypoints/registration.h"

#include "module/com/object.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry_file.h"

namespace zandrel {
namespace {

constexpr RegistryRoot kRoot = RegistryRoot::kClasses;
constexpr GUID kTypeLibrary = "{D1AE5921-F2AC-437E-B79A-4A1BF0F4CBBC}"_guid;
constexpr GUID kProgrammableCategory = "{40FC6ED5-2438-11CF-A3DB-080036F12502}"_guid;

std::string ClassKey(const GUID& clsid) { return fmt::format("CLSID\\{}", ToString(clsid)); }

std::string Versioned(const std::string& prog_id) { return prog_id + ".1"; }

// The ProgID keys are looked for under the prefix that the class is registered with, which need not be ours.
HRESULT RemoveClassRegistration(RegistryFile& registry, const ClassTableEntry& row) {
  const std::string registered = registry.ProgID(row.clsid).value_or("");
  const size_t dot = registered.find('.');
  if (dot == std::string::npos) return S_OK;
  const std::string prog_id = registered.substr(0, dot + 1) + row.class_name;
  RETURN_IF_FAILED(registry.DeleteRegistryTree(kRoot, ClassKey(row.clsid)));
  RETURN_IF_FAILED(registry.DeleteRegistryTree(kRoot, prog_id));
  return registry.DeleteRegistryTree(kRoot, Versioned(prog_id));
}

HRESULT RegisterClassEntry(RegistryFile& registry, const ClassTableEntry& row, const FileSystemPath& module) {
  if (module.IsEmpty()) return Fail(E_FAIL, "The library's own file cannot be found.");
  IgnoreFailure(RemoveClassRegistration(registry, row));

  const std::string class_key = ClassKey(row.clsid);
  const std::string prog_id = ProgIdOf(row.class_name);
  const std::string versioned = Versioned(prog_id);
  const struct {
    std::string key;
    std::string value;
    std::string_view name = "";
  } values[] = {
      {class_key, prog_id},
      {class_key + "\\InprocServer32", module.Absolute().Text()},
      {class_key + "\\InprocServer32", "Apartment", "ThreadingModel"},
      {prog_id, prog_id},
      {prog_id + "\\CLSID", ToString(row.clsid)},
      {prog_id + "\\CurVer", versioned},
      {versioned, prog_id},
      {versioned + "\\CLSID", ToString(row.clsid)},
      {class_key + "\\VersionIndependentProgID", prog_id},
      {class_key + "\\ProgID", versioned},
      {class_key + "\\TypeLib", ToString(kTypeLibrary)},
  };
  for (const auto& [key, value, name] : values) RETURN_IF_FAILED(registry.SetValue(kRoot, key, name, value));
  return registry.CreateKey(kRoot, class_key + "\\Implemented Categories\\" + ToString(kProgrammableCategory));
}

template <class Change>
HRESULT ChangeEachClass(std::span<const ClassTableEntry> classes, Change change) {
  RegistryFile registry;
  HRESULT hr = registry.LoadForUpdate();
  if (FAILED(hr)) return SELFREG_E_CLASS;
  for (const ClassTableEntry& row : classes) {
    hr = change(registry, row);
    if (FAILED(hr)) break;
  }
  const HRESULT saved = registry.Save();
  return FAILED(hr) || FAILED(saved) ? SELFREG_E_CLASS : S_OK;
}

}  // namespace

HRESULT RegisterClasses(std::span<const ClassTableEntry> classes, const FileSystemPath& module) {
  return ChangeEachClass(classes, [&](RegistryFile& registry, const ClassTableEntry& row) {
    return RegisterClassEntry(registry, row, module);
  });
}

HRESULT UnregisterClasses(std::span<const ClassTableEntry> classes) {
  return ChangeEachClass(classes, RemoveClassRegistration);
}

}  // namespace zandrel
