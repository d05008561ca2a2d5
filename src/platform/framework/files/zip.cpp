/*
 * Reads, unpacks and writes zip archives through minizip. The reader walks the archive's directory
 * once, when it opens, and keeps the entries, their positions and an index by name; each read or
 * extraction then goes through Decompress, which hands the bytes on a buffer at a time and charges
 * them to a budget. minizip has one current entry for an archive handle, so entries are read or
 * written one after another. The writer needs Open, then its adds, each of which begins, fills and
 * closes an entry, and at last Commit.
 */
#include "platform/framework/files/zip.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/archive_limits.h"
#include "platform/framework/files/extraction_folder.h"
#include "platform/framework/files/parallel_deflate.h"
#include "platform/framework/scope_exit.h"

namespace zandrel {
namespace {

constexpr size_t kBufferSize = size_t{256} << 10;
constexpr size_t kMaxNameSize = 0xFFFF;
// The host sits above the low 8 bits, where ReadDirectory looks for it: 3 << 8 | 45 is 813, and
// 813 >> 8 is 3 again. It tells readers that the attributes hold a Unix mode.
constexpr uLong kMadeOnUnix = 3 << 8 | 45;
constexpr uLong kUnixHost = 3;
constexpr unsigned kUnpackedFileMode = 0600;
constexpr uLong kUtf8NameFlag = 1 << 11;
// Leaves room below 4 GiB for what deflating adds to data that it cannot shrink.
constexpr int64_t kLargestPlainEntry = 0xFF000000;

// Gives stored names and names looked up one spelling, so that they meet in the index: ".\a\b\"
// becomes "a/b". "/" and "./" come out empty. Segments of ".." stay as they are; ExtractAll checks
// where they lead.
std::string EntryName(std::string_view name) {
  std::string text = ReplaceAll(name, "\\", "/");
  while (text.starts_with("./")) text.erase(0, 2);
  while (text.ends_with('/')) text.pop_back();
  return text;
}

zip_fileinfo DescribeFile(int64_t modified_milliseconds) {
  const std::time_t seconds = modified_milliseconds / 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  zip_fileinfo info{};
  info.tmz_date.tm_sec = local.tm_sec;
  info.tmz_date.tm_min = local.tm_min;
  info.tmz_date.tm_hour = local.tm_hour;
  info.tmz_date.tm_mday = local.tm_mday;
  // minizip counts months from 0, as `tm` does, so nothing is added here.
  info.tmz_date.tm_mon = local.tm_mon;
  info.tmz_date.tm_year = std::max(local.tm_year + 1900, 1980);  // The format's first year.
  // The Unix mode belongs in the upper 16 bits, the same ones that ReadDirectory tests for a link.
  info.external_fa = uLong{S_IFREG | 0644} << 16;
  return info;
}

}  // namespace

HRESULT ZipReader::Open(const FileSystemPath& path) {
  Close();
  if (!path.IsFile()) return Fail(E_FILENOTFOUND, "The zip archive '{}' does not exist.", path.Text());
  path_ = path;
  archive_ = unzOpen64(path.Native().c_str());
  if (!archive_) return Fail(E_FAIL, "'{}' is not a zip archive, or its end is cut off.", path.Text());
  const HRESULT hr = ReadDirectory();
  // No half-read directory stays behind: after a failure the reader is closed and has no entries.
  if (FAILED(hr)) Close();
  return hr;
}

void ZipReader::Close() {
  if (archive_) unzClose(std::exchange(archive_, nullptr));
  entries_.clear();
  positions_.clear();
  index_by_name_.clear();
}

// Fills `entries_` and `positions_` in step, so that one index serves both, and the index by name
// points into them.
HRESULT ZipReader::ReadDirectory() {
  unz_global_info64 archive{};
  unzGetGlobalInfo64(archive_, &archive);
  // Zip keeps the length of a name in 16 bits, so the longest one fits. It may fill the buffer
  // without a terminator, which is why the name is cut by `size_filename`.
  std::string buffer(kMaxNameSize, '\0');
  for (uint64_t i = 0; i < archive.number_entry; ++i) {
    unz_file_info64 info{};
    unz64_file_pos position{};
    if ((i == 0 ? unzGoToFirstFile(archive_) : unzGoToNextFile(archive_)) != UNZ_OK ||
        unzGetCurrentFileInfo64(archive_, &info, buffer.data(), buffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(archive_, &position) != UNZ_OK) {
      return Fail(E_FAIL, "The directory of the zip archive '{}' is damaged.", path_.Text());
    }
    // Whether an entry is a folder shows only in the stored name, since EntryName takes the
    // closing slash away.
    const std::string_view stored_name(buffer.data(), info.size_filename);
    const ZipEntry entry{.name = EntryName(stored_name),
                         .size = static_cast<int64_t>(info.uncompressed_size),
                         .is_folder = stored_name.ends_with('/') || stored_name.ends_with('\\'),
                         .is_link = info.version >> 8 == kUnixHost && S_ISLNK(info.external_fa >> 16)};
    if (entry.is_folder && entry.name.empty()) continue;
    // Before the push, the size is the index that this entry is about to get. Of two entries with
    // one name the first stays in the index, while ExtractAll still goes through both.
    index_by_name_.try_emplace(entry.name, entries_.size());
    entries_.push_back(entry);
    positions_.push_back({position.pos_in_zip_directory, position.num_of_file});
  }
  return S_OK;
}

// The pointer leads into `entries_` and holds until the next Open or Close.
const ZipEntry* ZipReader::Find(std::string_view name) const {
  const auto found = index_by_name_.find(EntryName(name));
  return found == index_by_name_.end() ? nullptr : &entries_[found->second];
}

HRESULT ZipReader::IndexOf(std::string_view name, size_t& index) const {
  const ZipEntry* entry = Find(name);
  if (!entry) return Fail(E_FILENOTFOUND, "The zip archive '{}' has no entry '{}'.", path_.Text(), name);
  index = static_cast<size_t>(entry - entries_.data());
  return S_OK;
}

// A link would come out as a plain file that holds where it leads, so that whatever reads through it finds nothing.
HRESULT ZipReader::CheckNotLink(size_t index) const {
  if (!entries_[index].is_link) return S_OK;
  return Fail(E_INVALIDARG, "The entry '{}' of the zip archive '{}' is a symbolic link, which is not unpacked.",
              entries_[index].name, path_.Text());
}

HRESULT ZipReader::Read(std::string_view name, std::string& content) {
  size_t index = 0;
  RETURN_IF_FAILED(IndexOf(name, index));
  RETURN_IF_FAILED(CheckNotLink(index));
  content.clear();
  // The budget is for this one entry; ExtractAll shares a single one among all its entries.
  InflationBudget budget(ArchiveLimits::Configured(), path_);
  return Decompress(index, budget, [&](std::string_view bytes) {
    content += bytes;
    return S_OK;
  });
}

HRESULT ZipReader::Extract(std::string_view name, const FileSystemPath& file) {
  size_t index = 0;
  RETURN_IF_FAILED(IndexOf(name, index));
  RETURN_IF_FAILED(CheckNotLink(index));
  if (const FileSystemPath parent = file.Parent(); !parent.IsEmpty()) RETURN_IF_FAILED(parent.CreateDirectories());
  InflationBudget budget(ArchiveLimits::Configured(), path_);
  return ExtractAt(index, budget, file);
}

// All names, links and declared sizes are checked before the first folder is made, so an archive
// refused by these checks leaves nothing unpacked.
HRESULT ZipReader::ExtractAll(const FileSystemPath& folder) {
  if (!archive_) return Fail(E_UNEXPECTED, "No zip archive is open.");
  FileSystemPath target;
  for (const ZipEntry& entry : entries_) {
    if (FAILED(folder.Descendant(entry.name, target))) {
      return Fail(E_INVALIDARG, "The entry '{}' of the zip archive '{}' would be written outside its folder.",
                  entry.name, path_.Text());
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i) RETURN_IF_FAILED(CheckNotLink(i));
  const ArchiveLimits limits = ArchiveLimits::Configured();
  uint64_t declared_bytes = 0;
  for (const ZipEntry& entry : entries_) declared_bytes = AddSizes(declared_bytes, static_cast<uint64_t>(entry.size));
  RETURN_IF_FAILED(limits.CheckTable(path_, entries_.size(), declared_bytes));
  // The sizes checked above are only what the directory declares; the budget counts the bytes that
  // really come out.
  InflationBudget budget(limits, path_);
  ExtractionFolder places(folder);
  RETURN_IF_FAILED(places.MakeFolder("", target));
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].is_folder) {
      RETURN_IF_FAILED(places.MakeFolder(entries_[i].name, target));
    } else {
      RETURN_IF_FAILED(places.PlaceFile(entries_[i].name, target));
      RETURN_IF_FAILED(ExtractAt(i, budget, target));
    }
  }
  return S_OK;
}

