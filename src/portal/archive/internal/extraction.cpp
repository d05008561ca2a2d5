/*
 * Unpacks items of an opened archive into a folder or into memory. Run hands the callback object
 * to the codec, which for an item asks GetStream for a destination, writes the bytes there and
 * reports through SetOperationResult. The base class keeps track of the current item, the
 * inflation budget and the first failure, and passes the last two on to the streams. The
 * subclasses choose the destination in BeginItem and complete a sound item in FinishItem.
 */
#include "portal/archive/internal/extraction.h"

#include <utility>

#include "platform/framework/files/extraction_folder.h"
#include "portal/archive/internal/streams.h"

namespace zandrel::kelmSevenZip {
namespace {

// Passed as the count, together with a null list of indices, to ask the codec for the whole
// archive.
constexpr uint32_t kAllItems = 0xFFFFFFFF;

// An item may have no path of its own; this name then serves both for messages and for the file
// that is written.
std::string NameOf(const ArchiveEntry& entry) { return entry.path.value_or("[Content]"); }

// Whatever mode the archive gives: what is unpacked is the user's alone, and no program.
constexpr unsigned kUnpackedFileMode = 0600;

// Follows the codec from item to item; a subclass says where their bytes go.
class CArchiveExtractCallback : public ComObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  // The archive is held by reference, so it must outlive the callback.
  CArchiveExtractCallback(const InputArchive& archive, const FileSystemPath& archive_path)
      : archive_(archive), budget_(ArchiveLimits::Configured(), archive_path) {}

  HRESULT Run(const FileSystemPath& archive_path, std::optional<uint32_t> index) {
    // The codec gets a pointer into the parameter itself, which lives until Extract returns.
    const HRESULT hr = archive_.handler->Extract(index ? &*index : nullptr, index ? 1 : kAllItems, /*test=*/0, this);
    return failure_->Outcome(hr, "extract from the archive", archive_path);
  }

  HRESULT Run(const FileSystemPath& archive_path, const std::vector<uint32_t>& indices) {
    // With nothing to extract the codec is not called at all, and the result is a success.
    if (indices.empty()) return S_OK;
    const HRESULT hr =
        archive_.handler->Extract(indices.data(), static_cast<uint32_t>(indices.size()), /*test=*/0, this);
    return failure_->Outcome(hr, "extract from the archive", archive_path);
  }

  HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, AskMode mode) final {
    *stream = nullptr;
    // An index beyond the entries makes at() throw; Guard turns that into a failure code, since no
    // exception may pass through the codec.
    return failure_->Guard([&] {
      // In a solid archive the codec also passes through the items that lie before the wanted one.
      current_ = mode == AskMode::kExtract ? &archive_.entries.at(index) : nullptr;
      ComPtr<ISequentialOutStream> opened;
      // The stream stays null for an item that is passed over and for a folder, so that no bytes
      // are stored for them.
      if (current_) RETURN_IF_FAILED(BeginItem(*current_, opened));
      *stream = opened.Detach();
      // Detach hands the reference to the codec, which releases it when it is done with the
      // stream.
      return S_OK;
    });
  }

  HRESULT PrepareOperation(AskMode /*mode*/) final { return S_OK; }

  HRESULT SetOperationResult(OperationResult result) final {
    return failure_->Guard([&] {
      // Items that were merely passed over are not judged here, so a damaged one among them adds
      // no failure of its own.
      if (!current_) return S_OK;
      if (result == OperationResult::kOk) return FinishItem(*current_);
      const bool unsupported = result == OperationResult::kUnsupportedMethod;
      return Fail(E_FAIL, "The item '{}' is {}.", NameOf(*current_),
                  unsupported ? "packed by an unknown method" : "damaged");
    });
  }

  HRESULT CryptoGetTextPassword(wchar_t** /*password*/) final {
    // The reason is kept before the codec sees the code, so the final message speaks of the
    // password and not of a bare number.
    return failure_->Guard([] { return Fail(E_ABORT, "It is protected by a password."); });
  }

 protected:
  virtual HRESULT BeginItem(const ArchiveEntry& entry, ComPtr<ISequentialOutStream>& stream) = 0;
  // Called only for a sound item.
  virtual HRESULT FinishItem(const ArchiveEntry& entry) = 0;

