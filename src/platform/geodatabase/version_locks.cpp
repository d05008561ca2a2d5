/*
 * Gives a workspace's connections locks on files named after a GUID in its lock folder. Both lock
 * classes open their file through one helper, try the lock on a local handle without waiting, and
 * move the handle into the object only after every step has succeeded, so the open file is itself
 * the mark of holding. A session lock also writes its session's GUID into the file, which lets a
 * refused caller tell its own session from another's.
 */
#include "platform/geodatabase/version_locks.h"

#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {
namespace {

HRESULT OpenLockFile(Workspace& workspace, const GUID& guid, std::string_view extension, File& file) {
  const FileSystemPath folder = workspace.Storage().LockFolder();
  if (folder.IsEmpty()) return Fail(E_NOTIMPL, "This workspace has no locks between processes.");
  FileSystemPath path;
  RETURN_IF_FAILED(folder.Child(std::string(Trim(ToString(guid), "{}")) + std::string(extension), path));
  RETURN_IF_FAILED(folder.CreateDirectories());
  return file.Open(path, File::Mode::kOpenOrCreate);
}

}  // namespace

HRESULT ServiceSessionLock::Acquire(Workspace& workspace, const GUID& version, const GUID& session) {
  if (session == GUID{}) return Fail(E_INVALIDARG, "The zero GUID names no session.");
  if (IsHeld()) {
    if (version == version_ && session == session_) {
      return Fail(GDB_E_SESSION_ALREADY_HELD, "The session holds the version already.");
    }
    // The old lock goes before the new one is tried, so a refused call leaves nothing held.
    Release();
  }
  File file;
  RETURN_IF_FAILED(OpenLockFile(workspace, version, ".session", file));
  if (FAILED(file.TryLock(File::LockKind::kExclusive))) {
    char held[38] = {};
    const bool read = SUCCEEDED(file.ReadAt(0, held, sizeof held));
    if (read && ReadGuidText({held, sizeof held}) == session) {
      return Fail(GDB_E_SESSION_ALREADY_HELD, "The session {} holds the version already.", ToString(session));
    }
    return Fail(GDB_E_SESSION_REFUSED, "Another session is editing the version.");
  }
  // Cleared only under the lock, so that a refused caller cannot wipe the holder's GUID.
  RETURN_IF_FAILED(file.Resize(0));
  RETURN_IF_FAILED(file.WriteAt(0, ToString(session)));
  file_ = std::move(file);
  version_ = version;
  session_ = session;
  return S_OK;
}

void ServiceSessionLock::Release() {
  file_.Close();
  version_ = {};
  session_ = {};
}

HRESULT AutoApplock::StartApplock(Workspace& workspace, const GUID& guid, bool exclusive) {
  File file;
  RETURN_IF_FAILED(OpenLockFile(workspace, guid, ".applock", file));
  if (FAILED(file.TryLock(exclusive ? File::LockKind::kExclusive : File::LockKind::kShared))) {
    return Fail(E_SHARINGVIOLATION, "Another connection holds the lock {}.", ToString(guid));
  }
  // Reached only on success, so a failed start keeps the lock held before.
  file_ = std::move(file);
  return S_OK;
}

}  // namespace zandrel