// Commit is reached only after Decompress has compared the checksum, so a damaged entry is not
// committed under the name.
HRESULT ZipReader::ExtractAt(size_t index, InflationBudget& budget, const FileSystemPath& file) {
  ReplacementFile output;
  RETURN_IF_FAILED(output.Open(file, kUnpackedFileMode));
  RETURN_IF_FAILED(Decompress(index, budget, [&](std::string_view bytes) { return output.Contents().Write(bytes); }));
  return output.Commit();
}

HRESULT ZipReader::Decompress(size_t index, InflationBudget& budget,
                              const std::function<HRESULT(std::string_view)>& sink) {
  const ZipEntry& entry = entries_[index];
  const auto damaged = [&] {
    return Fail(E_FAIL, "The entry '{}' of the zip archive '{}' is damaged, encrypted or packed by an unknown method.",
                entry.name, path_.Text());
  };
  const unz64_file_pos position{positions_[index].directory_offset, positions_[index].number};
  // Goes straight to the position noted by ReadDirectory, without a search by name, so the second
  // of two entries with one name can be reached too.
  if (unzGoToFilePos64(archive_, &position) != UNZ_OK || unzOpenCurrentFile(archive_) != UNZ_OK) return damaged();
  ScopeExit close_entry([&] { unzCloseCurrentFile(archive_); });

  std::string buffer(std::min<uint64_t>(static_cast<uint64_t>(entry.size), kBufferSize), '\0');
  // 600 KiB are read as 256, 256 and 88 KiB. An empty entry skips the loop but is still opened and
  // closed; a read of 0 inside it means that the data ended before the declared size.
  for (int64_t done = 0; done != entry.size;) {
    const int count = unzReadCurrentFile(archive_, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (count <= 0) return damaged();
    // Charged before the sink sees the bytes, so that what exceeds the budget is not written.
    RETURN_IF_FAILED(budget.Spend(static_cast<uint64_t>(count)));
    RETURN_IF_FAILED(sink({buffer.data(), static_cast<size_t>(count)}));
    done += count;
  }
  // The guard is for the early returns; here the result of closing is needed, and the entry must
  // not be closed twice.
  close_entry.Dismiss();
  return unzCloseCurrentFile(archive_) == UNZ_OK ? S_OK : damaged();  // Closing compares the checksum.
}

// Without Commit the archive is closed only to free minizip's handle, and `file_` is not
// committed.
ZipWriter::~ZipWriter() {
  if (archive_) zipClose(archive_, nullptr);
}

HRESULT ZipWriter::Open(const FileSystemPath& path) {
  if (archive_) return Fail(E_UNEXPECTED, "The zip archive '{}' is still being written.", path_.Text());
  path_ = path;
  // `file_` comes first, because minizip then opens the file by the path that `file_` gives.
  RETURN_IF_FAILED(file_.Open(path));
  archive_ = zipOpen64(file_.Contents().Path().Native().c_str(), APPEND_STATUS_CREATE);
  return archive_ ? S_OK : FailFromErrno("create", path);
}

HRESULT ZipWriter::Add(std::string_view name, std::string_view content, ZipMethod method) {
  RETURN_IF_FAILED(BeginEntry(name, static_cast<int64_t>(content.size()), UtcNow(), method));
  for (size_t done = 0; done < content.size(); done += kBufferSize) {
    RETURN_IF_FAILED(WriteToEntry(content.substr(done, kBufferSize)));
  }
  return Check(zipCloseFileInZip(archive_));
}

HRESULT ZipWriter::AddFile(std::string_view name, const FileSystemPath& file, ZipMethod method) {
  File input;
  RETURN_IF_FAILED(input.Open(file, File::Mode::kRead));
  RETURN_IF_FAILED(BeginEntry(name, file.FileSize(), file.ModifiedTime(), method));
  std::string buffer(kBufferSize, '\0');
  // `count` starts at 1 only to enter the loop. The round that meets the end of the file writes an
  // empty piece, which adds nothing.
  for (size_t count = 1; count > 0;) {
    RETURN_IF_FAILED(input.Read(buffer.data(), buffer.size(), count));
    RETURN_IF_FAILED(WriteToEntry({buffer.data(), count}));
  }
  return Check(zipCloseFileInZip(archive_));
}

HRESULT ZipWriter::AddFileInBlocks(std::string_view name, const FileSystemPath& file, int level, int threads) {
  // The entry's header is written before its data, so it is sized by what the file holds now.
  RETURN_IF_FAILED(BeginEntry(name, file.FileSize(), file.ModifiedTime(), ZipMethod::kDeflated, level, /*raw=*/true));
  DeflatedFile deflated;
  RETURN_IF_FAILED(DeflateInBlocks(
      file, level, threads, [&](std::string_view bytes) { return WriteToEntry(bytes); }, deflated));
  // In a raw entry minizip stores the bytes as they come and cannot know the size and checksum of
  // the original, so both are passed on from DeflateInBlocks.
  return Check(zipCloseFileInZipRaw64(archive_, static_cast<ZPOS64_T>(deflated.size), deflated.crc32));
}

HRESULT ZipWriter::AddFolder(const FileSystemPath& folder, ZipMethod method) {
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(folder.ListFilesRecursively(files));
  for (const FileSystemPath& file : files) {
    // The archive may be growing inside the folder that it packs, and must not take itself in.
    if (file == file_.Contents().Path()) continue;
    // For the folder "/data/in", the file "/data/in/a/b.shp" leaves "/a/b.shp" and is named
    // "a/b.shp".
    RETURN_IF_FAILED(AddFile(Trim(file.Text().substr(folder.Text().size()), "/"), file, method));
  }
  return S_OK;
}

HRESULT ZipWriter::Commit() {
  // Closing writes the archive's directory, so it precedes the commit. The handle is cleared
  // first, so that the destructor does not close it again even when this fails.
  RETURN_IF_FAILED(Check(zipClose(std::exchange(archive_, nullptr), nullptr)));
  return file_.Commit();
}

HRESULT ZipWriter::BeginEntry(std::string_view name, int64_t size, int64_t modified_milliseconds, ZipMethod method,
                              int level, bool raw) {
  const std::string entry = EntryName(name);
  if (entry.empty() || entry.size() > kMaxNameSize) return Fail(E_INVALIDARG, "'{}' cannot name a zip entry.", name);
  const zip_fileinfo info = DescribeFile(modified_milliseconds);
  const bool deflated = method == ZipMethod::kDeflated;
  // Whether an entry gets Zip64 fields is settled before its data are written: 4,278,190,080 bytes
  // still go without them, one byte more takes them.
  return Check(zipOpenNewFileInZip4_64(archive_, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       deflated ? Z_DEFLATED : 0, deflated ? level : 0, raw ? 1 : 0, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, /*password=*/nullptr, 0, kMadeOnUnix,
                                       kUtf8NameFlag, size > kLargestPlainEntry));
}

HRESULT ZipWriter::WriteToEntry(std::string_view bytes) {
  // The cast loses nothing: callers pass at most 256 KiB, or one deflated block of about 1 MiB.
  return Check(zipWriteInFileInZip(archive_, bytes.data(), static_cast<unsigned>(bytes.size())));
}

HRESULT ZipWriter::Check(int status) const {
  if (status == ZIP_OK) return S_OK;
  // Here the reason is in errno, so Check has to follow the minizip call directly.
  if (status == ZIP_ERRNO) return FailFromErrno("write", path_);
  return Fail(E_FAIL, "The zip archive '{}' cannot be written (error {}).", path_.Text(), status);
}

}  // namespace zandrel
