/*
 * Makes uniquely named working folders, and removes folders when their guards go out of scope,
 * ignoring deletes that fail.
 */
#include "platform/tiles/storage/working_folders.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel::CacheUtils {

HRESULT GenerateUniqueTempFolder(const FileSystemPath& base, std::string_view prefix, FileSystemPath& folder) {
  const FileSystemPath parent = base.IsEmpty() ? SystemTempFolder() : base;
  RETURN_IF_FAILED(parent.CreateDirectories());
  TempFolder made;
  RETURN_IF_FAILED(made.Create(parent, prefix));
  // `Keep` hands the folder over to the caller. `folder` is set only when everything before has
  // succeeded.
  folder = made.Keep();
  return S_OK;
}

AutoDeleteFolder::~AutoDeleteFolder() {
  const PreservedErrorInfo preserved;
  IgnoreFailure(folder_.DeleteTree());
}

AutoDeleteEmptyPackageFolder::~AutoDeleteEmptyPackageFolder() {
  const PreservedErrorInfo preserved;
  if (folder_.IsDirectory()) IgnoreFailure(folder_.Delete());
}

}  // namespace zandrel::CacheUtils
