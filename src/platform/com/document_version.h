#pragma once

#include "platform/com/unknown.h"

namespace zandrel {

// Of an object that can be saved: whether a stream of that document version can hold it.
struct IDocumentVersionSupport : IUnknown {
  static constexpr GUID kIid = "{C9E7A782-3DDC-411F-8A66-908C579F123D}"_guid;

  virtual HRESULT IsSupportedAtVersion(int document_version, bool* supported) = 0;
  // Leaves `replacement` as it is when nothing can stand for the object in such a stream.
  virtual HRESULT ConvertToSupportedObject(int document_version, ComPtr<IUnknown>& replacement) = 0;
};

}  // namespace zandrel
