#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// What an archive from outside may unpack to: a zip of a few megabytes can hold gigabytes of zeros, or a million
// empty files. The table of an archive is judged before anything is written, and the bytes are counted again as they
// are written, since a table may lie.
struct ArchiveLimits {
  static constexpr int64_t kMegabyte = 1 << 20;

  int64_t max_inflated_bytes = 16384 * kMegabyte;
  int64_t max_ratio = 100;                     // Unpacked bytes for each packed byte ...
  int64_t ratio_floor_bytes = 64 * kMegabyte;  // ... once the archive unpacks to more than these.
  int64_t max_entries = 1'000'000;

  // The user's settings "ArchiveMaxInflatedMB", "ArchiveMaxRatio" and "ArchiveMaxEntries"; a value of 0 or less keeps
  // the default.
  static ArchiveLimits Configured();

  // E_FAIL, with a message that names the archive and the setting, for an archive whose table has too many entries or
  // too many bytes.
  HRESULT CheckTable(const FileSystemPath& archive, uint64_t entries, uint64_t declared_bytes) const;
  // The most bytes that an archive of this size may be unpacked to.
  int64_t AllowedBytes(int64_t packed_bytes) const;
};

// A sum of sizes from an archive's table, which may be forged to wrap around.
inline uint64_t AddSizes(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Counts the bytes that an extraction writes, and refuses those that go past what the limits allow.
class InflationBudget {
 public:
  InflationBudget(const ArchiveLimits& limits, const FileSystemPath& archive);

  HRESULT Spend(uint64_t bytes);

 private:
  ArchiveLimits limits_;
  std::string name_;
  int64_t packed_bytes_ = 0;
  uint64_t allowed_bytes_ = 0;
  uint64_t spent_bytes_ = 0;
};

}  // namespace zandrel
