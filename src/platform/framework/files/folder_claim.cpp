/*
 * Claims a folder by holding a lock on a mark file, which Take puts in place, Release deletes and
 * TakeAbandoned takes over once nobody holds the lock.
 */
#include "platform/framework/files/folder_claim.h"

#include <utility>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"

namespace zandrel {

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
  if (this != &other) {
    Release();
    mark_ = std::move(other.mark_);
  }
  return *this;
}

HRESULT FolderClaim::Take(const FileSystemPath& mark) {
  Release();
  // In the mark's own folder, so that the rename stays within one file system.
  const FileSystemPath beside = mark.Parent() / fmt::format(".{}.claim", Trim(ToString(NewGuid()), "{}"));
  File file;
  RETURN_IF_FAILED(file.Open(beside, File::Mode::kCreateNew, 0600));
  HRESULT hr = file.Lock(File::LockKind::kExclusive);
  if (SUCCEEDED(hr)) hr = file.Rename(mark);
  if (FAILED(hr)) {
    IgnoreFailure(beside.Delete());
    return hr;
  }
  mark_ = std::move(file);
  return S_OK;
}

void FolderClaim::Release() {
  if (!mark_.IsOpen()) return;
  const PreservedErrorInfo preserved;
  // Deleted while still locked: a finder that has already opened the mark gets its lock only after
  // Close, and IsStillAtPath then tells it that the name is gone.
  if (mark_.IsStillAtPath()) IgnoreFailure(mark_.Path().Delete());
  mark_.Close();
}

bool FolderClaim::TakeAbandoned(const FileSystemPath& mark, FolderClaim& claim) {
  const PreservedErrorInfo preserved;
  File file;
  if (FAILED(file.Open(mark, File::Mode::kUpdate))) return false;
  if (FAILED(file.TryLock(File::LockKind::kExclusive)) || !file.IsStillAtPath()) return false;
  claim.Release();
  claim.mark_ = std::move(file);
  return true;
}

}  // namespace zandrel
