#pragma once

#include <string_view>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel {

// Checks a storage description as it stands in a file. A packet size of 0 stands for the default.
inline HRESULT MakeStorageInfo(std::string_view format_name, int packet_size, CacheStorageInfo& storage) {
  const std::optional<StorageFormat> format = ParseStorageFormat(format_name);
  if (!format) return Fail(E_INVALIDARG, "'{}' is not a storage format.", format_name);
  if (packet_size < 0 || packet_size > kMaxBundleSize) {
    return Fail(E_INVALIDARG, "A bundle cannot be {} tiles wide.", packet_size);
  }
  storage = {*format, packet_size == 0 ? kDefaultBundleSize : packet_size};
  return S_OK;
}

}  // namespace zandrel
