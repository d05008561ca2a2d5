#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/framework/files/file.h"

// The bytes of bundles and their index files; see docs/formats.md.
namespace zandrel::bundle_format {

static_assert(std::endian::native == std::endian::little, "Headers and slots are written as they lie in memory.");

inline constexpr uint64_t kBundleMagic = 0x454C444E5542545A;  // "ZTBUNDLE"
inline constexpr uint64_t kIndexMagic = 0x5845444E4942545A;   // "ZTBINDEX"

enum class Version : uint32_t { kIndexBeside = 1, kIndexInside = 2 };

struct Header {
  uint64_t magic = kBundleMagic;
  Version version = Version::kIndexInside;
  int32_t size = 0;  // Tiles along a side.
  int32_t first_row = 0;
  int32_t first_column = 0;
  uint64_t pairing = 0;  // Equal in a bundle and the index file that belongs to it.
};
static_assert(sizeof(Header) == 32);

inline constexpr int64_t kMaxOffset = (int64_t{1} << 40) - 1;
inline constexpr int64_t kMaxTileSize = (1 << 24) - 1;
inline constexpr int64_t kChecksumSize = 4;

// Where one tile lies. Being aligned, a slot never straddles a page, so a write that is cut short cannot tear it.
class Slot {
 public:
  Slot() = default;
  Slot(int64_t offset, int64_t size) : bits_(static_cast<uint64_t>(offset) | static_cast<uint64_t>(size) << 40) {}

  bool IsEmpty() const { return Size() == 0; }
  int64_t Offset() const { return static_cast<int64_t>(bits_) & kMaxOffset; }
  int64_t Size() const { return static_cast<int64_t>(bits_ >> 40); }
  int64_t End() const { return Offset() + Size() + kChecksumSize; }

 private:
  uint64_t bits_ = 0;
};
static_assert(sizeof(Slot) == 8);

template <class T>
std::string_view BytesOf(const T* values, size_t count = 1) {
  return {reinterpret_cast<const char*>(values), count * sizeof(T)};
}

HRESULT FailAsDamaged(const File& file);
HRESULT ReadHeader(const File& file, uint64_t magic, Header& header);
// Fails when the bytes do not match their checksum.
HRESULT ReadRecord(const File& bundle, Slot slot, std::string& bytes);

// Adds tiles at the end of a bundle, in few writes.
class RecordWriter {
 public:
  RecordWriter(File& bundle, int64_t end) : bundle_(bundle), written_(end) {}

  HRESULT Append(std::string_view bytes, Slot& slot);
  // Only after this may an index point at the records.
  HRESULT Finish();
  int64_t End() const { return written_ + static_cast<int64_t>(buffer_.size()); }

 private:
  HRESULT Flush();

  File& bundle_;
  int64_t written_;
  std::string buffer_;
};

}  // namespace zandrel::bundle_format
