#include "module/com/af_clone.h"

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// A new stream that holds the object's record and stands at its start.
HRESULT SaveToMemory(IUnknown* object, ComPtr<IStream>& stream) {
  stream = CreateMemoryStream();
  RETURN_IF_FAILED(SaveObject(object, *stream));
  return stream->Seek(0);
}

HRESULT GetSavedForm(IUnknown* object, std::string& bytes) {
  return CatchExceptions([&] {
    ComPtr<IStream> stream;
    RETURN_IF_FAILED(SaveToMemory(object, stream));
    return ReadWholeStream(*stream, bytes);
  });
}

}  // namespace

HRESULT CloneThroughStream(IPersistStream& object, ComPtr<IClone>& clone) {
  return CatchExceptions([&] {
    ComPtr<IStream> stream;
    const HRESULT hr = SaveToMemory(&object, stream);
    clone = nullptr;  // Only now, as it may hold the last reference to `object`.
    return FAILED(hr) ? hr : LoadObject(*stream, clone);
  });
}

HRESULT AssignThroughStream(IPersistStream& object, IUnknown* source) {
  if (!source) return Fail(E_INVALIDARG, "There is no object to assign from.");
  return CatchExceptions([&] {
    ComPtr<IStream> stream;
    // A save or a load that fails is returned: answering S_OK would report an object left unchanged, or half loaded,
    // as a copy of the source.
    RETURN_IF_FAILED(SaveToMemory(source, stream));
    GUID saved_class, own_class;
    RETURN_IF_FAILED(ReadObjectHeader(*stream, saved_class));
    RETURN_IF_FAILED(object.GetClassID(&own_class));
    if (saved_class != own_class) return Fail(E_FAIL, "An object can only be assigned from one of its own class.");
    return object.Load(*stream);
  });
}

bool SavedFormsAreEqual(IUnknown* a, IUnknown* b) {
  const PreservedErrorInfo preserved;
  std::string form_a, form_b;
  return SUCCEEDED(GetSavedForm(a, form_a)) && SUCCEEDED(GetSavedForm(b, form_b)) && form_a == form_b;
}

}  // namespace zandrel
