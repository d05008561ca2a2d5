/*
 * Implements the in-memory stream and the helpers that save texts and choose a class's saved form.
 * Reads and writes share one position, which the stream keeps between zero and its size. The
 * helpers use only the stream interface, so they work on other implementations too.
 */
#include "platform/com/stream.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "platform/com/com_object.h"
#include "platform/com/error_info.h"

namespace zandrel {
namespace {

static_assert(std::endian::native == std::endian::little, "Integers are saved as they lie in memory.");

HRESULT FailAtEnd() { return Fail(E_FAIL, "The stream ends too early."); }

class MemoryStream final : public ComObject<IStream> {
 public:
  MemoryStream(std::string bytes, int document_version)
      : bytes_(std::move(bytes)), document_version_(document_version) {}

  HRESULT Read(void* buffer, size_t size) override {
    // The position never passes the end, so the subtraction cannot wrap. Adding `size` to the
    // position instead could overflow for a huge size.
    if (size > bytes_.size() - position_) return FailAtEnd();
    position_ += bytes_.copy(static_cast<char*>(buffer), size, position_);
    return S_OK;
  }

  HRESULT Write(const void* data, size_t size) override {
    // Growing the string may throw, and no exception may leave a COM method. The position moves
    // only after the bytes are in place.
    return CatchExceptions([&] {
      // This overwrites from the position and grows the stream where it runs past the end. Writing
      // 5 bytes at position 8 of 10 replaces the last 2 and leaves 13.
      bytes_.replace(position_, size, static_cast<const char*>(data), size);
      position_ += size;
      return S_OK;
    });
  }

  HRESULT Seek(size_t position) override {
    // The end itself is a valid position: writing there appends, and reading any byte there fails.
    if (position > bytes_.size()) return Fail(E_INVALIDARG, "The position {} lies beyond the stream's end.", position);
    position_ = position;
    return S_OK;
  }

  size_t Position() const override { return position_; }
  size_t Size() const override { return bytes_.size(); }
  int DocumentVersion() const override { return document_version_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  int document_version_;
};

}  // namespace

// The position starts at 0 even when bytes are given, so a first write overwrites them unless the
// caller seeks to the end.
ComPtr<IStream> CreateMemoryStream(std::string bytes, int document_version) {
  return MakeComObject<MemoryStream>(std::move(bytes), document_version);
}

HRESULT ReadWholeStream(IStream& stream, std::string& bytes) {
  RETURN_IF_FAILED(stream.Seek(0));
  bytes.resize(stream.Size());
  return stream.Read(bytes.data(), bytes.size());
}

HRESULT AfStreamWrite(IStream& stream, std::string_view text) {
  // The size is saved in 32 bits and would be cut short beyond that.
  if (text.size() > std::numeric_limits<uint32_t>::max()) return Fail(E_INVALIDARG, "The text is too long to save.");
  RETURN_IF_FAILED(AfStreamWrite(stream, static_cast<uint32_t>(text.size())));
  return stream.Write(text.data(), text.size());
}

HRESULT AfStreamRead(IStream& stream, std::string& text) {
  uint32_t size = 0;
  RETURN_IF_FAILED(AfStreamRead(stream, size));
  // The saved size is checked before the text is resized, so that a damaged one cannot ask for up
  // to 4 GiB of memory. On failure the position stays behind the size.
  if (size > stream.Size() - stream.Position()) return FailAtEnd();
  text.resize(size);
  return stream.Read(text.data(), size);
}

int16_t AfStreamGetSaveVersion(const IStream& stream, std::span<const int16_t> version_by_document_version) {
  if (version_by_document_version.empty()) return -1;
  // A negative document version counts as 0. With a table of three entries, version 1 gives the
  // second and version 5 the third.
  const auto index = static_cast<size_t>(std::max(stream.DocumentVersion(), 0));
  return version_by_document_version[std::min(index, version_by_document_version.size() - 1)];
}

}  // namespace zandrel
