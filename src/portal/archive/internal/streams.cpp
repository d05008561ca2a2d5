#include "portal/archive/internal/streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace zandrel::kelmSevenZip {
namespace {

constexpr int64_t kLargestRead = 4 << 20;
constexpr HRESULT kNegativeSeek{0x80070083};

HRESULT MovePosition(int64_t offset, SeekOrigin origin, int64_t size, int64_t& position, uint64_t* reported) {
  if (origin > SeekOrigin::kEnd) return STG_E_INVALIDFUNCTION;
  const int64_t from = origin == SeekOrigin::kBegin ? 0 : origin == SeekOrigin::kCurrent ? position : size;
  int64_t to = 0;
  if (__builtin_add_overflow(from, offset, &to) || to < 0) return kNegativeSeek;
  position = to;
  if (reported) *reported = static_cast<uint64_t>(to);
  return S_OK;
}

}  // namespace

HRESULT CInFileStream::Open(const FileSystemPath& path) {
  RETURN_IF_FAILED(file_.Open(path, File::Mode::kRead));
  return file_.Size(size_);
}

HRESULT CInFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  return failure_->Guard([&] {
    const int64_t count = std::clamp<int64_t>(size_ - position_, 0, std::min<int64_t>(size, kLargestRead));
    RETURN_IF_FAILED(file_.ReadAt(position_, data, static_cast<size_t>(count)));
    position_ += count;
    if (processed) *processed = static_cast<uint32_t>(count);
    return S_OK;
  });
}

HRESULT CInFileStream::Seek(int64_t offset, SeekOrigin origin, uint64_t* position) {
  return MovePosition(offset, origin, size_, position_, position);
}

HRESULT CInFileStream::GetSize(uint64_t* size) {
  *size = static_cast<uint64_t>(size_);
  return S_OK;
}

HRESULT COutFileStream::SetModificationTime(const timespec& time) {
  const FileSystemPath& path = file_.Contents().Path();
  const timespec access_and_modification[] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, time};
  if (utimensat(AT_FDCWD, path.Native().c_str(), access_and_modification, 0) == 0) return S_OK;
  return FailFromErrno("set the time of", path);
}

HRESULT COutFileStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  return failure_->Guard([&] {
    if (budget_) RETURN_IF_FAILED(budget_->Spend(size));
    RETURN_IF_FAILED(file_.Contents().WriteAt(position_, {static_cast<const char*>(data), size}));
    position_ += size;
    size_ = std::max(size_, position_);
    if (processed) *processed = size;
    return S_OK;
  });
}

HRESULT COutFileStream::Seek(int64_t offset, SeekOrigin origin, uint64_t* position) {
  return MovePosition(offset, origin, size_, position_, position);
}

HRESULT COutFileStream::SetSize(uint64_t size) {
  return failure_->Guard([&] {
    RETURN_IF_FAILED(file_.Contents().Resize(static_cast<int64_t>(size)));
    size_ = static_cast<int64_t>(size);
    return S_OK;
  });
}

HRESULT CMemoryBlobStream::Write(const void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  return failure_->Guard([&] {
    if (budget_) RETURN_IF_FAILED(budget_->Spend(size));
    bytes_.append(static_cast<const char*>(data), size);
    if (processed) *processed = size;
    return S_OK;
  });
}

}  // namespace zandrel::kelmSevenZip
