#include "platform/framework/diagnostics/sqlite_fault_site.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "platform/framework/diagnostics/injected_fault.h"

// SQLite writes through its own files, which the fault sites of File never see. A database is opened through this
// VFS, which hands every call to the system's and fails the counted write with SQLITE_FULL, as a full disk would.
namespace zandrel {
namespace {

sqlite3_vfs* system_vfs = nullptr;

// It takes no more room than the system's file does: other layers over SQLite, such as PROJ's, find their own data
// after a file by the size that the default VFS gives, whichever VFS opened the file, so the size must not change
// when this VFS becomes the default. The system's file lies apart, on SQLite's heap.
struct FaultFile {
  sqlite3_file base;
  const char* name;    // The database's or journal's path, or null for a temporary file.
  sqlite3_file* real;  // The system's file.
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }

int Close(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  const int closed = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  sqlite3_free(real);
  reinterpret_cast<FaultFile*>(file)->real = nullptr;
  return closed;
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}
int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const char* name = reinterpret_cast<FaultFile*>(file)->name;
  if (IsInjectedFault(FaultSite::kFileWrite, name ? name : "a temporary file of SQLite")) return SQLITE_FULL;
  return Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { return Real(file)->pMethods->xTruncate(Real(file), size); }
int Sync(sqlite3_file* file, int flags) { return Real(file)->pMethods->xSync(Real(file), flags); }
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Real(file)->pMethods->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int kind) { return Real(file)->pMethods->xLock(Real(file), kind); }
int Unlock(sqlite3_file* file, int kind) { return Real(file)->pMethods->xUnlock(Real(file), kind); }
int CheckReservedLock(sqlite3_file* file, int* out) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
}
int FileControl(sqlite3_file* file, int operation, void* argument) {
  return Real(file)->pMethods->xFileControl(Real(file), operation, argument);
}
int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(file)->pMethods->xDeviceCharacteristics(Real(file)); }
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  return Real(file)->pMethods->xShmMap(Real(file), region, size, extend, mapped);
}
int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, count, flags);
}
void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int remove) { return Real(file)->pMethods->xShmUnmap(Real(file), remove); }
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
  return Real(file)->pMethods->xFetch(Real(file), offset, amount, pages);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
  return Real(file)->pMethods->xUnfetch(Real(file), offset, pages);
}

// Of the same version as the system's, which on Linux has the shared memory and memory mapping of version 3.
sqlite3_io_methods fault_methods = {3,
                                    &Close,
                                    &Read,
                                    &Write,
                                    &Truncate,
                                    &Sync,
                                    &FileSize,
                                    &Lock,
                                    &Unlock,
                                    &CheckReservedLock,
                                    &FileControl,
                                    &SectorSize,
                                    &DeviceCharacteristics,
                                    &ShmMap,
                                    &ShmLock,
                                    &ShmBarrier,
                                    &ShmUnmap,
                                    &Fetch,
                                    &Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* fault = reinterpret_cast<FaultFile*>(file);
  fault->name = name;
  fault->base.pMethods = nullptr;
  fault->real = static_cast<sqlite3_file*>(sqlite3_malloc(system_vfs->szOsFile));
  if (!fault->real) return SQLITE_NOMEM;
  std::memset(fault->real, 0, static_cast<size_t>(system_vfs->szOsFile));
  const int opened = system_vfs->xOpen(system_vfs, name, fault->real, flags, out_flags);
  if (!fault->real->pMethods) {
    sqlite3_free(fault->real);
    fault->real = nullptr;
    return opened;
  }
  fault_methods.iVersion = fault->real->pMethods->iVersion;
  fault->base.pMethods = &fault_methods;
  return opened;
}
int Delete(sqlite3_vfs*, const char* name, int sync) { return system_vfs->xDelete(system_vfs, name, sync); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return system_vfs->xAccess(system_vfs, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return system_vfs->xFullPathname(system_vfs, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return system_vfs->xDlOpen(system_vfs, name); }
void DlError(sqlite3_vfs*, int size, char* out) { system_vfs->xDlError(system_vfs, size, out); }
void (*DlSym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return system_vfs->xDlSym(system_vfs, library, symbol);
}
void DlClose(sqlite3_vfs*, void* library) { system_vfs->xDlClose(system_vfs, library); }
int Randomness(sqlite3_vfs*, int size, char* out) { return system_vfs->xRandomness(system_vfs, size, out); }
int SleepFor(sqlite3_vfs*, int microseconds) { return system_vfs->xSleep(system_vfs, microseconds); }
int CurrentTime(sqlite3_vfs*, double* now) { return system_vfs->xCurrentTime(system_vfs, now); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return system_vfs->xGetLastError(system_vfs, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return system_vfs->xCurrentTimeInt64(system_vfs, now); }

}  // namespace

void InstallSqliteFaultSite() {
  static std::once_flag once;
  std::call_once(once, [] {
    system_vfs = sqlite3_vfs_find(nullptr);
    if (!system_vfs || system_vfs->iVersion < 2 || system_vfs->szOsFile < static_cast<int>(sizeof(FaultFile))) return;
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = system_vfs->szOsFile;
    vfs.mxPathname = system_vfs->mxPathname;
    vfs.zName = "zandrel-faults";
    vfs.xOpen = &Open;
    vfs.xDelete = &Delete;
    vfs.xAccess = &Access;
    vfs.xFullPathname = &FullPathname;
    vfs.xDlOpen = &DlOpen;
    vfs.xDlError = &DlError;
    vfs.xDlSym = &DlSym;
    vfs.xDlClose = &DlClose;
    vfs.xRandomness = &Randomness;
    vfs.xSleep = &SleepFor;
    vfs.xCurrentTime = &CurrentTime;
    vfs.xGetLastError = &GetLastError;
    vfs.xCurrentTimeInt64 = &CurrentTimeInt64;
    sqlite3_vfs_register(&vfs, /*makeDflt=*/1);
  });
}

}  // namespace zandrel
