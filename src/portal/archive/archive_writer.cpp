/*
 * Puts files from the disk into 7z and Zip archives: a list of finished files, one file added to
 * or replaced in a 7z archive, or files that are still being written. On the codec's road a
 * callback object describes the items and hands out their streams, while ReplaceArchive runs the
 * update and commits its result. Callbacks and streams share one FirstFailure, from which the
 * final result is drawn. For growing files, a second thread runs the codec and follows a Progress
 * guarded by a mutex. There, Start comes first, FileWritten follows each finished file in list
 * order, and Finish or Stop ends the work.
 */
#include "portal/archive/archive_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/framework/clock.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/text/text.h"
#include "portal/archive/internal/input_archive.h"
#include "portal/archive/internal/streams.h"

namespace zandrel::kelmSevenZip {
namespace {

// Marks an item that has no counterpart in the old archive.
constexpr uint32_t kNotInArchive = 0xFFFFFFFF;
// 2 to the power of 22, a dictionary of 4 MB.
constexpr uint32_t kDictionarySizeLog2 = 22;
constexpr uint32_t kMaximumZipLevel = 9;
constexpr uint32_t kDeflatePasses = 1;
// The codec's fastest level, whose LZMA takes the first match that it finds, and a search of one candidate each time.
constexpr uint32_t kFastestLevel = 1;
constexpr uint32_t kFastestMatchCycles = 1;
constexpr uint64_t kUnknownSize = UINT64_MAX;  // The codec's own word for it.
// The codec compresses each entry of a Zip archive on one thread, so that the largest sets the time: with a file larger
// than this, the archive is written with every entry compressed in blocks on several threads.
constexpr int64_t kLargeZipEntryBytes = int64_t{16} << 20;
constexpr unsigned kMostDeflateThreads = 8;

// A file or folder as it was when looked up: its path on the disk, its name below the root, which
// becomes the item's name, and its status.
struct DiskEntry {
  FileSystemPath path;
  std::string name;
  struct stat status {};

  bool IsDirectory() const { return S_ISDIR(status.st_mode); }
  uint32_t Attributes() const {
    // The Unix mode goes into the upper 16 bits and the flags into the lower ones: a regular file
    // with mode 0644 has st_mode 0x81A4, which gives 0x81A40000 before the flags are added. A file
    // that its owner may not write is also marked read-only.
    return status.st_mode << 16 | kUnixModeAttribute | (IsDirectory() ? kDirectoryAttribute : 0) |
           (status.st_mode & S_IWUSR ? 0 : kReadOnlyAttribute);
  }
};

// An item of the archive being written: a file from the disk, or else the old archive's item as it is.
struct UpdateEntry {
  std::optional<DiskEntry> file;
  uint32_t index_in_archive = kNotInArchive;
};

// S_FALSE when there is no such file.
HRESULT LookUp(const FileSystemPath& path, const FileSystemPath& root, DiskEntry& entry) {
  // `stat` follows links, so a link is described by the type, size and mode of its target.
  if (stat(path.Native().c_str(), &entry.status) != 0) return S_FALSE;
  entry.path = path;
  // The name is also empty when the path lies outside the root, so both cases end in the same
  // error.
  entry.name = PathBelow(path, root).value_or("");
  return entry.name.empty() ? Fail(E_INVALIDARG, "'{}' does not lie below '{}'.", path.Text(), root.Text()) : S_OK;
}

// Describes a fixed list of entries to the codec. It refers to the list and the codec without
// owning them, so both must outlive the update; ReplaceArchive runs it to its end while the caller
// still holds them.
class CArchiveUpdateCallback final : public ComObject<IArchiveUpdateCallback> {
 public:
  CArchiveUpdateCallback(const Codec& codec, const std::vector<UpdateEntry>& entries,
                         std::shared_ptr<FirstFailure> failure)
      : codec_(codec), entries_(entries), failure_(std::move(failure)) {}

  HRESULT GetUpdateItemInfo(uint32_t index, int32_t* new_data, int32_t* new_properties,
                            uint32_t* index_in_archive) override {
    // A kept item reports 0, 0 and its old index, so the codec copies it over. A new file reports
    // 1, 1 and kNotInArchive, and a replaced one reports 1, 1 and the index of the item whose
    // place it takes.
    const UpdateEntry& entry = entries_[index];
    if (new_data) *new_data = entry.file.has_value();
    if (new_properties) *new_properties = entry.file.has_value();
    if (index_in_archive) *index_in_archive = entry.index_in_archive;
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PropertyId id, PROPVARIANT* value) override {
    return failure_->Guard([&] {
      codec_.Clear(*value);
      // For an item kept from the old archive the value stays cleared, since there is no file to
      // describe.
      if (const std::optional<DiskEntry>& file = entries_[index].file) *value = PropertyOf(*file, id);
      return S_OK;
    });
  }

  HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
    *stream = nullptr;
    return failure_->Guard([&] {
      const DiskEntry& file = entries_[index].file.value();
      // A folder has no content: success with a null stream says so.
      if (file.IsDirectory()) return S_OK;
      auto opened = MakeComObject<CInFileStream>(failure_);
      RETURN_IF_FAILED(opened->Open(file.path));
      *stream = opened.Detach();
      return S_OK;
    });
  }

  HRESULT SetOperationResult(OperationResult /*result*/) override { return S_OK; }

 private:
  PROPVARIANT PropertyOf(const DiskEntry& file, PropertyId id) const {
    switch (id) {
      case PropertyId::kPath:
        return codec_.TextValue(file.name);
      case PropertyId::kIsDirectory:
        return BooleanValue(file.IsDirectory());
      case PropertyId::kSize:
        // A folder's `st_size` is the file system's own bookkeeping, not content, so 0 is given
        // instead.
        return UInt64Value(file.IsDirectory() ? 0 : static_cast<uint64_t>(file.status.st_size));
      case PropertyId::kAttributes:
        return UInt32Value(file.Attributes());
      case PropertyId::kCreationTime:
        return TimeValue(file.status.st_ctim);
      case PropertyId::kAccessTime:
        return TimeValue(file.status.st_atim);
      case PropertyId::kModificationTime:
        return TimeValue(file.status.st_mtim);
      case PropertyId::kIsAntiItem:
        return BooleanValue(false);
      default:
        return {};
    }
  }

  const Codec& codec_;
  const std::vector<UpdateEntry>& entries_;
  std::shared_ptr<FirstFailure> failure_;
};

// Folders take the codec's road, which writes them as items of their own.
bool IsForBlocks(ArchiveFormat format, const std::vector<UpdateEntry>& entries) {
  if (format != ArchiveFormat::kZipMaximum) return false;
  const auto is_file = [](const UpdateEntry& entry) { return entry.file && !entry.file->IsDirectory(); };
  const auto is_large = [](const UpdateEntry& entry) { return entry.file->status.st_size > kLargeZipEntryBytes; };
  // The order matters: `is_large` reads `file` unchecked, which is valid once `is_file` has held
  // for every entry. An empty list passes the first test but fails the second, and so goes to the
  // codec. A file of exactly 16 MiB does not count as large.
  return std::ranges::all_of(entries, is_file) && std::ranges::any_of(entries, is_large);
}

HRESULT ZipInBlocks(const std::vector<UpdateEntry>& entries, const FileSystemPath& archive) {
  // `hardware_concurrency` may return 0 when the number is not known, which becomes one thread; 32
  // cores become 8 threads.
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, kMostDeflateThreads));
  ZipWriter zip;
  RETURN_IF_FAILED(zip.Open(archive));
  for (const UpdateEntry& entry : entries) {
    RETURN_IF_FAILED(zip.AddFileInBlocks(entry.file->name, entry.file->path, kMaximumZipLevel, threads));
  }
  return zip.Commit();
}

bool Is7z(ArchiveFormat format) { return format == ArchiveFormat::k7z || format == ArchiveFormat::k7zFastest; }

