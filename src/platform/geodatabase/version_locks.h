#pragma once

#include "platform/com/guid.h"
#include "platform/framework/files/file.h"
#include "platform/geodatabase/workspace.h"

// Locks that all who open one geodatabase see: `flock`s on files of its lock folder, "<file>.locks/", which end with
// the object that holds them or with its process. Neither kind waits.
namespace zandrel {

// Binds a client's session GUID to a version ("<version GUID>.session", which holds the session's GUID). While it is
// held, another session cannot edit the version.
class ServiceSessionLock {
 public:
  ServiceSessionLock() = default;
  ServiceSessionLock(const ServiceSessionLock&) = delete;
  ServiceSessionLock& operator=(const ServiceSessionLock&) = delete;

  // GDB_E_SESSION_ALREADY_HELD when this session holds it already, here or in another process;
  // GDB_E_SESSION_REFUSED when another session does. E_INVALIDARG for the zero GUID, which is no session.
  HRESULT Acquire(Workspace& workspace, const GUID& version, const GUID& session);
  // Holding another version or session gives that up first. Release is also right when none is held.
  void Release();
  bool IsHeld() const { return file_.IsOpen(); }
  const GUID& Session() const { return session_; }

 private:
  File file_;
  GUID version_;
  GUID session_;
};

// A lock on a GUID, shared or exclusive ("<GUID>.applock").
class AutoApplock {
 public:
  AutoApplock() = default;
  AutoApplock(const AutoApplock&) = delete;
  AutoApplock& operator=(const AutoApplock&) = delete;

  // E_SHARINGVIOLATION when another holds it in a kind that excludes this one. Starting again replaces the lock.
  HRESULT StartApplock(Workspace& workspace, const GUID& guid, bool exclusive);
  void StopApplock() { file_.Close(); }
  bool IsHeld() const { return file_.IsOpen(); }

 private:
  File file_;
};

}  // namespace zandrel
