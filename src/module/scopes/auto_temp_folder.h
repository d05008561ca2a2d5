#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A new folder in the temporary folder, named by a GUID, that is deleted with all in it at the end of the scope. A
// failure to make it leaves the object holding nothing, and the owner may empty the path to keep the folder.
class AutoTempFolder {
 public:
  explicit AutoTempFolder(bool create);
  AutoTempFolder(const AutoTempFolder&) = delete;
  AutoTempFolder& operator=(const AutoTempFolder&) = delete;
  ~AutoTempFolder();

  FileSystemPath& Path() { return path_; }
  const FileSystemPath& Path() const { return path_; }

 private:
  FileSystemPath path_;  // Empty when no folder is held.
};

}  // namespace zandrel
