#pragma once

#include "module/com/object.h"
#include "platform/com/persistence.h"

namespace zandrel {

// Copying and comparing by way of the saved form.
HRESULT CloneThroughStream(IPersistStream& object, ComPtr<IClone>& clone);
HRESULT AssignThroughStream(IPersistStream& object, IUnknown* source);
// False when either cannot be saved.
bool SavedFormsAreEqual(IUnknown* a, IUnknown* b);

// The base of a class that can be copied, assigned and compared by value. The class supplies `Load` and `Save`, and
// needs a row in the class table, from which its clones are created.
template <class... Interfaces>
class AFClone : public kelm::Object<IClone, IPersistStream, Interfaces...> {
  using Base = kelm::Object<IClone, IPersistStream, Interfaces...>;

 public:
  HRESULT InternalQueryInterface(const GUID& iid, void** object) override {
    return OfferInterface<IPersist>(this, iid, object) ? S_OK : Base::InternalQueryInterface(iid, object);
  }

  HRESULT GetClassID(GUID* clsid) override { return Base::GetCLSID(clsid); }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  // No limit is known in advance, so `size` stays as it is.
  HRESULT GetSizeMax(uint64_t* /*size*/) override { return S_OK; }

  HRESULT Clone(ComPtr<IClone>& clone) override { return CloneThroughStream(*this, clone); }
  HRESULT Assign(IClone* source) override { return AssignThroughStream(*this, source); }

  HRESULT IsEqual(IClone* other, bool& equal) override {
    equal = other && SavedFormsAreEqual(static_cast<IClone*>(this), other);
    return S_OK;
  }

  HRESULT IsIdentical(IClone* other, bool& identical) override {
    identical = QueryAs<IUnknown>(this).Get() == QueryAs<IUnknown>(other).Get();
    return identical ? S_OK : S_FALSE;
  }

 protected:
  using Base::Base;

  bool dirty_ = false;
};

}  // namespace zandrel
