#pragma once

#include <string_view>
#include <utility>

#include "platform/framework/files/file_system_path.h"

namespace zandrel::CacheUtils {

// A new, empty folder in `base`, or in the system's temporary folder when that is empty. The caller deletes it.
HRESULT GenerateUniqueTempFolder(const FileSystemPath& base, std::string_view prefix, FileSystemPath& folder);

// Deletes a folder with all in it at the end of the scope. An empty path stands for no folder.
class AutoDeleteFolder {
 public:
  explicit AutoDeleteFolder(FileSystemPath folder = {}) : folder_(std::move(folder)) {}
  AutoDeleteFolder(const AutoDeleteFolder&) = delete;
  AutoDeleteFolder& operator=(const AutoDeleteFolder&) = delete;
  ~AutoDeleteFolder();

  // Guards this folder instead.
  void Reset(FileSystemPath folder) { folder_ = std::move(folder); }
  // Keeps the folder, which holds the only copy of what could not be uploaded.
  void DisableDeleteOnFailedUpload() { folder_ = {}; }

 private:
  FileSystemPath folder_;
};

// Deletes a folder at the end of the scope if nothing is in it then. An empty path stands for no folder.
class AutoDeleteEmptyPackageFolder {
 public:
  explicit AutoDeleteEmptyPackageFolder(FileSystemPath folder) : folder_(std::move(folder)) {}
  AutoDeleteEmptyPackageFolder(const AutoDeleteEmptyPackageFolder&) = delete;
  AutoDeleteEmptyPackageFolder& operator=(const AutoDeleteEmptyPackageFolder&) = delete;
  ~AutoDeleteEmptyPackageFolder();

 private:
  FileSystemPath folder_;
};

}  // namespace zandrel::CacheUtils
