#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "portal/archive/internal/codec_interfaces.h"

namespace zandrel::kelmSevenZip {

// The entry points of the loaded codec library. It stays loaded until the process ends.
class Codec {
 public:
  HRESULT Load(const FileSystemPath& library);

  template <class I>
  HRESULT CreateHandler(const GUID& format, ComPtr<I>& handler) const {
    const bool made = create_object_(&format, &I::kIid, handler.Receive()) == S_OK && handler;
    return made ? S_OK : Fail(E_FAIL, "The archive codec has no handler for the format.");
  }

  // Text that crosses to the codec must come from its allocator, and go back to it.
  PROPVARIANT TextValue(std::string_view text) const;
  void Clear(PROPVARIANT& value) const { IgnoreFailure(clear_variant_(&value)); }

 private:
  HRESULT (*create_object_)(const GUID* clsid, const GUID* iid, void** object) = nullptr;
  wchar_t* (*allocate_string_)(const wchar_t* text) = nullptr;
  HRESULT (*clear_variant_)(PROPVARIANT* value) = nullptr;
};

PROPVARIANT BooleanValue(bool value);
PROPVARIANT UInt32Value(uint32_t value);
PROPVARIANT UInt64Value(uint64_t value);
PROPVARIANT TimeValue(const timespec& time);

// Nothing for a value of another type.
std::optional<std::string> AsText(const PROPVARIANT& value);
std::optional<timespec> AsTime(const PROPVARIANT& value);

// The codec calls back on threads of its own and hands back only a code, so the reason for the first failure of an
// operation is kept here.
class FirstFailure {
 public:
  // Runs the body of a callback, which no exception may leave.
  template <class Body>
  HRESULT Guard(Body&& body) noexcept {
    const HRESULT hr = CatchExceptions(body);
    if (FAILED(hr)) Keep(DescribeFailure(hr));
    return hr;
  }

  void Keep(std::string reason);
  // S_OK when the codec answered it and nothing failed; otherwise E_FAIL: "Cannot <action> '<archive>'. <reason>"
  HRESULT Outcome(HRESULT codec_result, std::string_view action, const FileSystemPath& archive) const;

 private:
  mutable std::mutex mutex_;
  std::string reason_;
};

}  // namespace zandrel::kelmSevenZip
