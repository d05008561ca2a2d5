#include "module/scopes/file_backup.h"

#include <sys/stat.h>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

// Judged by the file's mode, so that the answer is the same for every user.
bool IsWritableFile(const FileSystemPath& file) {
  struct stat status {};
  return stat(file.Native().c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0222) != 0;
}

}  // namespace

FileBackup::~FileBackup() {
  if (backup_.IsEmpty()) return;
  const PreservedErrorInfo preserved;
  if (committed_ || SUCCEEDED(backup_.CopyTo(file_))) IgnoreFailure(backup_.Delete());
}

bool FileBackup::Backup(const FileSystemPath& file, const FileSystemPath& folder) {
  if (!IsWritableFile(file)) return false;
  const FileSystemPath backup = (folder.IsEmpty() ? file.Parent() : folder) / (ToString(NewGuid()) + file.Extension());
  if (FAILED(file.CopyTo(backup))) return false;
  file_ = file;
  backup_ = backup;
  return true;
}

}  // namespace zandrel
