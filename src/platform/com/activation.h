#pragma once

#include <string>

#include "platform/com/unknown.h"

namespace zandrel {

struct IClassFactory : IUnknown {
  static constexpr GUID kIid = "{00000001-0000-0000-C000-000000000046}"_guid;

  virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

struct IClassID : IUnknown {
  static constexpr GUID kIid = "{9F9650F1-5F49-4041-BA0F-D10BAFF1D7BC}"_guid;

  virtual HRESULT GetCLSID(GUID* clsid) = 0;
  virtual HRESULT GetProgID(std::string* prog_id) = 0;
};

// The shape of a module's `DllGetClassObject`.
using ClassObjectGetter = HRESULT (*)(const GUID& clsid, const GUID& iid, void** object);

// Makes a module's classes known to `AfCreateInstance` for the rest of the process.
void AddClassSource(ClassObjectGetter getter);

// REGDB_E_CLASSNOTREG when no known module has the class.
HRESULT AfCreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** object);

template <class I>
HRESULT AfCreateInstance(const GUID& clsid, ComPtr<I>& object) {
  return AfCreateInstance(clsid, nullptr, I::kIid, object.Receive());
}

}  // namespace zandrel
