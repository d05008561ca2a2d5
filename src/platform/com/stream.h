#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace zandrel {

// Says which release's forms a stream holds. Each class knows how it saves itself for each of them.
inline constexpr int kCurrentDocumentVersion = 5;

// Bytes with one position, for reading and writing alike.
struct IStream : IUnknown {
  static constexpr GUID kIid = "{0000000C-0000-0000-C000-000000000046}"_guid;

  // Reads exactly `size` bytes, or fails without moving.
  virtual HRESULT Read(void* buffer, size_t size) = 0;
  virtual HRESULT Write(const void* data, size_t size) = 0;
  // E_INVALIDARG beyond the end.
  virtual HRESULT Seek(size_t position) = 0;
  virtual size_t Position() const = 0;
  virtual size_t Size() const = 0;
  virtual int DocumentVersion() const = 0;
};

ComPtr<IStream> CreateMemoryStream(std::string bytes = {}, int document_version = kCurrentDocumentVersion);

// The stream's whole content, wherever its position was. The position is left at the end.
HRESULT ReadWholeStream(IStream& stream, std::string& bytes);

// Integers are little-endian, in their own width.
template <std::integral T>
HRESULT AfStreamWrite(IStream& stream, T value) {
  return stream.Write(&value, sizeof value);
}
template <std::integral T>
HRESULT AfStreamRead(IStream& stream, T& value) {
  static_assert(!std::same_as<T, bool>, "Not every byte is a bool: read an integer.");
  return stream.Read(&value, sizeof value);
}

// A text is its size in bytes (32 bits) and then its bytes. Values that are no COM objects are saved as their JSON.
HRESULT AfStreamWrite(IStream& stream, std::string_view text);
HRESULT AfStreamRead(IStream& stream, std::string& text);

// The entry for the stream's document version in a class's table of its saved forms, one entry for each document
// version from the oldest. A table that ends before the stream's version gives its last entry (a class that has not
// changed since); an empty table gives -1.
int16_t AfStreamGetSaveVersion(const IStream& stream, std::span<const int16_t> version_by_document_version);

}  // namespace zandrel