// A handler that refuses a setting writes with its defaults.
void ChooseCompression(const Codec& codec, IOutArchive& handler, ArchiveFormat format, std::string_view method) {
  const auto settings = QueryAs<ISetProperties>(&handler);
  // A handler without this interface likewise keeps its defaults.
  if (!settings) return;
  if (Is7z(format)) {
    // At the fastest level, a definition of a million points (96 MB) is packed in 10 s of CPU where the default level
    // takes 38 s, into an archive 11% larger (49 MB against 44 MB), which unpacks as quickly.
    const wchar_t* const names[] = {L"s", L"m", L"D", L"x", L"mc"};
    PROPVARIANT method_value = codec.TextValue(method);
    // Runs at the end of this branch, after SetProperties has read the text through `values`.
    const ScopeExit clear([&] { codec.Clear(method_value); });
    const PROPVARIANT values[] = {BooleanValue(false), method_value, UInt32Value(kDictionarySizeLog2),
                                  UInt32Value(kFastestLevel), UInt32Value(kFastestMatchCycles)};
    // The codec fails the whole operation when it is given a dictionary size for a method that has no dictionary.
    const bool has_dictionary = StartsWithNoCase(method, "LZMA");
    // The codec sees a prefix of the two arrays, so their order is fixed by this count: "LZMA2" at
    // the fastest format passes five settings and otherwise three, while "PPMd" passes two in
    // either format and so gets no level.
    const uint32_t count = !has_dictionary ? 2 : format == ArchiveFormat::k7zFastest ? 5 : 3;
    IgnoreFailure(settings->SetProperties(names, values, count));
  } else {
    // At level 9 the codec's Deflate encodes each block ten times, each time with the codes that the last pass found
    // best. On a million rows of CSV that makes the archive 0.1% smaller than one pass does, and takes five times as
    // long. The level's long matches (128 bytes) and its thorough search are kept.
    const wchar_t* const names[] = {L"x", L"cu", L"pass"};
    const bool maximum = format == ArchiveFormat::kZipMaximum;
    // Level 0 stores the files uncompressed. `cu` asks for item names in UTF-8, and the number of
    // passes is sent for the maximum format alone. `method` has no part in a Zip archive.
    const PROPVARIANT values[] = {UInt32Value(maximum ? kMaximumZipLevel : 0), BooleanValue(true),
                                  UInt32Value(kDeflatePasses)};
    IgnoreFailure(settings->SetProperties(names, values, maximum ? 3 : 2));
  }
}

// Runs the update into a new stream for `path`. The archive file must exist already, if only
// empty, because its permissions are read from it.
HRESULT ReplaceArchive(IOutArchive& handler, IArchiveUpdateCallback& callback, size_t count,
                       const std::shared_ptr<FirstFailure>& failure, const FileSystemPath& path) {
  const auto stream = MakeComObject<COutFileStream>(failure);
  HRESULT hr = failure->Guard([&] {
    struct stat old {};
    if (stat(path.Native().c_str(), &old) != 0) return FailFromErrno("open", path);
    // Keeps the permission bits and drops the file type: 0100640 becomes 0640.
    return stream->Create(path, old.st_mode & 0777);
  });
  if (hr == S_OK) hr = handler.UpdateItems(stream.Get(), static_cast<uint32_t>(count), &callback);
  // The stream is committed only past this point, so a failed update returns without a commit.
  RETURN_IF_FAILED(failure->Outcome(hr, "write the archive", path));
  return SUCCEEDED(stream->Commit()) ? S_OK : E_FAIL;
}

HRESULT ReplaceArchive(const Codec& codec, IOutArchive& handler, const std::vector<UpdateEntry>& entries,
                       const FileSystemPath& path) {
  const auto failure = std::make_shared<FirstFailure>();
  const auto callback = MakeComObject<CArchiveUpdateCallback>(codec, entries, failure);
  return ReplaceArchive(handler, *callback.Get(), entries.size(), failure, path);
}

// Lays out the new archive: items with other names stay as they are and in order, and the file
// takes the place of the first item with its name. Further items of that name are dropped. With
// "a", "B", "b" and a file "b", the plan is the old "a", then the file in place of "B". Without a
// match the file goes to the end.
HRESULT PlanUpdate(const std::vector<ArchiveEntry>& items, const DiskEntry& file, std::vector<UpdateEntry>& entries) {
  const std::wstring name = ComparableName(file.name);
  bool placed = false;
  for (uint32_t i = 0; i < items.size(); ++i) {
    // A nameless item cannot be compared with the file, so the whole update is refused.
    if (!items[i].path) return Fail(E_FAIL, "The archive cannot be updated: its item {} has no name.", i);
    if (ComparableName(*items[i].path) != name) {
      entries.push_back({.index_in_archive = i});
    } else if (!std::exchange(placed, true)) {
      entries.push_back({.file = file, .index_in_archive = i});
    }
  }
  if (!placed) entries.push_back({.file = file});
  return S_OK;
}

// A file that is still being written. A read at its end waits until more arrives, or until the file is whole.
class CGrowingFileStream final : public ComObject<ISequentialInStream> {
 public:
  CGrowingFileStream(std::shared_ptr<ZipWhileWriting::Progress> progress, size_t index, FileSystemPath path,
                     std::shared_ptr<FirstFailure> failure)
      : progress_(std::move(progress)), index_(index), path_(std::move(path)), failure_(std::move(failure)) {}

