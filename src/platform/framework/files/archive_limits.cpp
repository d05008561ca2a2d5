/*
 * Works out how many bytes and entries an archive may unpack to, from the settings, and counts
 * against that. A budget fixes its allowance from the archive's size on disk when it is made, then
 * adds up what is spent. The declared sizes of a table go through the same count as the written
 * bytes, so both meet one rule and one message.
 */
#include "platform/framework/files/archive_limits.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"

namespace zandrel {
namespace {

int64_t Setting(std::string_view name, int64_t fallback, int64_t unit = 1) {
  const int64_t value = GetRegInt(name, 0);
  return value > 0 ? value * unit : fallback;
}

HRESULT RefuseBytes(const std::string& name, const ArchiveLimits& limits, uint64_t bytes, int64_t packed_bytes) {
  // The sum is capped before the cast, or one above INT64_MAX would turn negative and be blamed on
  // the ratio.
  if (static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX)) > limits.max_inflated_bytes) {
    return Fail(E_FAIL, "The archive '{}' unpacks to more than {} MB, the limit of the setting ArchiveMaxInflatedMB.",
                name, limits.max_inflated_bytes / ArchiveLimits::kMegabyte);
  }
  return Fail(E_FAIL,
              "The archive '{}' unpacks to more than {} times its size of {} bytes, the limit of the setting "
              "ArchiveMaxRatio.",
              name, limits.max_ratio, packed_bytes);
}

}  // namespace

ArchiveLimits ArchiveLimits::Configured() {
  const ArchiveLimits defaults;
  ArchiveLimits limits;
  limits.max_inflated_bytes = Setting("ArchiveMaxInflatedMB", defaults.max_inflated_bytes, kMegabyte);
  limits.max_ratio = Setting("ArchiveMaxRatio", defaults.max_ratio);
  limits.max_entries = Setting("ArchiveMaxEntries", defaults.max_entries);
  return limits;
}

int64_t ArchiveLimits::AllowedBytes(int64_t packed_bytes) const {
  // Tested by division, as the product itself could overflow; max_ratio must not be 0.
  const int64_t by_ratio = packed_bytes > INT64_MAX / max_ratio ? INT64_MAX : packed_bytes * max_ratio;
  // With the defaults, 100 KB packed may become 64 MB by the floor, 1 MB may become 100 MB, and
  // 200 MB is held to 16384 MB.
  return std::min(max_inflated_bytes, std::max(ratio_floor_bytes, by_ratio));
}

HRESULT ArchiveLimits::CheckTable(const FileSystemPath& archive, uint64_t entries, uint64_t declared_bytes) const {
  if (entries > static_cast<uint64_t>(max_entries)) {
    return Fail(E_FAIL, "The archive '{}' holds {} entries, more than the {} of the setting ArchiveMaxEntries.",
                archive.FileName(), entries, max_entries);
  }
  // A budget of its own, so the declared bytes take nothing from the one that counts the
  // extraction.
  return InflationBudget(*this, archive).Spend(declared_bytes);
}

InflationBudget::InflationBudget(const ArchiveLimits& limits, const FileSystemPath& archive)
    : limits_(limits),
      name_(archive.FileName()),
      packed_bytes_(archive.FileSize()),
      allowed_bytes_(static_cast<uint64_t>(limits.AllowedBytes(packed_bytes_))) {}

HRESULT InflationBudget::Spend(uint64_t bytes) {
  // The sum sticks at UINT64_MAX instead of wrapping, so once over the allowance it stays over.
  spent_bytes_ = AddSizes(spent_bytes_, bytes);
  return spent_bytes_ <= allowed_bytes_ ? S_OK : RefuseBytes(name_, limits_, spent_bytes_, packed_bytes_);
}

}  // namespace zandrel
