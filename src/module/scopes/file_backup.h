#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Copies a file aside before it is rewritten, and puts the copy back at the end of the scope unless the rewrite was
// committed. The copy is then deleted; but if it could not be put back it stays, as all that is left of the file.
class FileBackup {
 public:
  FileBackup() = default;
  FileBackup(const FileBackup&) = delete;
  FileBackup& operator=(const FileBackup&) = delete;
  ~FileBackup();

  // The copy is named by a new GUID and the file's extension, and lies in `folder` or else beside the file. False for
  // a file that is missing, read-only or cannot be copied. To be used once.
  [[nodiscard]] bool Backup(const FileSystemPath& file, const FileSystemPath& folder = {});
  void Commit() { committed_ = true; }

 private:
  FileSystemPath file_;
  FileSystemPath backup_;  // Empty while there is none.
  bool committed_ = false;
};

}  // namespace zandrel
