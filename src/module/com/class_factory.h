#pragma once

#include "module/com/object.h"
#include "platform/com/com_object.h"

namespace zandrel {

class ClassFactoryBase : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** object) override;
  HRESULT LockServer(bool lock) override;

 private:
  virtual kelm::Unknown* Construct(IUnknown* outer) const = 0;
};

// `T` is a `kelm::Unknown` that is constructed from the outer unknown alone.
template <class T>
class ClassFactory final : public ClassFactoryBase {
  kelm::Unknown* Construct(IUnknown* outer) const override { return new T(outer); }
};

}  // namespace zandrel
