#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// An open file. Nothing is buffered, so write in pieces of some size.
class File {
 public:
  enum class Mode {
    kRead,
    kReadFile,      // Read a regular file: a pipe, a device or a folder is refused at once, without waiting on it.
    kUpdate,        // Read and write; the file must exist.
    kOpenOrCreate,  // Read and write.
    kCreate,        // Read and write; an existing file is emptied.
    kCreateNew,     // Read and write; E_ALREADYEXISTS when the file exists.
    kAppend,        // Write at the end; the file is made when it is missing.
  };
  enum class LockKind { kShared, kExclusive };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() { Close(); }

  HRESULT Open(const FileSystemPath& path, Mode mode, unsigned permissions = 0644);
  void Close();
  bool IsOpen() const { return descriptor_ >= 0; }
  const FileSystemPath& Path() const { return path_; }

  HRESULT Size(int64_t& size) const;
  HRESULT Resize(int64_t size);

  // Reads up to `size` bytes from the current position; `count` is 0 at the end of the file.
  HRESULT Read(void* buffer, size_t size, size_t& count);
  // Reads exactly `size` bytes, or fails.
  HRESULT ReadAt(int64_t offset, void* buffer, size_t size) const;
  HRESULT Write(std::string_view bytes);
  HRESULT WriteAt(int64_t offset, std::string_view bytes);
  HRESULT Sync();

  // Locks hold between processes and between `File` objects, and end when the file is closed or its holder dies.
  HRESULT Lock(LockKind kind);
  HRESULT TryLock(LockKind kind);  // E_SHARINGVIOLATION when it would have to wait.
  // False once the path has been deleted or leads to another file, which makes a lock on this one worthless.
  bool IsStillAtPath() const;
  // Where the open file lies: its absolute path without links, found from the open file itself, not from the name
  // that opened it, which a link swapped in since may lead elsewhere. Fails once the file is deleted, or when the path
  // found leads to another file.
  HRESULT Location(FileSystemPath& location) const;
  // Gives the open file the name `target`, in place of what had it. Its locks go with it.
  HRESULT Rename(const FileSystemPath& target);

 private:
  HRESULT KeepOnlyRegularFile();

  int descriptor_ = -1;
  FileSystemPath path_;
};

// Writes a file beside its target and renames it on `Commit`. Without that, the target stays as it was.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  HRESULT Open(const FileSystemPath& target, unsigned permissions = 0644);
  File& Contents() { return file_; }
  HRESULT Commit();

 private:
  FileSystemPath target_;
  File file_;
};

// The failure and description for the current `errno`: "Cannot <action> '<path>': <reason>."
HRESULT FailFromErrno(std::string_view action, const FileSystemPath& path);
// The same for an injected fault that stands for the system's `error`.
HRESULT FailFromInjected(int error, std::string_view action, const FileSystemPath& path);

}  // namespace zandrel
