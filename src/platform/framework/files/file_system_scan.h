#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"

// What lies in one folder, each entry with the kind of thing it holds: a geodatabase, a package, a shapefile, a
// folder. The data store catalogs describe a file share from it.
namespace zandrel {

struct ScannedEntry {
  std::string name;
  FileSystemPath full_path;
  // "database_fgdb" (a ".gdb" folder), "database_mgdb" (".geodatabase"), "file_sd", "file_spk" (".spk", ".slpk"),
  // "file_tpk", "file_tpkx", "file_vtpk", "map_mspk", "shapefile_general" (".shp"), "folder_general" (any other
  // folder), or "file_general" for any other file.
  std::string kind;
  int64_t modified = 0;  // Milliseconds since 1970.
  int64_t size = 0;      // Of a file; 0 for a folder.
};

// One call for each entry of `folder`, in order of name, without "." and "..". A folder that cannot be read gives
// none, and S_FALSE.
HRESULT ScanFolder(const FileSystemPath& folder, const std::function<void(const ScannedEntry&)>& on_entry);

// The first entry of a folder, hidden ones (whose names begin with ".") left out: an empty folder that can be read has
// none. E_FAIL or the system's failure when the folder cannot be read.
HRESULT FirstFolderEntry(const FileSystemPath& folder, std::string& name, bool& found);

}  // namespace zandrel
