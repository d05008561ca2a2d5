#pragma once

#include <atomic>

#include "platform/com/unknown.h"

namespace zandrel {

// The base of the platform's own COM objects: counts references and answers for the listed interfaces.
template <class First, class... Others>
class ComObject : public First, public Others... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    const bool found = OfferInterface<IUnknown>(static_cast<First*>(this), iid, object) ||
                       OfferInterface<First>(this, iid, object) || (OfferInterface<Others>(this, iid, object) || ...);
    return found ? S_OK : E_NOINTERFACE;
  }

  uint32_t AddRef() override { return ++references_; }

  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> references_ = 1;
};

template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  return ComPtr<T>::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace zandrel
