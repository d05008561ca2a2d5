#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// Gives the items of an archive their places below one folder, making the folders on the way. What was there before is
// found whatever its case; the folders made here are never searched, which keeps thousands of items quick.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(FileSystemPath root) : root_(std::move(root)) {}

  // Both take a relative path of plain names; anything else is E_INVALIDARG. The empty path is the root folder.
  HRESULT MakeFolder(std::string_view relative, FileSystemPath& folder);
  HRESULT PlaceFile(std::string_view relative, FileSystemPath& file);

 private:
  FileSystemPath root_;
  std::map<std::string, FileSystemPath, LessNoCase> folders_;
};

}  // namespace zandrel
