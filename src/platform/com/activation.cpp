#include "platform/com/activation.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

std::mutex sources_mutex;
std::vector<ClassObjectGetter> sources;

std::vector<ClassObjectGetter> KnownSources() {
  const std::lock_guard lock(sources_mutex);
  return sources;
}

}  // namespace

void AddClassSource(ClassObjectGetter getter) {
  const std::lock_guard lock(sources_mutex);
  if (std::find(sources.begin(), sources.end(), getter) == sources.end()) sources.push_back(getter);
}

HRESULT AfCreateInstance(const GUID& clsid, IUnknown* outer, const GUID& iid, void** object) {
  for (const ClassObjectGetter getter : KnownSources()) {
    ComPtr<IClassFactory> factory;
    const HRESULT hr = getter(clsid, IClassFactory::kIid, factory.Receive());
    if (hr == CLASS_E_CLASSNOTAVAILABLE) continue;
    RETURN_IF_FAILED(hr);
    return factory->CreateInstance(outer, iid, object);
  }
  return Fail(REGDB_E_CLASSNOTREG, "No loaded module has the class {}.", ToString(clsid));
}

}  // namespace zandrel
