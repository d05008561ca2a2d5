#pragma once

#include <array>

#include "module/com/af_clone.h"
#include "platform/com/document_version.h"
#include "platform/com/error_info.h"

namespace zandrel {

// The base of the job and its result handler, whose saved forms begin with the same version. See docs/formats.md.
template <class... Interfaces>
class VersionedClone : public AFClone<IDocumentVersionSupport, Interfaces...> {
 public:
  HRESULT IsSupportedAtVersion(int document_version, bool* supported) override {
    if (!supported) return E_POINTER;
    *supported = document_version >= kFirstDocumentVersion;
    return S_OK;
  }
  HRESULT ConvertToSupportedObject(int, ComPtr<IUnknown>&) override { return S_OK; }

 protected:
  using AFClone<IDocumentVersionSupport, Interfaces...>::AFClone;

  static constexpr int16_t kSavedVersion = 1;

  // -1 for a stream that cannot hold the object.
  static int16_t SaveVersionFor(const IStream& stream) {
    constexpr std::array<int16_t, kFirstDocumentVersion + 1> kByDocumentVersion{-1, -1, -1, -1, kSavedVersion};
    return AfStreamGetSaveVersion(stream, kByDocumentVersion);
  }

  static HRESULT ReadVersion(IStream& stream) {
    int16_t version = 0;
    RETURN_IF_FAILED(AfStreamRead(stream, version));
    return version == kSavedVersion ? S_OK : Fail(E_FAIL, "The saved object has the unknown version {}.", version);
  }

 private:
  static constexpr int kFirstDocumentVersion = 4;
};

}  // namespace zandrel
