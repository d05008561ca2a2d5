/*
 * Creates the library's COM objects and counts server locks together with living objects, so that
 * either keeps the module loaded.
 */
#include "module/com/class_factory.h"

#include "module/com/module_state.h"
#include "platform/com/error_info.h"

namespace zandrel {

HRESULT ClassFactoryBase::CreateInstance(IUnknown* outer, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IUnknown::kIid) return CLASS_E_NOAGGREGATION;
  return CatchExceptions([&] {
    // `Adopt` takes over the reference the object is born with, so a failed query destroys the
    // object on return.
    const auto created = ComPtr<IKELMInternalUnknown>::Adopt(&Construct(outer)->InternalUnknown());
    return created->QueryInterface(iid, object);
  });
}

HRESULT ClassFactoryBase::LockServer(bool lock) {
  ModuleObjectCount += lock ? 1 : -1;
  return S_OK;
}

}  // namespace zandrel