  HRESULT Read(void* data, uint32_t size, uint32_t* processed) override;

 private:
  std::shared_ptr<ZipWhileWriting::Progress> progress_;
  size_t index_;
  FileSystemPath path_;
  std::shared_ptr<FirstFailure> failure_;
  File file_;
  bool is_open_ = false;
};

// Describes files whose size and times are not settled yet. It owns its copies of the paths and
// names, because the codec's thread goes on using them after Start has returned.
class CGrowingFilesCallback final : public ComObject<IArchiveUpdateCallback> {
 public:
  CGrowingFilesCallback(const Codec& codec, std::vector<FileSystemPath> files, std::vector<std::string> names,
                        std::shared_ptr<ZipWhileWriting::Progress> progress, std::shared_ptr<FirstFailure> failure)
      : codec_(codec),
        files_(std::move(files)),
        names_(std::move(names)),
        progress_(std::move(progress)),
        failure_(std::move(failure)) {
    const int64_t now = UtcNow();
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns.
    started_ = {.tv_sec = now / 1000, .tv_nsec = now % 1000 * 1'000'000};
  }

  HRESULT GetUpdateItemInfo(uint32_t, int32_t* new_data, int32_t* new_properties, uint32_t* index_in_archive) override {
    // These items are all new: data and properties come from here, and nothing from an old
    // archive.
    if (new_data) *new_data = 1;
    if (new_properties) *new_properties = 1;
    if (index_in_archive) *index_in_archive = kNotInArchive;
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, PropertyId id, PROPVARIANT* value) override {
    return failure_->Guard([&] {
      codec_.Clear(*value);
      switch (id) {
        case PropertyId::kPath:
          *value = codec_.TextValue(names_.at(index));
          break;
        case PropertyId::kIsDirectory:
        case PropertyId::kIsAntiItem:
          *value = BooleanValue(false);
          break;
        // The file may still grow, so any size given now could be wrong; the codec has to read to
        // the end of the stream.
        case PropertyId::kSize:
          *value = UInt64Value(kUnknownSize);
          break;
        // The file may not exist yet, so a regular file with mode 0644 is reported without asking
        // the disk.
        case PropertyId::kAttributes:
          *value = UInt32Value((S_IFREG | 0644) << 16 | kUnixModeAttribute);
          break;
        // One moment, taken when the callback was made, serves for the three times.
        case PropertyId::kCreationTime:
        case PropertyId::kAccessTime:
        case PropertyId::kModificationTime:
          *value = TimeValue(started_);
          break;
        default:
          break;
      }
      return S_OK;
    });
  }

  // The stream opens its file at the first read that finds it, so the file need not exist yet.
  // Detach passes the reference to the codec.
  HRESULT GetStream(uint32_t index, ISequentialInStream** stream) override {
    *stream = MakeComObject<CGrowingFileStream>(progress_, index, files_.at(index), failure_).Detach();
    return S_OK;
  }

  HRESULT SetOperationResult(OperationResult /*result*/) override { return S_OK; }

 private:
  const Codec& codec_;
  std::vector<FileSystemPath> files_;
  std::vector<std::string> names_;
  std::shared_ptr<ZipWhileWriting::Progress> progress_;
  std::shared_ptr<FirstFailure> failure_;
  timespec started_{};
};

}  // namespace

HRESULT C7ZipWriter::CreateArchive(const FileSystemPath& path) {
  RETURN_IF_FAILED(Initialize());
  RETURN_IF_FAILED(SetArchivePath(path));
  // The empty file gives the archive a place and permissions, which ReplaceArchive later reads.
  return SUCCEEDED(path.Write("")) ? S_OK : E_FAIL;
}

HRESULT C7ZipWriter::CompressFiles(const std::vector<FileSystemPath>& files, const FileSystemPath& root,
                                   ArchiveFormat format, std::string_view method) {
  if (files.empty() || root.IsEmpty()) return Fail(E_INVALIDARG, "There are no files to put into the archive.");
  // This method does not load the codec itself, so CreateArchive or Initialize must have been
  // called before. UpdateArchive does load it, and needs no more than a path set beforehand.
  RETURN_IF_FAILED(CheckReady());
  std::vector<UpdateEntry> entries;
  for (const FileSystemPath& path : files) {
    DiskEntry file;
    const HRESULT found = LookUp(path, root, file);
    // S_FALSE is a success code and passes here, so a missing file is left out, while one outside
    // the root ends the call.
    RETURN_IF_FAILED(found);
    if (found == S_OK) entries.push_back({.file = std::move(file)});
  }
  if (IsForBlocks(format, entries)) return ZipInBlocks(entries, archive_path_);

  ComPtr<IOutArchive> handler;
  RETURN_IF_FAILED(codec_->CreateHandler(Is7z(format) ? k7zHandler : kZipHandler, handler));
  ChooseCompression(*codec_, *handler, format, method);
  return ReplaceArchive(*codec_, *handler, entries, archive_path_);
}

