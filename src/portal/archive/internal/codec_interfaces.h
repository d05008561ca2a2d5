#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/com/unknown.h"

// The binary interface of the 7-Zip codec, as far as it is used here. The order of the operations is the codec's, and
// no interface may get a virtual destructor: it would shift them.
namespace zandrel::kelmSevenZip {

// The codec keeps the first three fields of a GUID in the machine's byte order.
constexpr GUID CodecGuid(GUID guid) {
  const auto bytes = guid.bytes.begin();
  std::reverse(bytes, bytes + 4);
  std::reverse(bytes + 4, bytes + 6);
  std::reverse(bytes + 6, bytes + 8);
  return guid;
}

inline constexpr GUID k7zHandler = CodecGuid("{23170F69-40C1-278A-1000-000110070000}"_guid);
inline constexpr GUID kZipHandler = CodecGuid("{23170F69-40C1-278A-1000-000110010000}"_guid);

inline constexpr HRESULT STG_E_INVALIDFUNCTION{0x80030001};

enum class PropertyId : uint32_t {
  kPath = 3,
  kIsDirectory = 6,
  kSize = 7,
  kAttributes = 9,
  kCreationTime = 10,
  kAccessTime = 11,
  kModificationTime = 12,
  kIsAntiItem = 21,
  kErrorFlags = 71,  // Of the archive as a whole.
};

inline constexpr uint32_t kReadOnlyAttribute = 0x1;
inline constexpr uint32_t kDirectoryAttribute = 0x10;
inline constexpr uint32_t kReparsePointAttribute = 0x400;  // A link made on Windows.
inline constexpr uint32_t kUnixModeAttribute = 0x8000;     // The upper 16 bits hold the file's mode.

enum class SeekOrigin : uint32_t { kBegin, kCurrent, kEnd };
enum class AskMode : int32_t { kExtract, kTest, kSkip };
enum class OperationResult : int32_t { kOk, kUnsupportedMethod };  // The higher ones are kinds of damage.

struct PROPVARIANT {
  enum class Type : uint16_t { kEmpty = 0, kText = 8, kBoolean = 11, kUInt32 = 19, kUInt64 = 21, kFileTime = 64 };

  Type type = Type::kEmpty;
  uint16_t reserved[3] = {};
  union {
    uint64_t uint64 = 0;  // Also a file time: units of 100 ns since 1601.
    uint32_t uint32;
    int16_t boolean;  // True is -1.
    wchar_t* text;    // Allocated by the codec.
  };
};

struct ISequentialInStream : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000300010000}"_guid);
  virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;
};

struct ISequentialOutStream : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000300020000}"_guid);
  virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;
};

struct IInStream : ISequentialInStream {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000300030000}"_guid);
  virtual HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) = 0;
};

struct IOutStream : ISequentialOutStream {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000300040000}"_guid);
  virtual HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
};

struct IStreamGetSize : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000300060000}"_guid);
  virtual HRESULT GetSize(uint64_t* size) = 0;
};

struct ICryptoGetTextPassword : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000500100000}"_guid);
  virtual HRESULT CryptoGetTextPassword(wchar_t** password) = 0;
};

// Nobody follows the progress of an archive, so the reports go unheard unless a callback overrides them.
struct IProgress : IUnknown {
  virtual HRESULT SetTotal(uint64_t /*bytes*/) { return S_OK; }
  virtual HRESULT SetCompleted(const uint64_t* /*bytes*/) { return S_OK; }
};

struct IArchiveOpenCallback : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600100000}"_guid);
  virtual HRESULT SetTotal(const uint64_t* /*files*/, const uint64_t* /*bytes*/) { return S_OK; }
  virtual HRESULT SetCompleted(const uint64_t* /*files*/, const uint64_t* /*bytes*/) { return S_OK; }
};

struct IArchiveExtractCallback : IProgress {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600200000}"_guid);
  virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, AskMode mode) = 0;
  virtual HRESULT PrepareOperation(AskMode mode) = 0;
  virtual HRESULT SetOperationResult(OperationResult result) = 0;
};

struct IArchiveUpdateCallback : IProgress {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600800000}"_guid);
  virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_properties,
                                    uint32_t* index_in_archive) = 0;
  virtual HRESULT GetProperty(uint32_t index, PropertyId id, PROPVARIANT* value) = 0;
  virtual HRESULT GetStream(uint32_t index, ISequentialInStream** stream) = 0;
  virtual HRESULT SetOperationResult(OperationResult result) = 0;
};

struct IInArchive : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600600000}"_guid);
  virtual HRESULT Open(IInStream* stream, const uint64_t* start_limit, IArchiveOpenCallback* callback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(uint32_t* count) = 0;
  virtual HRESULT GetProperty(uint32_t index, PropertyId id, PROPVARIANT* value) = 0;
  virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t test, IArchiveExtractCallback* callback) = 0;
  virtual HRESULT GetArchiveProperty(PropertyId id, PROPVARIANT* value) = 0;
};

struct IOutArchive : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600A00000}"_guid);
  virtual HRESULT UpdateItems(ISequentialOutStream* stream, uint32_t count, IArchiveUpdateCallback* callback) = 0;
};

struct ISetProperties : IUnknown {
  static constexpr GUID kIid = CodecGuid("{23170F69-40C1-278A-0000-000600030000}"_guid);
  virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values, uint32_t count) = 0;
};

}  // namespace zandrel::kelmSevenZip
