#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace zandrel {

// The root of every COM interface. Each interface names its ID in `kIid`.
struct IUnknown {
  static constexpr GUID kIid = "{00000000-0000-0000-C000-000000000046}"_guid;

  virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Holds one reference to a COM object, or nothing.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& other) : ComPtr(other.Get()) {}
  ~ComPtr() {
    if (object_) object_->Release();
  }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes over a reference that the caller already owns.
  static ComPtr Adopt(T* object) {
    ComPtr result;
    result.object_ = object;
    return result;
  }
  T* Detach() { return std::exchange(object_, nullptr); }

  // Empties the pointer and gives its address, for `QueryInterface` and its kin to fill.
  void** Receive() {
    *this = nullptr;
    return reinterpret_cast<void**>(&object_);
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// The interface `I` of `object`; empty when there is no object or it lacks the interface.
template <class I, class T>
ComPtr<I> QueryAs(T* object) {
  ComPtr<I> result;
  if (object) IgnoreFailure(object->QueryInterface(I::kIid, result.Receive()));
  return result;
}

// For writing `QueryInterface`: hands out `self` with a new reference if `iid` asks for `I`.
template <class I>
bool OfferInterface(std::type_identity_t<I>* self, const GUID& iid, void** object) {
  if (iid != I::kIid) return false;
  self->AddRef();
  *object = self;
  return true;
}

}  // namespace zandrel
