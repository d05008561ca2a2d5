/*
 * Maps the paths inside an archive to paths on disk, folder by folder from the root down.
 * PlaceFile asks KnownFolder for the parent, and KnownFolder asks PlaceFile where that folder
 * itself lies, until the empty path ends the recursion at the root. For "a/b/c.txt" the root is
 * read first, then "a", then "a/b". What they share is the map of folders already read, which
 * later items use without going to disk.
 */
#include "platform/framework/files/extraction_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {
namespace {

constexpr size_t kMaxPathSize = 4096;
// What is unpacked is the user's alone, whatever the archive says.
constexpr mode_t kFolderMode = 0700;

// Uses lstat, since stat would follow the link and describe its target.
bool IsLink(const FileSystemPath& path) {
  struct stat status {};
  return lstat(path.Native().c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The folders above `folder` are the caller's, and are made as any others are.
HRESULT MakeOwnFolder(const FileSystemPath& folder) {
  if (folder.IsDirectory()) return S_OK;
  if (const FileSystemPath parent = folder.Parent(); !parent.IsEmpty() && parent != folder) {
    RETURN_IF_FAILED(parent.CreateDirectories());
  }
  // EEXIST is no failure when someone else made the folder after the check above.
  if (mkdir(folder.Native().c_str(), kFolderMode) == 0 || (errno == EEXIST && folder.IsDirectory())) return S_OK;
  return FailFromErrno("create the folder", folder);
}

}  // namespace

HRESULT ExtractionFolder::MakeFolder(std::string_view relative, FileSystemPath& folder) {
  Folder* known = nullptr;
  RETURN_IF_FAILED(KnownFolder(relative, known));
  folder = known->path;
  return S_OK;
}

HRESULT ExtractionFolder::PlaceFile(std::string_view relative, FileSystemPath& file) {
  const FileSystemPath path(relative);
  // Checked before the parents are looked up, so the length also bounds the depth of the
  // recursion.
  if (path.IsAbsolute() || relative.size() > kMaxPathSize) {
    return Fail(E_INVALIDARG, "'{}' is not a path inside its folder.", FirstCharacters(relative, 200));
  }
  Folder* folder = nullptr;
  RETURN_IF_FAILED(KnownFolder(path.Parent().Text(), folder));
  const std::string name = path.FileName();
  RETURN_IF_FAILED(folder->path.Child(name, file));
  // The first spelling wins: with "Readme.txt" on disk, "README.TXT" gets the path of
  // "Readme.txt". A new name is kept at once, so two items that differ only in case share one
  // file.
  const auto [place, is_new] = folder->names.emplace(name, name);
  if (!is_new) file = folder->path / place->second;
  return S_OK;
}

HRESULT ExtractionFolder::KnownFolder(std::string_view relative, Folder*& folder) {
  if (const auto known = folders_.find(relative); known != folders_.end()) {
    folder = &known->second;
    return S_OK;
  }
  FileSystemPath path = root_;
  if (!relative.empty()) {
    RETURN_IF_FAILED(PlaceFile(relative, path));
    // Must come before the folder is made and listed, as its items would otherwise land where the
    // link points.
    if (IsLink(path)) return Fail(E_INVALIDARG, "'{}' is a link, and nothing is extracted through one.", path.Text());
  }
  RETURN_IF_FAILED(MakeOwnFolder(path));
  Folder made{.path = path.CaseSensitive(), .names = {}};
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(made.path.List(entries));
  for (const FileSystemPath& entry : entries) made.names.emplace(entry.FileName(), entry.FileName());
  // A std::map does not move its elements, so the pointer holds while further folders are added.
  folder = &folders_.emplace(relative, std::move(made)).first->second;
  return S_OK;
}

}  // namespace zandrel
