#include "platform/framework/files/file_system_scan.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kFileKinds = {{
    {".geodatabase", "database_mgdb"},
    {".sd", "file_sd"},
    {".spk", "file_spk"},
    {".slpk", "file_spk"},
    {".tpk", "file_tpk"},
    {".tpkx", "file_tpkx"},
    {".vtpk", "file_vtpk"},
    {".mspk", "map_mspk"},
}};

std::string KindOf(const FileSystemPath& entry, bool is_folder) {
  if (is_folder) return entry.HasExtension(".gdb") ? "database_fgdb" : "folder_general";
  if (entry.HasExtension(".shp")) return "shapefile_general";
  for (const auto& [extension, kind] : kFileKinds) {
    if (entry.HasExtension(extension)) return std::string(kind);
  }
  return "file_general";
}

}  // namespace

HRESULT ScanFolder(const FileSystemPath& folder, const std::function<void(const ScannedEntry&)>& on_entry) {
  std::vector<FileSystemPath> entries;
  if (!folder.IsDirectory() || FAILED(folder.List(entries))) {
    ClearErrorInfo();
    return S_FALSE;
  }
  for (const FileSystemPath& entry : entries) {
    const bool is_folder = entry.IsDirectory();
    on_entry({.name = entry.FileName(),
              .full_path = entry,
              .kind = KindOf(entry, is_folder),
              .modified = entry.ModifiedTime(),
              .size = is_folder ? 0 : entry.FileSize()});
  }
  return S_OK;
}

HRESULT FirstFolderEntry(const FileSystemPath& folder, std::string& name, bool& found) {
  found = false;
  name.clear();
  DIR* directory = opendir(folder.Native().c_str());
  if (!directory) return FailFromErrno("list", folder);
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    name = entry->d_name;
    found = true;
    break;
  }
  closedir(directory);
  return S_OK;
}

}  // namespace zandrel
