#pragma once

#include "platform/com/unknown.h"

namespace zandrel {

// An ordered list of COM objects.
struct IArray : IUnknown {
  static constexpr GUID kIid = "{AAFB54D9-AAF8-11D2-87F3-0000F8751720}"_guid;

  virtual int Count() const = 0;
  // Null when there is no such element. The array keeps the reference.
  virtual IUnknown* Element(int index) const = 0;
  virtual void Add(IUnknown* element) = 0;
};

ComPtr<IArray> NewArray();

}  // namespace zandrel