HRESULT C7ZipWriter::SetArchivePath(const FileSystemPath& path) {
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "No archive is named.");
  archive_path_ = path;
  return S_OK;
}

// Adds one file to an existing 7z archive or replaces it there. The items that stay are copied by
// the same handler that has the old archive open, so `archive` must live until ReplaceArchive
// returns.
HRESULT C7ZipWriter::UpdateArchive(const FileSystemPath& file, const FileSystemPath& root, std::string_view method) {
  if (file.IsEmpty() || root.IsEmpty()) return Fail(E_INVALIDARG, "No file is named to put into the archive.");
  RETURN_IF_FAILED(Initialize());
  RETURN_IF_FAILED(CheckReady());
  InputArchive archive;
  RETURN_IF_FAILED(OpenInputArchive(*codec_, k7zHandler, archive_path_, archive));
  DiskEntry entry;
  const HRESULT found = LookUp(file, root, entry);
  // The missing file's S_FALSE would look like success to the caller, so it is turned into an
  // error here.
  if (found != S_OK) return FAILED(found) ? found : Fail(E_FAIL, "'{}' does not exist.", file.Text());
  std::vector<UpdateEntry> entries;
  RETURN_IF_FAILED(PlanUpdate(archive.entries, entry, entries));

  const auto handler = QueryAs<IOutArchive>(archive.handler.Get());
  if (!handler) return Fail(E_FAIL, "The archive codec cannot update '{}'.", archive_path_.Text());
  ChooseCompression(*codec_, *handler, ArchiveFormat::k7z, method);
  return ReplaceArchive(*codec_, *handler, entries, archive_path_);
}

// What the writer's thread tells the codec's thread. `written` and `stopped` are read and changed
// under the mutex.
struct ZipWhileWriting::Progress {
  enum class State { kGrowing, kWhole, kStopped };

  State Of(size_t index) {
    const std::lock_guard lock(mutex);
    // `stopped` comes first, so an abandoned archive fails even on files that are whole. With
    // `written` at 2, files 0 and 1 are whole and file 2 is still growing.
    return stopped ? State::kStopped : index < written ? State::kWhole : State::kGrowing;
  }

  // The writer says nothing about the bytes that it adds, so a reader that has caught up looks again a little later.
  void WaitForChange() {
    std::unique_lock lock(mutex);
    // A change made between the caller's look at the state and this wait is not noticed, but the
    // time limit bounds the delay. Waking early does no harm, as the caller looks again in its
    // loop.
    changed.wait_for(lock, kPollInterval);
  }

  template <class Body>
  void Change(Body change) {
    {
      const std::lock_guard lock(mutex);
      change(*this);
    }
    // After the lock is released, so that a woken reader does not have to wait for it again.
    changed.notify_all();
  }

  static constexpr Duration kPollInterval{20};

  std::mutex mutex;
  std::condition_variable changed;
  size_t written = 0;  // The files before this one are whole.
  bool stopped = false;
};

HRESULT CGrowingFileStream::Read(void* data, uint32_t size, uint32_t* processed) {
  if (processed) *processed = 0;
  return failure_->Guard([&] {
    using State = ZipWhileWriting::Progress::State;
    for (;;) {
      // Asked before the read, so that bytes written after it are not taken for the end.
      const State state = progress_->Of(index_);
      if (state == State::kStopped) return Fail(E_ABORT, "The archive was abandoned.");
      // A growing file is opened once it appears. A whole one is opened without that test, so a
      // file that was never made fails here instead of being waited for endlessly.
      if (!is_open_ && (state == State::kWhole || path_.IsFile())) {
        RETURN_IF_FAILED(file_.Open(path_, File::Mode::kRead));
        is_open_ = true;
      }
      size_t count = 0;
      if (is_open_) RETURN_IF_FAILED(file_.Read(data, size, count));
      // Zero bytes mean the end of the stream to the codec, so they are reported only for a file
      // that was whole before the read. If the last 5 bytes and the end arrive just after the
      // state was asked, this turn returns the 5 bytes and the next call returns 0.
      if (count > 0 || state == State::kWhole) {
        if (processed) *processed = static_cast<uint32_t>(count);
        return S_OK;
      }
      progress_->WaitForChange();
    }
  });
}

