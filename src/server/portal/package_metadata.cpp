/*
 * Builds the table that lets a client fetch single files of a stored package by byte range,
 * without unpacking it. WritePackageMetadata removes earlier results, then ReadDirectory parses
 * the Zip central directory into entries and TableOffset looks up each file's local header. The
 * lines are gathered in memory, the info files are extracted through a separate ZipReader, and the
 * table is written last. A structure that does not hold together ends in the one error of NotAZip.
 */
#include "server/portal/package_metadata.h"

#include <cstdint>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {
namespace {

// Signatures that open the Zip structures, as Little reads them: 0x06054b50 stands in the file as
// the bytes 50 4B 05 06.
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr int64_t kEndRecordSize = 22;
// The comment's length is a 16-bit field, so the end record begins at most 22 + 65535 bytes before
// the end of the file.
constexpr int64_t kLongestComment = 0xFFFF;

struct PackageEntry {
  std::string name;
  int method = 0;
  uint64_t stored_size = 0;
  uint64_t header_offset = 0;
};

// Reads an unsigned little-endian number of up to 8 bytes: 34 12 gives 0x1234. The range is not
// checked here, so callers first make sure that at + size lies within the bytes.
uint64_t Little(std::string_view bytes, size_t at, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

HRESULT NotAZip() { return Fail(E_FAIL, "The package is not a Zip archive that can be read."); }

// Sizes the buffer before reading into it, and reports any failed read as an unreadable archive,
// whatever its cause.
HRESULT ReadAt(const File& file, int64_t offset, size_t size, std::string& bytes) {
  bytes.assign(size, '\0');
  return SUCCEEDED(file.ReadAt(offset, bytes.data(), size)) ? S_OK : NotAZip();
}

// The sizes and offset that stand in the Zip64 field of an entry's extra data, for those that did not fit.
void ApplyZip64Extra(std::string_view extra, bool size_too, PackageEntry& entry, uint64_t uncompressed) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const auto id = static_cast<uint16_t>(Little(extra, at, 2));
    const size_t length = Little(extra, at + 2, 2);
    if (id == kZip64Extra && at + 4 + length <= extra.size()) {
      // The values come in a fixed order, 8 bytes each, and only those whose 32-bit field is all
      // ones are present. If all three overflowed, the uncompressed size is at at + 4, the stored
      // size at at + 12 and the header offset at at + 20. The uncompressed size is not kept, but
      // it must be stepped over to reach the others.
      size_t field = at + 4;
      if (uncompressed == 0xFFFFFFFF && field + 8 <= at + 4 + length) field += 8;
      if (size_too && field + 8 <= at + 4 + length) {
        entry.stored_size = Little(extra, field, 8);
        field += 8;
      }
      if (entry.header_offset == 0xFFFFFFFF && field + 8 <= at + 4 + length)
        entry.header_offset = Little(extra, field, 8);
      return;
    }
    // Another kind of field: skip its 4-byte head and its content.
    at += 4 + length;
  }
}

HRESULT ReadDirectory(const File& file, std::vector<PackageEntry>& entries) {
  int64_t size = 0;
  RETURN_IF_FAILED(file.Size(size));
  if (size < kEndRecordSize) return NotAZip();
  const int64_t tail_size = std::min(size, kEndRecordSize + kLongestComment);
  std::string tail;
  RETURN_IF_FAILED(ReadAt(file, size - tail_size, static_cast<size_t>(tail_size), tail));
  int64_t end = -1;
  // Searches backwards, because a comment of unknown length may follow the record. In a 1000-byte
  // archive without a comment it is found at once, at 978.
  for (int64_t at = tail_size - kEndRecordSize; at >= 0; --at) {
    if (Little(tail, at, 4) == kEndOfDirectory) {
      end = at;
      break;
    }
  }
  if (end < 0) return NotAZip();
  uint64_t count = Little(tail, end + 10, 2);
  uint64_t directory_size = Little(tail, end + 12, 4);
  uint64_t directory_offset = Little(tail, end + 16, 4);
  // All ones mean that a value did not fit its field. One such value is enough to take all three
  // from the Zip64 record.
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    // Turns the index in the tail into a file offset, then steps back over the 20-byte locator
    // that stands just before the end record. For a file of 100000 bytes without a comment: 100000
    // - 65557 + 65535 - 20 = 99958.
    const int64_t locator = size - tail_size + end - 20;
    std::string bytes;
    if (locator < 0) return NotAZip();
    RETURN_IF_FAILED(ReadAt(file, locator, 20, bytes));
    if (Little(bytes, 0, 4) != kZip64Locator) return NotAZip();
    RETURN_IF_FAILED(ReadAt(file, static_cast<int64_t>(Little(bytes, 8, 8)), 56, bytes));
    if (Little(bytes, 0, 4) != kZip64EndOfDirectory) return NotAZip();
    count = Little(bytes, 32, 8);
    directory_size = Little(bytes, 40, 8);
    directory_offset = Little(bytes, 48, 8);
  }
  if (directory_offset + directory_size > static_cast<uint64_t>(size)) return NotAZip();
  std::string directory;
  RETURN_IF_FAILED(ReadAt(file, static_cast<int64_t>(directory_offset), directory_size, directory));
  entries.clear();
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // An entry has 46 fixed bytes before its name. This check also stops a count that promises
    // more entries than the directory holds.
    if (at + 46 > directory.size() || Little(directory, at, 4) != kDirectoryEntry) return NotAZip();
    const size_t name_length = Little(directory, at + 28, 2);
    const size_t extra_length = Little(directory, at + 30, 2);
    const size_t comment_length = Little(directory, at + 32, 2);
    if (at + 46 + name_length + extra_length + comment_length > directory.size()) return NotAZip();
    PackageEntry entry{.name = directory.substr(at + 46, name_length),
                       .method = static_cast<int>(Little(directory, at + 10, 2)),
                       .stored_size = Little(directory, at + 20, 4),
                       .header_offset = Little(directory, at + 42, 4)};
    ApplyZip64Extra(std::string_view(directory).substr(at + 46 + name_length, extra_length),
                    entry.stored_size == 0xFFFFFFFF, entry, Little(directory, at + 24, 4));
    entries.push_back(std::move(entry));
    at += 46 + name_length + extra_length + comment_length;
  }
  return S_OK;
}

