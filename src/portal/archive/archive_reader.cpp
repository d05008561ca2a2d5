/*
 * Opens 7z and Zip archives and unpacks their items to a folder or to memory. OpenArchive reads
 * the table of entries and builds a parallel list of comparable names, so that a position found by
 * name is also the entry's index. The extraction methods first resolve and check what they are
 * asked for, then hand indices to the extraction functions. The codec and the archive's path
 * outlast Close, which lets GetItemCount open the file again.
 */
#include "portal/archive/archive_reader.h"

#include <algorithm>
#include <cctype>

#include "platform/framework/files/archive_limits.h"
#include "platform/framework/files/extraction_folder.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "portal/archive/internal/extraction.h"

namespace zandrel::kelmSevenZip {
namespace {

HRESULT OpenAnyFormat(const Codec& codec, const FileSystemPath& path, InputArchive& archive) {
  File file;
  if (FAILED(file.Open(path, File::Mode::kRead))) return E_FAIL;
  // Starts as two NULs, so a file too short to fill it matches neither signature and ends in the
  // error below.
  std::string signature(2, '\0');
  IgnoreFailure(file.ReadAt(0, signature.data(), signature.size()));
  if (EqualsNoCase(signature, "PK")) return OpenInputArchive(codec, kZipHandler, path, archive);
  if (EqualsNoCase(signature, "7Z")) return OpenInputArchive(codec, k7zHandler, path, archive);
  return Fail(E_FAIL, "'{}' is neither a 7z nor a Zip archive.", path.Text());
}

HRESULT EnsureFolder(const FileSystemPath& folder) {
  FileSystemPath made;
  // An empty name asks for the target folder itself; `made` merely receives the path.
  return folder.IsDirectory() || SUCCEEDED(ExtractionFolder(folder).MakeFolder("", made)) ? S_OK : E_FAIL;
}

bool StartsWithDrive(std::string_view name) {
  // The cast matters because `isalpha` is undefined for negative values, which a plain `char` can
  // hold for bytes above 127.
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

C7ZipReader::C7ZipReader() = default;

C7ZipReader::~C7ZipReader() = default;

// Whatever was open is closed first, and `archive_` is set last, so after a failure no archive is
// open. The path is kept even then.
HRESULT C7ZipReader::OpenArchive(const FileSystemPath& path) {
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "No archive is named.");
  Close();
  archive_path_ = path;
  RETURN_IF_FAILED(Initialize());
  auto archive = std::make_unique<InputArchive>();
  RETURN_IF_FAILED(OpenAnyFormat(*codec_, path, *archive));
  for (const ArchiveEntry& entry : archive->entries) {
    const std::string name = entry.path.value_or("");
    // A nameless entry still adds an empty name, which keeps both lists in step. One leading slash
    // is dropped, so "/a/b" is found as "a/b".
    comparable_names_.push_back(ComparableName(name.substr(name.starts_with('/') ? 1 : 0)));
  }
  archive_ = std::move(archive);
  return S_OK;
}

void C7ZipReader::Close() {
  archive_.reset();
  comparable_names_.clear();
}

HRESULT C7ZipReader::GetItemCount(uint32_t& count) const {
  if (!codec_ || archive_path_.IsEmpty()) return Fail(E_FAIL, "No archive has been opened.");
  // A local archive, so the one held in `archive_` and its names are left as they are.
  InputArchive archive;
  RETURN_IF_FAILED(OpenAnyFormat(*codec_, archive_path_, archive));
  count = static_cast<uint32_t>(archive.entries.size());
  return S_OK;
}

int C7ZipReader::FindItem(std::string_view name) const {
  const auto found = std::find(comparable_names_.begin(), comparable_names_.end(), ComparableName(name));
  // An empty name is refused here because it would otherwise match the first nameless entry.
  return name.empty() || found == comparable_names_.end() ? -1 : static_cast<int>(found - comparable_names_.begin());
}

std::vector<std::string> C7ZipReader::ListItems() const {
  std::vector<std::string> names;
  if (!archive_) return names;
  for (const ArchiveEntry& entry : archive_->entries) {
    // Nameless entries are left out, so positions in this list are not item indices: of "a", a
    // nameless entry and "c", "c" is second here but has index 2.
    if (entry.path) names.push_back(*entry.path);
  }
  return names;
}

bool C7ZipReader::IsPathInsideFolder(std::string_view name, const FileSystemPath& folder) {
  const FileSystemPath item(name);
  // A relative name is joined to the folder, while an absolute one must lie below it as it stands:
  // for "/out", "/out/a" passes and "/etc/a" does not. A name such as "C:x" would count as
  // relative here, hence the separate test for a drive.
  return !StartsWithDrive(name) && PathBelow(item.IsAbsolute() ? item : folder / name, folder);
}

HRESULT C7ZipReader::ExtractItem(std::string_view name, const FileSystemPath& folder) {
  RETURN_IF_FAILED(CheckInside(name, folder));
  uint32_t index = 0;
  RETURN_IF_FAILED(RequireItem(name, index));
  RETURN_IF_FAILED(CheckNotLink(index));
  // The folder is made after the checks, so a refused item does not leave an empty one behind.
  RETURN_IF_FAILED(EnsureFolder(folder));
  return ExtractToFolder(*archive_, archive_path_, index, folder);
}

HRESULT C7ZipReader::ExtractAll(const FileSystemPath& folder) {
  RETURN_IF_FAILED(CheckOpen());
  // These two loops go through the whole table before anything is unpacked, so one bad item late
  // in the archive stops the extraction before it starts.
  for (const std::string& name : ListItems()) RETURN_IF_FAILED(CheckInside(name, folder));
  for (uint32_t i = 0; i < archive_->entries.size(); ++i) RETURN_IF_FAILED(CheckNotLink(i));
  RETURN_IF_FAILED(EnsureFolder(folder));
  uint64_t declared_bytes = 0;
  for (const ArchiveEntry& entry : archive_->entries) declared_bytes = AddSizes(declared_bytes, entry.size);
  RETURN_IF_FAILED(ArchiveLimits::Configured().CheckTable(archive_path_, archive_->entries.size(), declared_bytes));
  // No index stands for the whole archive.
  return ExtractToFolder(*archive_, archive_path_, std::nullopt, folder);
}

HRESULT C7ZipReader::ExtractItems(const std::function<bool(const std::string& name)>& wanted,
                                  const FileSystemPath& folder) {
  RETURN_IF_FAILED(CheckOpen());
  std::vector<uint32_t> indices;
  uint64_t declared_bytes = 0;
  for (uint32_t i = 0; i < archive_->entries.size(); ++i) {
    const ArchiveEntry& entry = archive_->entries[i];
    // Nameless entries are skipped before `wanted` is asked, as it takes a name.
    if (!entry.path || !wanted(*entry.path)) continue;
    RETURN_IF_FAILED(CheckInside(*entry.path, folder));
    RETURN_IF_FAILED(CheckNotLink(i));
    indices.push_back(i);
    declared_bytes = AddSizes(declared_bytes, entry.size);
  }
  // Just the chosen items count towards the limits: three wanted out of a thousand are checked as
  // three.
  RETURN_IF_FAILED(ArchiveLimits::Configured().CheckTable(archive_path_, indices.size(), declared_bytes));
  RETURN_IF_FAILED(EnsureFolder(folder));
  return ExtractIndicesToFolder(*archive_, archive_path_, indices, folder);
}

HRESULT C7ZipReader::ExtractItemToMemory(std::string_view name, std::string& content) {
  uint32_t index = 0;
  RETURN_IF_FAILED(RequireItem(name, index));
  RETURN_IF_FAILED(CheckInside(name, "DummyPath"));  // The caller may go on to use the name as a path.
  RETURN_IF_FAILED(CheckNotLink(index));
  return ExtractToMemory(*archive_, archive_path_, index, content);
}

HRESULT C7ZipReader::ExtractIndexToMemory(uint32_t index, std::string& content, std::string& name) {
  RETURN_IF_FAILED(CheckOpen());
  if (index >= archive_->entries.size()) {
    return Fail(E_FAIL, "The archive '{}' has no item {}.", archive_path_.Text(), index);
  }
  RETURN_IF_FAILED(CheckNotLink(index));
  RETURN_IF_FAILED(ExtractToMemory(*archive_, archive_path_, index, content));
  // An empty item succeeds before its name is looked at, so it may be nameless. For other nameless
  // items the call fails although `content` has been filled.
  if (content.empty()) return S_OK;
  const std::optional<std::string>& path = archive_->entries[index].path;
  if (!path) return Fail(E_FAIL, "Item {} of the archive '{}' has no name.", index, archive_path_.Text());
  name = *path;
  return S_OK;
}

HRESULT C7ZipReader::CheckOpen() const { return archive_ ? S_OK : Fail(E_FAIL, "No archive is open."); }

HRESULT C7ZipReader::CheckInside(std::string_view name, const FileSystemPath& folder) const {
  if (IsPathInsideFolder(name, folder)) return S_OK;
  return Fail(E_FAIL, "The item '{}' of the archive '{}' leads out of its folder.", name, archive_path_.Text());
}

// A link would come out as a plain file that holds where it leads, so that whatever reads through it finds nothing.
HRESULT C7ZipReader::CheckNotLink(uint32_t index) const {
  // Needs an open archive and an index within its table; callers make sure of both beforehand.
  const ArchiveEntry& entry = archive_->entries[index];
  if (!entry.is_link) return S_OK;
  return Fail(E_FAIL, "The item '{}' of the archive '{}' is a symbolic link, which is not unpacked.",
              entry.path.value_or("[Content]"), archive_path_.Text());
}

// Turns FindItem's -1 into an error, and leaves `index` untouched on failure.
HRESULT C7ZipReader::RequireItem(std::string_view name, uint32_t& index) const {
  RETURN_IF_FAILED(CheckOpen());
  const int found = FindItem(name);
  if (found < 0) return Fail(E_FAIL, "The archive '{}' has no item '{}'.", archive_path_.Text(), name);
  index = static_cast<uint32_t>(found);
  return S_OK;
}

}  // namespace zandrel::kelmSevenZip