ZipWhileWriting::ZipWhileWriting() = default;

// The codec's thread uses this object, so it has to be joined before the members go away;
// destroying a joinable `std::thread` would also end the program.
ZipWhileWriting::~ZipWhileWriting() { Stop(); }

HRESULT ZipWhileWriting::Start(const FileSystemPath& archive, const std::vector<FileSystemPath>& files,
                               const FileSystemPath& root) {
  if (files.empty() || root.IsEmpty()) return Fail(E_INVALIDARG, "There are no files to put into the archive.");
  if (archive.IsEmpty()) return Fail(E_INVALIDARG, "No archive is named.");
  // Finish and Stop join the thread, after which the object can be started again.
  if (codec_thread_.joinable()) return Fail(E_UNEXPECTED, "The archive has been started already.");
  std::vector<std::string> names;
  for (const FileSystemPath& file : files) {
    names.push_back(PathBelow(file, root).value_or(""));
    // Names are checked before the archive file is touched, so a wrong path leaves an old archive
    // as it was.
    if (names.back().empty()) return Fail(E_INVALIDARG, "'{}' does not lie below '{}'.", file.Text(), root.Text());
  }
  RETURN_IF_FAILED(Initialize());
  archive_path_ = archive;
  // ReplaceArchive takes the permissions from this file and fails without it.
  if (FAILED(archive.Write(""))) return E_FAIL;
  ComPtr<IOutArchive> handler;
  RETURN_IF_FAILED(codec_->CreateHandler(kZipHandler, handler));
  ChooseCompression(*codec_, *handler, ArchiveFormat::kZipMaximum, C7ZipWriter::kDefaultMethod);

  progress_ = std::make_shared<Progress>();
  const auto failure = std::make_shared<FirstFailure>();
  const auto callback = MakeComObject<CGrowingFilesCallback>(*codec_, files, std::move(names), progress_, failure);
  // The lambda holds its own references to the handler, callback and failure, but refers to this
  // object for the path and the result.
  codec_thread_ = std::thread([this, handler, callback, failure, count = files.size()] {
    result_ =
        CatchExceptions([&] { return ReplaceArchive(*handler.Get(), *callback.Get(), count, failure, archive_path_); });
    // The text is fetched on the thread where the failure arose, and Finish raises it again on its
    // own. Both members are read after the join, so they need no lock.
    if (FAILED(result_)) failure_ = GetErrorDescription();
  });
  return S_OK;
}

void ZipWhileWriting::FileWritten() {
  // Adds one to the count of whole files, so files must be finished in the order in which Start
  // was given them. Before Start there is no progress, and the call does nothing.
  if (progress_) progress_->Change([](Progress& progress) { ++progress.written; });
}

// Waits for the codec to read the rest and write the archive. On failure the archive is deleted
// and the codec's reason is returned.
HRESULT ZipWhileWriting::Finish() {
  if (!codec_thread_.joinable()) return Fail(E_UNEXPECTED, "No archive has been started.");
  // Any index lies below this value, so the remaining files count as whole even without their
  // FileWritten. They must therefore be complete before this call.
  progress_->Change([](Progress& progress) { progress.written = SIZE_MAX; });
  codec_thread_.join();
  if (SUCCEEDED(result_)) return S_OK;
  IgnoreFailure(archive_path_.Delete());
  return Fail(result_, "{}", failure_);
}

// Runs as a clean-up after the writer failed, so it keeps the writer's reason.
void ZipWhileWriting::Stop() {
  // Nothing to do before Start or after Finish, so the destructor may call this in any state.
  if (!codec_thread_.joinable()) return;
  const PreservedErrorInfo reason;
  // A reader in its loop sees this at its next look and returns E_ABORT, which lets the join below
  // come to an end.
  progress_->Change([](Progress& progress) { progress.stopped = true; });
  codec_thread_.join();
  // After the join, when the codec can no longer write the file anew.
  IgnoreFailure(archive_path_.Delete());
}

HRESULT C7ZipWriter::CheckReady() const {
  // The codec and the path are set by separate calls, so both are tested.
  return codec_ && !archive_path_.IsEmpty() ? S_OK : Fail(E_FAIL, "No archive has been created or named.");
}

}  // namespace zandrel::kelmSevenZip
