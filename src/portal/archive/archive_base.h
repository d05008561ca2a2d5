#pragma once

#include <memory>

#include "platform/framework/files/file_system_path.h"

namespace zandrel::kelmSevenZip {

class Codec;

// The file that ZANDREL_ARCHIVE_CODEC names; without it, the first "7z.so" beside the program or in the system's
// folders. It need not exist.
FileSystemPath LocateArchiveLibrary();

// What the archive reader and writer share. An object is for one thread at a time.
class C7ZipBase {
 public:
  C7ZipBase(const C7ZipBase&) = delete;
  C7ZipBase& operator=(const C7ZipBase&) = delete;

  // Loads the codec library unless this object has it already; E_FAIL when it cannot. Opening or creating an archive
  // does this too, so call it only to tell a missing codec from a bad archive.
  HRESULT Initialize();

 protected:
  C7ZipBase();
  ~C7ZipBase();

  std::unique_ptr<Codec> codec_;
  FileSystemPath archive_path_;
};

}  // namespace zandrel::kelmSevenZip
