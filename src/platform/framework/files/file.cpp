/*
 * Wraps a POSIX descriptor with its path, and turns each failed system call into an HRESULT with a
 * message that names the action and the path. The path serves the messages, the check that the
 * file is still in place, and renaming; reads, writes and locks go through the descriptor alone.
 * Opening or assigning closes what was held before. A replacement is written to a hidden file
 * beside its target and renamed over it on commit, so the target's name leads to the old file
 * until then.
 */
#include "platform/framework/files/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

HRESULT CodeOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case EEXIST:
      return E_ALREADYEXISTS;
    // What flock gives when TryLock finds the file held by another.
    case EWOULDBLOCK:
      return E_SHARINGVIOLATION;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return E_DISKFULL;
    default:
      return E_FAIL;
  }
}

int OpenFlags(File::Mode mode) {
  switch (mode) {
    case File::Mode::kRead:
      return O_RDONLY;
    case File::Mode::kReadFile:
      return O_RDONLY | O_NONBLOCK;
    case File::Mode::kUpdate:
      return O_RDWR;
    case File::Mode::kOpenOrCreate:
      return O_RDWR | O_CREAT;
    // Empties the file on opening, before the caller can hold a lock on it; kOpenOrCreate keeps
    // the content.
    case File::Mode::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case File::Mode::kCreateNew:
      return O_RDWR | O_CREAT | O_EXCL;
    case File::Mode::kAppend:
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

int LockOperation(File::LockKind kind) { return kind == File::LockKind::kShared ? LOCK_SH : LOCK_EX; }

}  // namespace

// Sets errno so that an injected fault takes the path of a real one: ENOSPC becomes E_DISKFULL,
// and EIO becomes E_FAIL.
HRESULT FailFromInjected(int error, std::string_view action, const FileSystemPath& path) {
  errno = error;
  return FailFromErrno(action, path);
}

HRESULT FailFromErrno(std::string_view action, const FileSystemPath& path) {
  // Copied first, since the calls that build the message may change errno. For the same reason
  // callers must come here straight after the failed call.
  const int error = errno;
  return Fail(CodeOfErrno(error), "Cannot {} '{}': {}.", action, FirstCharacters(path.Text(), 500),
              std::generic_category().message(error));
}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  // Without this, assigning a file to itself would close it.
  if (this == &other) return *this;
  Close();
  descriptor_ = std::exchange(other.descriptor_, -1);
  path_ = std::move(other.path_);
  return *this;
}

HRESULT File::Open(const FileSystemPath& path, Mode mode, unsigned permissions) {
  Close();
  path_ = path;
  // O_CLOEXEC keeps the descriptor out of programs that the process starts. A call broken off by a
  // signal is made again.
  descriptor_ = TEMP_FAILURE_RETRY(open(path.Native().c_str(), OpenFlags(mode) | O_CLOEXEC, permissions));
  if (!IsOpen()) return FailFromErrno("open", path);
  return mode == Mode::kReadFile ? KeepOnlyRegularFile() : S_OK;
}

// Opened without waiting, so that a pipe with no writer does not hold the caller; a regular file is then read as any.
HRESULT File::KeepOnlyRegularFile() {
  struct stat status {};
  if (fstat(descriptor_, &status) != 0) return FailFromErrno("open", path_);
  // Judged on the open descriptor and not on the path, which could name another file by now.
  if (!S_ISREG(status.st_mode)) {
    Close();
    return Fail(E_ACCESSDENIED, "'{}' is not a regular file.", FirstCharacters(path_.Text(), 500));
  }
  const int flags = fcntl(descriptor_, F_GETFL);
  // Only O_NONBLOCK is taken away; the other status flags are put back as they were read.
  if (flags < 0 || fcntl(descriptor_, F_SETFL, flags & ~O_NONBLOCK) != 0) return FailFromErrno("open", path_);
  return S_OK;
}

void File::Close() {
  // The descriptor is set to -1 as it is closed, so a second Close does nothing and cannot hit a
  // number that has been used again.
  if (IsOpen()) close(std::exchange(descriptor_, -1));
}

HRESULT File::Size(int64_t& size) const {
  struct stat status {};
  if (fstat(descriptor_, &status) != 0) return FailFromErrno("read", path_);
  size = status.st_size;
  return S_OK;
}

HRESULT File::Resize(int64_t size) { return ftruncate(descriptor_, size) == 0 ? S_OK : FailFromErrno("write", path_); }

HRESULT File::Read(void* buffer, size_t size, size_t& count) {
  const ssize_t got = TEMP_FAILURE_RETRY(read(descriptor_, buffer, size));
  if (got < 0) return FailFromErrno("read", path_);
  // May be less than `size`, and is 0 at the end of the file, which is a success here.
  count = got;
  return S_OK;
}

HRESULT File::ReadAt(int64_t offset, void* buffer, size_t size) const {
  // pread may give less than was asked: of 100 bytes, a first 60 leave 40 to be read at offset +
  // 60. The file's own position does not move.
  for (size_t done = 0; done < size;) {
    const ssize_t got =
        TEMP_FAILURE_RETRY(pread(descriptor_, static_cast<char*>(buffer) + done, size - done, offset + done));
    if (got < 0) return FailFromErrno("read", path_);
    // The caller wants exactly `size` bytes, so the end of the file is a failure here, unlike in
    // Read.
    if (got == 0) return Fail(E_FAIL, "'{}' ends too early.", path_.Text());
    done += got;
  }
  return S_OK;
}

