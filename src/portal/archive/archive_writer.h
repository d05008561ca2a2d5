#pragma once

#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "portal/archive/archive_base.h"

namespace zandrel::kelmSevenZip {

enum class ArchiveFormat {
  k7z,         // Not solid, so that single items are quick to read and replace.
  k7zFastest,  // The same kind of archive, which every reader opens alike, made with the least effort of the codec.
  kZipStored,  // Both kinds of Zip have their names in UTF-8.
  kZipMaximum,
};

// Writes archives: `CreateArchive` and then `CompressFiles`, or `SetArchivePath` and then `UpdateArchive` for each
// file. An item is named by its file's path below `root`; a file elsewhere is E_INVALIDARG. The archive is replaced
// whole, so a failure leaves it as it was. `method` is a 7z compression method.
class C7ZipWriter : public C7ZipBase {
 public:
  static constexpr std::string_view kDefaultMethod = "LZMA";

  // Leaves an empty file in place of whatever was there.
  HRESULT CreateArchive(const FileSystemPath& path);
  // A folder becomes an item without data. A file that does not exist is left out; one that cannot be read is E_FAIL.
  HRESULT CompressFiles(const std::vector<FileSystemPath>& files, const FileSystemPath& root, ArchiveFormat format,
                        std::string_view method = kDefaultMethod);

  HRESULT SetArchivePath(const FileSystemPath& path);
  // In a 7z archive, the file replaces all items of its name. The codec puts it after the items that it keeps.
  HRESULT UpdateArchive(const FileSystemPath& file, const FileSystemPath& root,
                        std::string_view method = kDefaultMethod);

 private:
  HRESULT CheckReady() const;
};

// Zips files while they are being written, at the level of `ArchiveFormat::kZipMaximum`, so that compressing overlaps
// writing. `Start` names the files to come, in their order; write them one after the other on any one thread, each from
// its start to its end, and call `FileWritten` after each. The codec reads a file as it grows, so a file that is
// rewritten in place (a shapefile, whose headers are filled in last) cannot be zipped this way. `Finish` waits for the
// codec and replaces the archive. A failure, or an object destroyed before `Finish`, leaves no archive.
class ZipWhileWriting : public C7ZipBase {
 public:
  ZipWhileWriting();
  ~ZipWhileWriting();

  // Leaves an empty file at `archive` until the archive is written.
  HRESULT Start(const FileSystemPath& archive, const std::vector<FileSystemPath>& files, const FileSystemPath& root);
  void FileWritten();
  HRESULT Finish();

  struct Progress;

 private:
  void Stop();

  std::shared_ptr<Progress> progress_;
  std::thread codec_thread_;
  HRESULT result_ = S_OK;
  std::string failure_;
};

}  // namespace zandrel::kelmSevenZip
