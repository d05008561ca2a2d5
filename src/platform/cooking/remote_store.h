#pragma once

#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// What a cooker needs of the cloud store that holds its cache. Uploading is left to the cooker's caller.
//
// A key is a path with "/" between its names, such as "Roads/Layers/_alllayers/L03/R0000C0000.bundle". It starts at the
// cache directory that the store was opened on, wherever the store's current folder has moved since.
class RemoteStore {
 public:
  virtual ~RemoteStore() = default;

  // Writes the object to `file`, whose folder exists. S_FALSE, and no file, when there is no such object.
  virtual HRESULT FetchObject(std::string_view key, const FileSystemPath& file) = 0;
  // Succeeds when there is no such object.
  virtual HRESULT DeleteObject(std::string_view key) = 0;
};

}  // namespace zandrel
