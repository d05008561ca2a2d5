/*
 * Implements the identity, lifetime and error source that the library's COM classes share. Queries
 * that a class does not answer itself end in the base, which hands out the object's own unknown or
 * makes a small helper object for class identity or error support. Such a helper refers back to
 * its owner and holds a reference on it. Constructor and destructor keep the module's object count
 * in step with the living objects.
 */
#include "module/com/object.h"

#include <new>

#include "module/com/module_state.h"
#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"

namespace zandrel {
namespace {

// An interface that is made on demand. It keeps its owner alive, and shares its identity.
template <class Interface>
class TearOff : public ComObject<Interface> {
 public:
  explicit TearOff(kelm::Unknown& owner) : owner_(owner), reference_(&owner.InternalUnknown()) {}
  HRESULT QueryInterface(const GUID& iid, void** object) override { return reference_->QueryInterface(iid, object); }

 protected:
  kelm::Unknown& owner_;

 private:
  ComPtr<IKELMInternalUnknown> reference_;
};

class ErrorInfoImpl final : public TearOff<ISupportErrorInfo> {
 public:
  using TearOff::TearOff;
  // The interface asked about does not matter: the helper is made just for classes that name an
  // error source, and the answer covers the whole class.
  HRESULT InterfaceSupportsErrorInfo(const GUID&) override { return S_OK; }
};

class ClassIDImpl final : public TearOff<IClassID> {
 public:
  using TearOff::TearOff;
  HRESULT GetCLSID(GUID* clsid) override { return owner_.GetCLSID(clsid); }

  HRESULT GetProgID(std::string* prog_id) override {
    if (!prog_id) return E_POINTER;
    GUID clsid;
    if (FAILED(GetCLSID(&clsid))) return E_FAIL;
    return CatchExceptions([&] { return ProgIDFromCLSID(clsid, *prog_id); });
  }
};

// Allocates without throwing, as the query that leads here has no exception handler and must
// report E_OUTOFMEMORY. The cast comes before the conversion to `void*`, so the caller gets the
// address of the interface itself.
template <class Interface, class Implementation>
HRESULT MakeTearOff(kelm::Unknown& owner, void** object) {
  *object = static_cast<Interface*>(new (std::nothrow) Implementation(owner));
  return *object ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

std::string ProgIdOf(std::string_view class_name) { return fmt::format("kelmGeoprocessing.{}", class_name); }

HRESULT UnknownErrorBase::ReportError(HRESULT hr, std::string text, const GUID& iid) const {
  // With an empty text the thread's earlier error information stays in place, and just the code
  // goes back.
  if (!text.empty()) SetErrorInfo(ErrorInfo{std::move(text), GetErrorSource(), GetHelpFile(), iid});
  return hr;
}

HRESULT UnknownErrorBase::ReportError(HRESULT hr, StringId text, const GUID& iid) const {
  return ReportError(hr, LoadString(text), iid);
}

namespace kelm {

Unknown::Unknown(IUnknown* outer, const ClassInfo& info) : outer_(outer), info_(info) { ++ModuleObjectCount; }

Unknown::~Unknown() { --ModuleObjectCount; }

HRESULT Unknown::GetCLSID(GUID* clsid) const {
  if (!clsid) return E_POINTER;
  *clsid = info_.clsid;
  return S_OK;
}

// The quotes are part of both texts, as hosts have always seen them.
std::string Unknown::GetErrorSource() const { return info_.names_error_source ? '"' + ProgIdOf(info_.name) + '"' : ""; }

// The raw literal is two quote characters, so the help file of a class with an error source is not
// an empty text.
std::string Unknown::GetHelpFile() const { return info_.names_error_source ? R"("")" : ""; }

HRESULT Unknown::InternalQueryInterface(const GUID& iid, void** object) {
  // Offers the inner unknown and not the controlling one. An outer object needs it to manage this
  // one without being called back in a circle.
  if (OfferInterface<IUnknown>(&internal_, iid, object)) return S_OK;
  if (iid == IClassID::kIid) return MakeTearOff<IClassID, ClassIDImpl>(*this, object);
  if (iid == ISupportErrorInfo::kIid && info_.names_error_source) {
    return MakeTearOff<ISupportErrorInfo, ErrorInfoImpl>(*this, object);
  }
  return E_NOINTERFACE;
}

uint32_t Unknown::InternalRelease() {
  // The count is kept in a local, since the member is gone after the `delete` and another thread
  // may change it before that.
  const uint32_t left = --references_;
  if (left == 0) {
    // Runs while the object is still whole, so an override in a derived class is reached; from the
    // base destructor it would not be.
    FinalRelease();
    delete this;
  }
  return left;
}

HRESULT Unknown::Internal::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  return owner_.InternalQueryInterface(iid, object);
}

}  // namespace kelm
}  // namespace zandrel
