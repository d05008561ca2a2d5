#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

// Zip archives of any size. Entry names are UTF-8 with "/"; the names that callers give may also have "\", and are
// matched without regard to case. An object is for one thread at a time.
namespace zandrel {

class InflationBudget;

struct ZipEntry {
  std::string name;  // Never ends in "/".
  int64_t size = 0;  // Uncompressed.
  bool is_folder = false;
  bool is_link = false;  // Made on Unix as a symbolic link: its bytes are where the link leads.
};

// Whatever is read is checked against its size and checksum; a damaged entry is E_FAIL and leaves no file. What an
// archive unpacks to is held to the user's `ArchiveLimits`. A symbolic link is refused, and an extraction that would
// take one writes nothing. Files are unpacked with mode 0600 and the folders made for them with 0700.
class ZipReader {
 public:
  ZipReader() = default;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader() { Close(); }

  HRESULT Open(const FileSystemPath& path);
  void Close();

  // In the order of the archive.
  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // Null when there is no such entry.
  const ZipEntry* Find(std::string_view name) const;

  // Both are E_FILENOTFOUND when there is no such entry.
  HRESULT Read(std::string_view name, std::string& content);
  HRESULT Extract(std::string_view name, const FileSystemPath& file);

  // Makes the folder and replaces the files in it. If any name would lead out of it, nothing is written.
  HRESULT ExtractAll(const FileSystemPath& folder);

 private:
  struct Position {
    uint64_t directory_offset;
    uint64_t number;
  };

  HRESULT ReadDirectory();
  HRESULT IndexOf(std::string_view name, size_t& index) const;
  HRESULT CheckNotLink(size_t index) const;
  HRESULT Decompress(size_t index, InflationBudget& budget, const std::function<HRESULT(std::string_view bytes)>& sink);
  HRESULT ExtractAt(size_t index, InflationBudget& budget, const FileSystemPath& file);

  void* archive_ = nullptr;
  FileSystemPath path_;
  std::vector<ZipEntry> entries_;
  std::vector<Position> positions_;  // One for each entry.
  std::map<std::string, size_t, LessNoCase> index_by_name_;
};

enum class ZipMethod { kStored, kDeflated };

// The archive appears under its name, replacing an earlier one, only on `Commit`.
class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  HRESULT Open(const FileSystemPath& path);
  HRESULT Add(std::string_view name, std::string_view content, ZipMethod method = ZipMethod::kDeflated);
  HRESULT AddFile(std::string_view name, const FileSystemPath& file, ZipMethod method = ZipMethod::kDeflated);
  // A file deflated at `level` (1 to 9), a large one on up to `threads` threads at once (`DeflateInBlocks`).
  HRESULT AddFileInBlocks(std::string_view name, const FileSystemPath& file, int level, int threads);
  // Adds every file below `folder`, each named by its path from there.
  HRESULT AddFolder(const FileSystemPath& folder, ZipMethod method = ZipMethod::kDeflated);
  HRESULT Commit();

 private:
  HRESULT BeginEntry(std::string_view name, int64_t size, int64_t modified_milliseconds, ZipMethod method,
                     int level = -1, bool raw = false);
  HRESULT WriteToEntry(std::string_view bytes);
  HRESULT Check(int status) const;

  void* archive_ = nullptr;
  FileSystemPath path_;
  ReplacementFile file_;
};

}  // namespace zandrel
