// All that libzandrel.so exports; see exports.map.
#include "entrypoints/class_hash.h"
#include "entrypoints/registration.h"
#include "module/com/module_state.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {
namespace {

HRESULT FindClassObject(const GUID& clsid, const GUID& iid, void** object) {
  static const ClassHash index(ClassTable());
  const ClassTableEntry* row = index.Find(clsid);
  return row ? row->factory->QueryInterface(iid, object) : CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  return CatchExceptions([&] { return FindClassObject(clsid, iid, object); });
}

HRESULT DllCanUnloadNow() { return ModuleObjectCount > 0 ? S_FALSE : S_OK; }

// The library is registered by its own two entry points, below.
HRESULT DllRegisterServer() { return S_OK; }
HRESULT DllUnregisterServer() { return S_OK; }

HRESULT kelmDllRegisterServer() {
  return CatchExceptions(
      [] { return RegisterClasses(ClassTable(), ModulePath(reinterpret_cast<const void*>(&FindClassObject))); });
}

HRESULT kelmDllUnregisterServer() {
  return CatchExceptions([] { return UnregisterClasses(ClassTable()); });
}

HRESULT kelmDllGetClassInfo(int index, GUID& clsid, const char*& class_name) {
  return CatchExceptions([&] {
    if (index < 0 || static_cast<size_t>(index) >= ClassTable().size()) return S_FALSE;
    clsid = ClassTable()[index].clsid;
    class_name = ClassTable()[index].class_name;
    return S_OK;
  });
}

}  // extern "C"
}  // namespace zandrel
