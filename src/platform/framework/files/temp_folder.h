#pragma once

#include <utility>

#include "platform/framework/files/file_system_path.h"
#include "platform/framework/files/folder_claim.h"

namespace zandrel {

// TMPDIR, or /tmp.
FileSystemPath SystemTempFolder();

// A new folder that only this user can enter, deleted with all in it when the object goes. Its process claims it with
// a mark beside it, "<folder>.lock": the first folder that a process makes in a parent with a prefix first deletes the
// folders of that prefix whose processes are gone, such as those of a process that was killed.
class TempFolder {
 public:
  TempFolder() = default;
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})), claim_(std::move(other.claim_)) {}
  TempFolder& operator=(TempFolder&& other) noexcept;
  ~TempFolder();

  HRESULT Create(const FileSystemPath& parent = SystemTempFolder(), std::string_view prefix = "zandrel-");
  const FileSystemPath& Path() const { return path_; }

  // Hands the folder over: it is no longer deleted, by this object or by whoever finds it later.
  FileSystemPath Keep();

 private:
  FileSystemPath path_;
  FolderClaim claim_;
};

}  // namespace zandrel
