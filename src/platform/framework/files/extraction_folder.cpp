#include "platform/framework/files/extraction_folder.h"

#include <sys/stat.h>

#include <vector>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr size_t kMaxPathSize = 4096;

bool IsLink(const FileSystemPath& path) {
  struct stat status {};
  return lstat(path.Native().c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

HRESULT ExtractionFolder::MakeFolder(std::string_view relative, FileSystemPath& folder) {
  if (const auto known = folders_.find(relative); known != folders_.end()) {
    folder = known->second;
    return S_OK;
  }
  folder = root_;
  if (!relative.empty()) {
    RETURN_IF_FAILED(PlaceFile(relative, folder));
    if (IsLink(folder))
      return Fail(E_INVALIDARG, "'{}' is a link, and nothing is extracted through one.", folder.Text());
  }
  RETURN_IF_FAILED(folder.CreateDirectories());
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(folder.List(entries));
  if (entries.empty()) folder = folder.CaseSensitive();
  folders_.emplace(relative, folder);
  return S_OK;
}

HRESULT ExtractionFolder::PlaceFile(std::string_view relative, FileSystemPath& file) {
  const FileSystemPath path(relative);
  if (path.IsAbsolute() || relative.size() > kMaxPathSize) {
    return Fail(E_INVALIDARG, "'{}' is not a path inside its folder.", FirstCharacters(relative, 200));
  }
  FileSystemPath folder;
  RETURN_IF_FAILED(MakeFolder(path.Parent().Text(), folder));
  return folder.Child(path.FileName(), file);
}

}  // namespace zandrel
