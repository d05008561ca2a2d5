#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// TMPDIR, or /tmp.
FileSystemPath SystemTempFolder();

// A new folder that only this user can enter, deleted with all in it when the object goes.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(TempFolder&& other) noexcept : path_(other.Keep()) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  ~TempFolder();

  HRESULT Create(const FileSystemPath& parent = SystemTempFolder(), std::string_view prefix = "zandrel-");
  const FileSystemPath& Path() const { return path_; }

  // Hands the folder over: it is no longer deleted.
  FileSystemPath Keep();

 private:
  FileSystemPath path_;
};

}  // namespace zandrel