  const std::shared_ptr<FirstFailure>& Failure() const { return failure_; }
  InflationBudget* Budget() { return &budget_; }

 private:
  const InputArchive& archive_;
  const ArchiveEntry* current_ = nullptr;
  InflationBudget budget_;
  std::shared_ptr<FirstFailure> failure_ = std::make_shared<FirstFailure>();
};

class FolderExtractCallback final : public CArchiveExtractCallback {
 public:
  // The folder is made absolute first and then given to places_; this relies on folder_ being
  // declared before places_.
  FolderExtractCallback(const InputArchive& archive, const FileSystemPath& archive_path, const FileSystemPath& folder)
      : CArchiveExtractCallback(archive, archive_path), folder_(folder.Absolute()), places_(folder_) {}

 private:
  HRESULT BeginItem(const ArchiveEntry& entry, ComPtr<ISequentialOutStream>& stream) override {
    // Lets go of a file whose item was never finished. Otherwise a folder that follows it would
    // find that file in FinishItem and commit it.
    file_ = nullptr;
    // The check comes before anything is created: an item named '../x' has no path below the
    // folder and ends in a failure here.
    const std::optional<std::string> relative = PathBelow(folder_ / NameOf(entry), folder_);
    if (!relative) return Fail(E_FAIL, "The item '{}' leads out of its folder.", NameOf(entry));
    FileSystemPath target;
    if (entry.is_directory) return places_.MakeFolder(*relative, target);
    RETURN_IF_FAILED(places_.PlaceFile(*relative, target));
    file_ = MakeComObject<COutFileStream>(Failure(), Budget());
    RETURN_IF_FAILED(file_->Create(target, kUnpackedFileMode));
    // The codec writes through this reference while file_ keeps the same object for FinishItem.
    stream = file_;
    return S_OK;
  }

  HRESULT FinishItem(const ArchiveEntry& entry) override {
    // Emptying file_ at once means that the file is committed no more than once. A folder left it
    // null and has nothing to commit.
    const ComPtr<COutFileStream> file = std::exchange(file_, nullptr);
    if (!file) return S_OK;
    // The time is set before the commit, and an item whose time cannot be set is still kept.
    if (entry.modified) IgnoreFailure(file->SetModificationTime(*entry.modified));
    return file->Commit();
  }

  FileSystemPath folder_;
  ExtractionFolder places_;
  ComPtr<COutFileStream> file_;
};

class MemoryExtractCallback final : public CArchiveExtractCallback {
 public:
  using CArchiveExtractCallback::CArchiveExtractCallback;

  std::string TakeBytes() { return memory_->TakeBytes(); }

 private:
  HRESULT BeginItem(const ArchiveEntry& /*entry*/, ComPtr<ISequentialOutStream>& stream) override {
    // Each item would get this same stream, so a run must ask for a single index, as
    // ExtractToMemory does.
    stream = memory_;
    return S_OK;
  }

  HRESULT FinishItem(const ArchiveEntry& /*entry*/) override { return S_OK; }

  // The base class is constructed before this member, so its failure record and budget already
  // exist here.
  ComPtr<CMemoryBlobStream> memory_ = MakeComObject<CMemoryBlobStream>(Failure(), Budget());
};

}  // namespace

HRESULT ExtractToFolder(const InputArchive& archive, const FileSystemPath& archive_path, std::optional<uint32_t> index,
                        const FileSystemPath& folder) {
  return MakeComObject<FolderExtractCallback>(archive, archive_path, folder)->Run(archive_path, index);
}

HRESULT ExtractIndicesToFolder(const InputArchive& archive, const FileSystemPath& archive_path,
                               const std::vector<uint32_t>& indices, const FileSystemPath& folder) {
  return MakeComObject<FolderExtractCallback>(archive, archive_path, folder)->Run(archive_path, indices);
}

HRESULT ExtractToMemory(const InputArchive& archive, const FileSystemPath& archive_path, uint32_t index,
                        std::string& content) {
  const auto callback = MakeComObject<MemoryExtractCallback>(archive, archive_path);
  RETURN_IF_FAILED(callback->Run(archive_path, index));
  // Reached only after a successful run, so a failure leaves the caller's content as it was.
  content = callback->TakeBytes();
  return S_OK;
}

}  // namespace zandrel::kelmSevenZip
