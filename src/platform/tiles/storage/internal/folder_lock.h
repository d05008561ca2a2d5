#pragma once

#include "platform/framework/files/file.h"

namespace zandrel {

// Makes a folder when it is missing and waits for its lock, which is held until `lock` is closed. Locking the folder
// itself leaves no lock file behind to be packaged with a cache.
inline HRESULT LockFolder(const FileSystemPath& folder, File& lock) {
  for (;;) {
    RETURN_IF_FAILED(folder.CreateDirectories());
    const HRESULT opened = lock.Open(folder, File::Mode::kRead);
    if (opened == E_FILENOTFOUND) continue;  // Its last holder found it empty and removed it.
    RETURN_IF_FAILED(opened);
    RETURN_IF_FAILED(lock.Lock(File::LockKind::kExclusive));
    if (lock.IsStillAtPath()) return S_OK;
  }
}

}  // namespace zandrel
