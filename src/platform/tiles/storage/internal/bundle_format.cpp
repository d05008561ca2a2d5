/*
 * Checks the header of a bundle or index file, reads tile records and appends new ones. A record
 * is a tile's bytes followed by their CRC-32; a slot's size leaves those four checksum bytes out.
 * RecordWriter gathers records in memory, so a slot is known before its record is on disk.
 */
#include "platform/tiles/storage/internal/bundle_format.h"

#include <libdeflate.h>

#include "platform/com/error_info.h"
#include "platform/tiles/scheme/cache_info.h"

namespace zandrel::bundle_format {
namespace {

constexpr size_t kWriteSize = 1 << 20;

uint32_t Checksum(std::string_view bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

}  // namespace

HRESULT FailAsDamaged(const File& file) { return Fail(E_FAIL, "The bundle file '{}' is damaged.", file.Path().Text()); }

HRESULT ReadHeader(const File& file, uint64_t magic, Header& header) {
  RETURN_IF_FAILED(file.ReadAt(0, &header, sizeof header));
  const bool known = header.version == Version::kIndexBeside || header.version == Version::kIndexInside;
  return header.magic == magic && known && header.size > 0 && header.size <= kMaxBundleSize ? S_OK
                                                                                            : FailAsDamaged(file);
}

HRESULT ReadRecord(const File& bundle, Slot slot, std::string& bytes) {
  bytes.resize(slot.Size() + kChecksumSize);
  RETURN_IF_FAILED(bundle.ReadAt(slot.Offset(), bytes.data(), bytes.size()));
  const uint32_t checksum = Checksum(std::string_view(bytes).substr(0, slot.Size()));
  if (!bytes.ends_with(BytesOf(&checksum))) return FailAsDamaged(bundle);
  bytes.resize(slot.Size());
  return S_OK;
}

HRESULT RecordWriter::Append(std::string_view bytes, Slot& slot) {
  if (End() > kMaxOffset) return Fail(E_DISKFULL, "The bundle '{}' is full.", bundle_.Path().Text());
  // Taken before the buffer grows: with 1000 bytes written and 50 waiting, this record starts at
  // 1050.
  slot = Slot(End(), std::ssize(bytes));
  const uint32_t checksum = Checksum(bytes);
  buffer_.append(bytes).append(BytesOf(&checksum));
  return buffer_.size() >= kWriteSize ? Flush() : S_OK;
}

HRESULT RecordWriter::Flush() {
  RETURN_IF_FAILED(bundle_.WriteAt(written_, buffer_));
  // End() must be taken while the buffer is still full; after clear() it would give the old
  // offset, and the next write would land on these records.
  written_ = End();
  buffer_.clear();
  return S_OK;
}

HRESULT RecordWriter::Finish() {
  RETURN_IF_FAILED(Flush());
  return bundle_.Sync();
}

}  // namespace zandrel::bundle_format
