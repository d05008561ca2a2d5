#pragma once

#include "platform/com/stream.h"

namespace zandrel {

struct IPersist : IUnknown {
  static constexpr GUID kIid = "{0000010C-0000-0000-C000-000000000046}"_guid;

  virtual HRESULT GetClassID(GUID* clsid) = 0;
};

struct IPersistStream : IPersist {
  static constexpr GUID kIid = "{00000109-0000-0000-C000-000000000046}"_guid;

  // S_OK when there are unsaved changes, otherwise S_FALSE.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream& stream) = 0;
  virtual HRESULT Save(IStream& stream) = 0;
  virtual HRESULT GetSizeMax(uint64_t* size) = 0;
};

struct IClone : IUnknown {
  static constexpr GUID kIid = "{9BFF8AEB-E415-11D0-943C-080009EEBECB}"_guid;

  virtual HRESULT Clone(ComPtr<IClone>& clone) = 0;
  // Takes on the value of another object of the same class.
  virtual HRESULT Assign(IClone* source) = 0;
  virtual HRESULT IsEqual(IClone* other, bool& equal) = 0;
  // S_FALSE when they are two objects.
  virtual HRESULT IsIdentical(IClone* other, bool& identical) = 0;
};

// An object's record is its class ID, a reserved 32-bit word, and what its `Save` writes. That of no object has a class
// ID of zeros. E_NOINTERFACE for an object without `IPersistStream`.
HRESULT SaveObject(IUnknown* object, IStream& stream);

// Creates an object of the saved class and loads it. The record of no object gives S_OK and null.
HRESULT LoadObject(IStream& stream, const GUID& iid, void** object);

template <class I>
HRESULT LoadObject(IStream& stream, ComPtr<I>& object) {
  return LoadObject(stream, I::kIid, object.Receive());
}

// Reads a record as far as the object's own data.
HRESULT ReadObjectHeader(IStream& stream, GUID& clsid);

}  // namespace zandrel
