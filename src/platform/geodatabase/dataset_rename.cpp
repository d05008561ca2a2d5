/*
 * Renames a shapefile by moving each file of the folder that shares its base name. The whole
 * folder is looked through before the first move, so a taken name or a missing shapefile changes
 * nothing.
 */
#include "platform/geodatabase/dataset_rename.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"

namespace zandrel {

HRESULT RenameDataset(Workspace& workspace, std::string_view name, std::string_view new_name) {
  if (workspace.Kind() != WorkspaceKind::kShapefile) {
    return Fail(E_NOTIMPL, "Only a shapefile can be renamed here.");
  }
  if (!FileSystemPath::IsPlainName(name) || !FileSystemPath::IsPlainName(new_name)) {
    return Fail(E_INVALIDARG, "The shapefile names {} and {} must be plain file names.", name, new_name);
  }
  const FileSystemPath& folder = workspace.Path();
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(folder.List(entries));
  std::vector<FileSystemPath> files;
  bool has_shape = false;
  for (const FileSystemPath& entry : entries) {
    if (!entry.IsFile()) continue;
    // A file of any extension blocks the new name, and so does a change of case alone, since the
    // shapefile's own files then match.
    if (EqualsNoCase(entry.BaseName(), new_name)) {
      return Fail(E_ALREADYEXISTS, "A shapefile named {} exists already.", new_name);
    }
    if (!EqualsNoCase(entry.BaseName(), name)) continue;
    // Other files of that name do not make a shapefile: without a ".shp" nothing is moved.
    has_shape = has_shape || EqualsNoCase(entry.Extension(), ".shp");
    files.push_back(entry);
  }
  if (!has_shape) return Fail(GDB_E_DATASET_NOT_FOUND, "There is no shapefile {}.", name);
  for (const FileSystemPath& file : files) {
    RETURN_IF_FAILED(file.MoveTo(folder / (std::string(new_name) + file.Extension())));
  }
  return S_OK;
}

}  // namespace zandrel
