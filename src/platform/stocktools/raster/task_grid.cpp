/*
 * Provides zero-filled memory for grids, either on the heap or mapped from a file that has no
 * name, along with whole-length reads and writes at an offset of such files. `GridBytes::Allocate`
 * takes its file from `NamelessFile`, maps it and closes the descriptor, so the mapping alone then
 * keeps the storage alive. `Release` has to match the way the block was obtained, which `mapped_`
 * records. Allocation reports failure as an HRESULT, while the reads and writes throw.
 */
#include "platform/stocktools/raster/task_grid.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

HRESULT FailFromErrno(std::string_view what, int error) { return Fail(E_FAIL, "{}: {}.", what, std::strerror(error)); }

}  // namespace

HRESULT NamelessFile(const FileSystemPath& folder, int64_t size, int& descriptor) {
  RETURN_IF_FAILED(folder.CreateDirectories());
  std::string name = (folder / "grid-XXXXXX").Native();
  descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0) return FailFromErrno(fmt::format("Cannot make a grid file in '{}'", folder.Text()), errno);
  // Without a name the file vanishes with its last descriptor or mapping, even if the process is
  // killed.
  unlink(name.c_str());
  // Reserving the blocks now makes a full disk an error here, not a SIGBUS on a later write
  // through a mapping. The error is returned, not put in `errno`.
  if (const int error = posix_fallocate(descriptor, 0, size); error != 0) {
    close(descriptor);
    return FailFromErrno(fmt::format("Cannot give a grid file of {} bytes room in '{}'", size, folder.Text()), error);
  }
  return S_OK;
}

void ReadWhole(int descriptor, void* data, int64_t size, int64_t offset) {
  auto* bytes = static_cast<std::byte*>(data);
  while (size > 0) {
    const ssize_t read = pread(descriptor, bytes, static_cast<size_t>(size), offset);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) throw std::runtime_error(fmt::format("Cannot read a grid file: {}.", std::strerror(errno)));
    // A call may transfer less than asked: if 4 of 10 bytes arrive, the next round asks for 6 at
    // `offset` + 4.
    bytes += read;
    size -= read;
    offset += read;
  }
}

void WriteWhole(int descriptor, const void* data, int64_t size, int64_t offset) {
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0) {
    const ssize_t written = pwrite(descriptor, bytes, static_cast<size_t>(size), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error(fmt::format("Cannot write a grid file: {}.", std::strerror(errno)));
    bytes += written;
    size -= written;
    offset += written;
  }
}

void CloseFile(int descriptor) { close(descriptor); }

GridBytes::GridBytes(GridBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(other.size_), mapped_(other.mapped_) {}

GridBytes& GridBytes::operator=(GridBytes&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = other.size_;
    mapped_ = other.mapped_;
  }
  return *this;
}

GridBytes::~GridBytes() { Release(); }

// Nulling `data_` makes a second call harmless, as for a moved-from object.
void GridBytes::Release() {
  if (!data_) return;
  if (mapped_) {
    munmap(data_, static_cast<size_t>(size_));
  } else {
    std::free(data_);
  }
  data_ = nullptr;
}

HRESULT GridBytes::Allocate(int64_t size, const GridPlace& place) {
  Release();
  // An empty grid still gets one byte, since mmap refuses length 0 and calloc may answer it with
  // null.
  size_ = std::max<int64_t>(size, 1);
  mapped_ = place.in_files;
  if (!mapped_) {
    data_ = static_cast<std::byte*>(std::calloc(static_cast<size_t>(size_), 1));
    return data_ ? S_OK : Fail(E_OUTOFMEMORY, "Cannot hold a grid of {} bytes in memory.", size_);
  }
  int descriptor = -1;
  RETURN_IF_FAILED(NamelessFile(place.folder, size_, descriptor));
  void* mapped = mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  // Saved first, because close may overwrite `errno`.
  const int error = errno;
  close(descriptor);
  if (mapped == MAP_FAILED) return FailFromErrno(fmt::format("Cannot map a grid file of {} bytes", size_), error);
  data_ = static_cast<std::byte*>(mapped);
  return S_OK;
}

}  // namespace zandrel
