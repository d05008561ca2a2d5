#include "platform/tiles/scheme/cache_info.h"

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::pair<StorageFormat, std::string_view> kStorageFormats[] = {{StorageFormat::kCompact, "compact"},
                                                                          {StorageFormat::kExploded, "exploded"},
                                                                          {StorageFormat::kCompactV2, "compactV2"}};
// Service descriptions, exported caches and packages name a format in full: "kelmMapCacheStorageModeCompactV2".
constexpr std::string_view kLongNamePrefix = "kelmMapCacheStorageMode";

}  // namespace

std::string StorageFormatToString(StorageFormat format) {
  for (const auto& [known, name] : kStorageFormats) {
    if (known == format) return std::string(name);
  }
  return {};
}

std::optional<StorageFormat> ParseStorageFormat(std::string_view name) {
  if (StartsWithNoCase(name, kLongNamePrefix)) name.remove_prefix(kLongNamePrefix.size());
  for (const auto& [format, known] : kStorageFormats) {
    if (EqualsNoCase(known, name)) return format;
  }
  return std::nullopt;
}

}  // namespace zandrel
