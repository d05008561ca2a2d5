#pragma once

#include <memory>
#include <string>

#include "platform/com/com_object.h"
#include "platform/framework/files/archive_limits.h"
#include "platform/framework/files/file.h"
#include "portal/archive/internal/codec.h"

// What the codec reads from and writes to. Nothing is buffered. Failures are told to the operation's `FirstFailure`.
namespace zandrel::kelmSevenZip {

class CInFileStream final : public ComObject<IInStream, IStreamGetSize> {
 public:
  explicit CInFileStream(std::shared_ptr<FirstFailure> failure) : failure_(std::move(failure)) {}

  HRESULT Open(const FileSystemPath& path);

  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;
  HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) override;
  HRESULT GetSize(uint64_t* size) override;

 private:
  std::shared_ptr<FirstFailure> failure_;
  File file_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// The file appears under its name, replacing even a read-only one, only on `Commit`. What is written is spent from the
// budget, when there is one.
class COutFileStream final : public ComObject<IOutStream> {
 public:
  explicit COutFileStream(std::shared_ptr<FirstFailure> failure, InflationBudget* budget = nullptr)
      : failure_(std::move(failure)), budget_(budget) {}

  HRESULT Create(const FileSystemPath& path, unsigned permissions) { return file_.Open(path, permissions); }
  HRESULT SetModificationTime(const timespec& time);
  HRESULT Commit() { return file_.Commit(); }

  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;
  HRESULT Seek(int64_t offset, SeekOrigin origin, uint64_t* position) override;
  HRESULT SetSize(uint64_t size) override;

 private:
  std::shared_ptr<FirstFailure> failure_;
  InflationBudget* budget_;
  ReplacementFile file_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

class CMemoryBlobStream final : public ComObject<ISequentialOutStream> {
 public:
  explicit CMemoryBlobStream(std::shared_ptr<FirstFailure> failure, InflationBudget* budget = nullptr)
      : failure_(std::move(failure)), budget_(budget) {}

  std::string TakeBytes() { return std::move(bytes_); }

  HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override;

 private:
  std::shared_ptr<FirstFailure> failure_;
  InflationBudget* budget_;
  std::string bytes_;
};

}  // namespace zandrel::kelmSevenZip
