#pragma once

#include "platform/framework/files/file.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// A process's claim on a folder that it works in: a mark file that the process keeps locked while it lives. A mark
// that nobody holds was left by a process that is gone, and what it marks may be deleted by whoever finds it.
class FolderClaim {
 public:
  FolderClaim() = default;
  FolderClaim(FolderClaim&&) noexcept = default;
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() { Release(); }

  // Makes the mark, locked: it is written under another name and renamed, so that nobody finds it unlocked while its
  // holder lives.
  HRESULT Take(const FileSystemPath& mark);
  // Deletes the mark and lets go of it: what it marked is nobody's to delete.
  void Release();
  // Lets go of the mark and leaves it: whoever finds it later may delete what it marks.
  void LetGo() { mark_.Close(); }
  bool IsHeld() const { return mark_.IsOpen(); }

  // Whether nobody holds the mark. Then `claim` holds it, so that one finder alone deletes what it marks.
  static bool TakeAbandoned(const FileSystemPath& mark, FolderClaim& claim);

 private:
  File mark_;
};

}  // namespace zandrel
