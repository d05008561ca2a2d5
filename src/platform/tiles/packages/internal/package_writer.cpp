/*
 * Adds files and whole folders to a package, checking for a cancel before each file.
 */
#include "platform/tiles/packages/internal/package_writer.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT PackageWriter::AddFile(std::string_view name, const FileSystemPath& file) {
  if (IsCancelled(cancel_)) return Fail(E_ABORT, "Packaging was cancelled.");
  return file.IsFile() ? zip_.AddFile(name, file, ZipMethod::kStored) : S_OK;
}

HRESULT PackageWriter::AddFolder(const std::string& name, const FileSystemPath& folder) {
  if (!folder.IsDirectory()) return S_OK;
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(folder.ListFilesRecursively(files));
  for (const FileSystemPath& file : files) {
    // The folder's own path is cut from the front of each file's path and `name` put in its place,
    // so the archive keeps the folder's layout.
    RETURN_IF_FAILED(AddFile(name + file.Text().substr(folder.Text().size()), file));
  }
  return S_OK;
}

}  // namespace zandrel
