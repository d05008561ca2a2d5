#include "module/scopes/auto_temp_folder.h"

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel {

AutoTempFolder::AutoTempFolder(bool create) {
  if (!create) return;
  const FileSystemPath parent = SystemTempFolder();
  FileSystemPath path;
  do {
    path = parent / ToString(NewGuid());
  } while (path.Exists());
  if (SUCCEEDED(path.CreateDirectory())) {
    path_ = path;
  } else {
    ClearErrorInfo();
  }
}

AutoTempFolder::~AutoTempFolder() {
  // Never the root, nor a folder of the system: only one below the temporary folder is ours to remove.
  const FileSystemPath absolute = path_.Absolute();
  if (path_.IsEmpty() || absolute == FileSystemPath("/") || absolute == SystemTempFolder().Absolute()) return;
  if (path_.IsDirectory()) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(path_.DeleteTree());
  }
  path_ = {};
}

}  // namespace zandrel