// The offset of the header and the length of its extra field, as the table gives it.
HRESULT TableOffset(const File& file, const PackageEntry& entry, int64_t& offset) {
  std::string header;
  RETURN_IF_FAILED(ReadAt(file, static_cast<int64_t>(entry.header_offset), 30, header));
  // The signature and the name's length show that the offset leads to this entry's own header.
  if (Little(header, 0, 4) != kLocalHeader || Little(header, 26, 2) != entry.name.size()) return NotAZip();
  // The extra field's length is taken from the local header, since it may differ from the one in
  // the directory. With a header at 1000 and 20 extra bytes the offset is 1020; for an 11-byte
  // name the data begins at 1020 + 30 + 11 = 1061.
  offset = static_cast<int64_t>(entry.header_offset + Little(header, 28, 2));
  return S_OK;
}

// "Lnn/<bundle>" of a file below "_alllayers", or empty.
std::string TileLevelPath(std::string_view name) {
  const std::vector<std::string> parts = Split(name, '/');
  // The file must lie exactly two levels below "_alllayers": "v101/Layers/_alllayers/L05/a.bundle"
  // gives "L05/a.bundle", while a file directly in "_alllayers" or one deeper gives nothing.
  for (size_t i = 0; i + 2 < parts.size(); ++i) {
    if (EqualsNoCase(parts[i], "_alllayers") && i + 3 == parts.size()) return parts[i + 1] + "/" + parts[i + 2];
  }
  return {};
}

struct InfoFile {
  std::string_view entry;
  std::string_view file;
};
// Both the removal of earlier files and the extraction go through this list, so an added line is
// covered by both. Entry names are paths in the archive; the first two files lose their folder on
// the way out.
constexpr InfoFile kInfoFiles[] = {
    {"kelminfo/tilingservice.xml", "tilingservice.xml"},
    {"kelminfo/iteminfo.xml", "iteminfo.xml"},
    {"servicedescriptions/mapserver/mapserver.json", "servicedescriptions/mapserver/mapserver.json"},
    {"servicedescriptions/imageserver/imageserver.json", "servicedescriptions/imageserver/imageserver.json"},
};

HRESULT WriteInfoFiles(const FileSystemPath& data, const FileSystemPath& info_folder) {
  ZipReader reader;
  RETURN_IF_FAILED(reader.Open(data));
  for (const InfoFile& info : kInfoFiles) {
    // A package need not bring every info file; one that is absent is no error.
    if (reader.Find(info.entry) == nullptr) continue;
    const FileSystemPath target = info_folder / info.file;
    RETURN_IF_FAILED(target.Parent().CreateDirectories());
    RETURN_IF_FAILED(reader.Extract(info.entry, target));
  }
  return S_OK;
}

}  // namespace

bool IsRangePackage(std::string_view item_name) {
  for (const std::string_view extension : {".tpk", ".tpkx", ".vtpk", ".slpk"}) {
    if (EndsWithNoCase(item_name, extension)) return true;
  }
  return false;
}

HRESULT WritePackageMetadata(const FileSystemPath& data, std::string_view item_name,
                             const FileSystemPath& info_folder) {
  const FileSystemPath table = info_folder / "pkgmetadata.txt";
  // Earlier results go before the package is read, so a failure or S_FALSE below leaves no table
  // that describes other data.
  if (table.Exists()) RETURN_IF_FAILED(table.Delete());
  for (const InfoFile& info : kInfoFiles) {
    if ((info_folder / info.file).Exists()) RETURN_IF_FAILED((info_folder / info.file).Delete());
  }
  File file;
  RETURN_IF_FAILED(file.Open(data, File::Mode::kRead));
  std::vector<PackageEntry> entries;
  RETURN_IF_FAILED(ReadDirectory(file, entries));
  // True for ".tpk" alone: a name in ".tpkx" does not end with it and gets the lines of the other
  // packages.
  const bool is_tpk = EndsWithNoCase(item_name, ".tpk");
  std::string lines;
  for (const PackageEntry& entry : entries) {
    if (entry.name.ends_with('/')) continue;
    // Method 0 is stored without compression. S_FALSE counts as success for RETURN_IF_FAILED, so a
    // caller that needs the table has to test for it.
    if (entry.method != 0) return S_FALSE;
    int64_t offset = 0;
    RETURN_IF_FAILED(TableOffset(file, entry, offset));
    if (!is_tpk) {
      lines += fmt::format("{}|{}|{}\n", entry.name, offset, entry.stored_size);
      continue;
    }
    if (const std::string level_path = TileLevelPath(entry.name); !level_path.empty()) {
      const int64_t data_offset = offset + 30 + static_cast<int64_t>(entry.name.size());
      lines += fmt::format("{}|{}|{}\n", level_path, data_offset, entry.stored_size);
    }
  }
  RETURN_IF_FAILED(info_folder.CreateDirectories());
  RETURN_IF_FAILED(WriteInfoFiles(data, info_folder));
  // Written last, so a table is there only after the info files were extracted. A ".tpk" without
  // tile files gets an empty one.
  return table.Write(lines);
}

}  // namespace zandrel::server
