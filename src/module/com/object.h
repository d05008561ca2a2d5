#pragma once

#include <atomic>
#include <string>

#include "platform/com/activation.h"
#include "resources/string_table.h"

namespace zandrel {

// What the class table knows of a class. Every creatable class has one, named `kClass`.
struct ClassInfo {
  const char* name;
  GUID clsid;
  // A class that names an error source supports `ISupportErrorInfo`.
  bool names_error_source = false;
};

// The version-independent ProgID: "kelmGeoprocessing.GPDeleteService".
std::string ProgIdOf(std::string_view class_name);

// An object's own unknown, which never delegates to an outer object.
using IKELMInternalUnknown = IUnknown;

class UnknownErrorBase {
 public:
  // Both are empty for a class that names no error source.
  virtual std::string GetErrorSource() const = 0;
  virtual std::string GetHelpFile() const = 0;

  // Puts a description into the thread's error information and hands `hr` back.
  HRESULT ReportError(HRESULT hr, std::string text, const GUID& iid) const;
  HRESULT ReportError(HRESULT hr, StringId text, const GUID& iid) const;

 protected:
  ~UnknownErrorBase() = default;
};

namespace kelm {

// The base of every COM class of the library: reference count, aggregation, class identity and error source.
// Classes derive from it through `Object`, below.
class Unknown : public UnknownErrorBase {
 public:
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  HRESULT GetCLSID(GUID* clsid) const;
  std::string GetErrorSource() const override;
  std::string GetHelpFile() const override;

  // Answers `IUnknown`, `IClassID` and `ISupportErrorInfo`. A class offers its own interfaces first, then calls this.
  virtual HRESULT InternalQueryInterface(const GUID& iid, void** object);
  uint32_t InternalAddRef() { return ++references_; }
  uint32_t InternalRelease();

  IKELMInternalUnknown& InternalUnknown() { return internal_; }

 protected:
  // The object is born with one reference. `outer` is null unless it is made inside an aggregate.
  Unknown(IUnknown* outer, const ClassInfo& info);
  virtual ~Unknown();

  // Called once, just before the destructor.
  virtual void FinalRelease() {}

  IUnknown& ControllingUnknown() { return outer_ ? *outer_ : internal_; }

 private:
  class Internal final : public IKELMInternalUnknown {
   public:
    explicit Internal(Unknown& owner) : owner_(owner) {}
    HRESULT QueryInterface(const GUID& iid, void** object) override;
    uint32_t AddRef() override { return owner_.InternalAddRef(); }
    uint32_t Release() override { return owner_.InternalRelease(); }

   private:
    Unknown& owner_;
  };

  Internal internal_{*this};
  IUnknown* outer_;  // Not counted: the outer object owns this one.
  const ClassInfo& info_;
  std::atomic<uint32_t> references_ = 1;
};

// An `Unknown` that implements and answers for `Interfaces`, whose own `IUnknown` calls go to the controlling unknown.
template <class... Interfaces>
class Object : public Unknown, public Interfaces... {
 public:
  HRESULT QueryInterface(const GUID& iid, void** object) final {
    return ControllingUnknown().QueryInterface(iid, object);
  }
  uint32_t AddRef() final { return ControllingUnknown().AddRef(); }
  uint32_t Release() final { return ControllingUnknown().Release(); }

  HRESULT InternalQueryInterface(const GUID& iid, void** object) override {
    return (OfferInterface<Interfaces>(this, iid, object) || ...) ? S_OK : Unknown::InternalQueryInterface(iid, object);
  }

 protected:
  using Unknown::Unknown;
};

}  // namespace kelm
}  // namespace zandrel
