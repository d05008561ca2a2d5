#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// Gives the items of an archive their places below one folder, making the folders on the way. What was there before is
// found whatever its case. Each folder is read once, when an item first goes into it, and its names are kept from then
// on, so that the time to place the items grows with their number and not with its square. The folders that it makes,
// the root among them, have mode 0700.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(FileSystemPath root) : root_(std::move(root)) {}

  // Both take a relative path of plain names; anything else is E_INVALIDARG. The empty path is the root folder. The
  // paths given back are spelt as on disk.
  HRESULT MakeFolder(std::string_view relative, FileSystemPath& folder);
  HRESULT PlaceFile(std::string_view relative, FileSystemPath& file);

 private:
  struct Folder {
    FileSystemPath path;                                   // Matched with its case.
    std::map<std::string, std::string, LessNoCase> names;  // Each name in the folder, found in any case.
  };

  HRESULT KnownFolder(std::string_view relative, Folder*& folder);

  FileSystemPath root_;
  std::map<std::string, Folder, LessNoCase> folders_;
};

}  // namespace zandrel