HRESULT File::Write(std::string_view bytes) {
  // Asked once for each call, before any byte goes out, so an injected fault leaves the file as it
  // was.
  if (IsInjectedFault(FaultSite::kFileWrite, path_.Text())) return FailFromInjected(ENOSPC, "write", path_);
  // A write may take only part of the bytes; the rest goes in the next round. Empty input writes
  // nothing and succeeds.
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(descriptor_, bytes.data(), bytes.size()));
    if (written < 0) return FailFromErrno("write", path_);
    bytes.remove_prefix(written);
  }
  return S_OK;
}

HRESULT File::WriteAt(int64_t offset, std::string_view bytes) {
  if (IsInjectedFault(FaultSite::kFileWrite, path_.Text())) return FailFromInjected(ENOSPC, "write", path_);
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(pwrite(descriptor_, bytes.data(), bytes.size(), offset));
    if (written < 0) return FailFromErrno("write", path_);
    bytes.remove_prefix(written);
    // Moves along with the bytes: 30 written at 100 puts the next at 130.
    offset += written;
  }
  return S_OK;
}

HRESULT File::Sync() { return fdatasync(descriptor_) == 0 ? S_OK : FailFromErrno("write", path_); }

HRESULT File::Lock(LockKind kind) {
  return TEMP_FAILURE_RETRY(flock(descriptor_, LockOperation(kind))) == 0 ? S_OK : FailFromErrno("lock", path_);
}

HRESULT File::TryLock(LockKind kind) {
  // LOCK_NB makes flock fail at once with EWOULDBLOCK instead of waiting, which the caller sees as
  // E_SHARINGVIOLATION.
  return flock(descriptor_, LockOperation(kind) | LOCK_NB) == 0 ? S_OK : FailFromErrno("lock", path_);
}

bool File::IsStillAtPath() const {
  struct stat held {};
  struct stat named {};
  // Device and inode together tell one file from another, as inode numbers repeat across file
  // systems. False also when either call fails, such as for a path that is gone.
  return fstat(descriptor_, &held) == 0 && stat(path_.Native().c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

HRESULT File::Location(FileSystemPath& location) const {
  if (!IsOpen()) return Fail(E_UNEXPECTED, "No file is open.");
  // The link that Linux keeps for each open descriptor leads to the file's present path, even
  // after a rename that path_ knows nothing of.
  const std::string descriptor = fmt::format("/proc/self/fd/{}", descriptor_);
  std::array<char, PATH_MAX> target{};
  const ssize_t length = readlink(descriptor.c_str(), target.data(), target.size());
  if (length < 0) return FailFromErrno("find the place of", path_);
  // readlink cuts a long target without an error, so a full buffer may hold only part of the path.
  if (static_cast<size_t>(length) >= target.size()) return Fail(E_FAIL, "The place of '{}' is too long.", path_.Text());
  // The system names a deleted file as it was, with a mark after it; only the same file at that path is its place.
  const std::string found(target.data(), length);
  struct stat held {};
  struct stat named {};
  if (fstat(descriptor_, &held) != 0 || lstat(found.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    return Fail(E_FILENOTFOUND, "'{}' was deleted or moved away while it was open.", path_.Text());
  }
  location = FileSystemPath(found);
  return S_OK;
}

HRESULT File::Rename(const FileSystemPath& target) {
  if (!IsOpen()) return Fail(E_UNEXPECTED, "No file is open.");
  if (rename(path_.Native().c_str(), target.Native().c_str()) != 0) return FailFromErrno("rename", path_);
  // Changed only after the rename has worked, so that messages and IsStillAtPath go by the new
  // name.
  path_ = target;
  return S_OK;
}

ReplacementFile::~ReplacementFile() {
  // A file still open here was never committed. After a commit it is closed, and nothing is
  // removed.
  if (file_.IsOpen()) unlink(file_.Path().Native().c_str());
}

HRESULT ReplacementFile::Open(const FileSystemPath& target, unsigned permissions) {
  if (target.IsEmpty()) return Fail(E_INVALIDARG, "No file is named.");
  target_ = target.CaseSensitive();
  // In the target's own folder, because rename cannot cross file systems.
  const FileSystemPath beside = target_.Parent() / fmt::format(".{}.tmp", Trim(ToString(NewGuid()), "{}"));
  return SUCCEEDED(file_.Open(beside, File::Mode::kCreateNew, permissions)) ? S_OK : FailFromErrno("write", target);
}

HRESULT ReplacementFile::Commit() {
  if (IsInjectedFault(FaultSite::kRename, target_.Text())) return FailFromInjected(EIO, "write", target_);
  if (rename(file_.Path().Native().c_str(), target_.Native().c_str()) != 0) return FailFromErrno("write", target_);
  // Closed only after the rename has worked: on a failure above it stays open, and the destructor
  // removes the temporary file.
  file_.Close();
  return S_OK;
}

}  // namespace zandrel
