/*
 * Saves and loads objects as records whose class ID tells the loader what to create. The header is
 * written and read in one fixed order, and the object itself handles the data after it.
 */
#include "platform/com/persistence.h"

#include "platform/com/activation.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

HRESULT WriteObjectHeader(IStream& stream, const GUID& clsid) {
  RETURN_IF_FAILED(stream.Write(clsid.bytes.data(), clsid.bytes.size()));
  return AfStreamWrite(stream, uint32_t{0});
}

}  // namespace

HRESULT SaveObject(IUnknown* object, IStream& stream) {
  if (!object) return WriteObjectHeader(stream, GUID{});
  const auto persistence = QueryAs<IPersistStream>(object);
  // Nothing has been written at this point, so a refused object leaves the stream as it was.
  if (!persistence) return Fail(E_NOINTERFACE, "The object cannot be saved to a stream.");
  GUID clsid;
  RETURN_IF_FAILED(persistence->GetClassID(&clsid));
  RETURN_IF_FAILED(WriteObjectHeader(stream, clsid));
  return persistence->Save(stream);
}

HRESULT LoadObject(IStream& stream, const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  GUID clsid;
  RETURN_IF_FAILED(ReadObjectHeader(stream, clsid));
  // The record of no object ends with its header, so after these 20 bytes the stream stands at
  // whatever follows.
  if (clsid == GUID{}) return S_OK;
  ComPtr<IPersistStream> persistence;
  RETURN_IF_FAILED(AfCreateInstance(clsid, persistence));
  // If loading fails, the half-loaded object is released with `persistence` and the caller's
  // pointer stays null.
  RETURN_IF_FAILED(persistence->Load(stream));
  return persistence->QueryInterface(iid, object);
}

HRESULT ReadObjectHeader(IStream& stream, GUID& clsid) {
  RETURN_IF_FAILED(stream.Read(clsid.bytes.data(), clsid.bytes.size()));
  // The word is read only to move past it. Its value is not checked.
  uint32_t reserved = 0;
  return AfStreamRead(stream, reserved);
}

}  // namespace zandrel
