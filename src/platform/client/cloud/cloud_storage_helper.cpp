/*
 * Moves cache files between a place in a cloud store and a local staging folder, and answers
 * questions about the caches there. PutCloudStore sets `root_` and `place_` to the root of all
 * caches; after that `place_` moves while `root_` stays as the fixed point. EnterCache moves
 * `place_` and the working location together and needs a default location beforehand. Downloads go
 * from `place_` to the working location, uploads from a local folder to `place_`. Questions about
 * a whole cache resolve names from `root_`, the others from `place_`.
 */
#include "platform/client/cloud/cloud_storage_helper.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel::CacheUtils {
namespace {

// Recurses depth first and stops at the first failure, leaving what has already arrived. `folder`
// is relative to the store's place, so each level passes on the longer name, while `target` grows
// by the same part.
HRESULT DownloadFolder(const CloudStore& store, const std::string& folder, const FileSystemPath& target) {
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(store.List(folder, entries));
  RETURN_IF_FAILED(target.CreateDirectories());
  for (const CloudEntry& entry : entries) {
    const std::string name = folder + '/' + entry.name;
    RETURN_IF_FAILED(entry.is_folder ? DownloadFolder(store, name, target / entry.name)
                                     : store.Download(name, target / entry.name));
  }
  return S_OK;
}

}  // namespace

HRESULT CloudStorageHelper::RequireStore() const {
  return IsCloudStore() ? S_OK : Fail(E_UNEXPECTED, "The cache is not in a cloud store.");
}

HRESULT CloudStorageHelper::CreateTempLocation() {
  RETURN_IF_FAILED(temp_location_.Create());
  default_location_ = working_location_ = temp_location_.Path();
  return S_OK;
}

// Starts from `root_` and not from the current place, so repeated calls do not pile up. `place_`
// is replaced only by the last step.
HRESULT CloudStorageHelper::SetupDefaultCloudStorePath(std::string_view folder, std::string_view sub_folder) {
  RETURN_IF_FAILED(RequireStore());
  std::shared_ptr<CloudStore> outer;
  RETURN_IF_FAILED(root_->Within(folder, outer));
  // The store reads a name with a leading slash from its top, so the slashes are trimmed to keep
  // `sub_folder` below `folder`.
  return outer->Within(Trim(sub_folder, "/\\"), place_);
}

HRESULT CloudStorageHelper::EnterCache(std::string_view folder, std::string_view sub_folder) {
  RETURN_IF_FAILED(SetupDefaultCloudStorePath(folder, sub_folder));
  // The cache may be the store's top itself, or lie below it.
  const std::string& top = root_->CurrentPath();
  const std::string& place = place_->CurrentPath();
  // A `folder` with a leading slash can lead outside the root, where no staging folder
  // corresponds. The added '/' keeps a sibling such as "/tolvarcache2" from passing as part of
  // "/tolvarcache".
  if (default_location_.IsEmpty() || (place != top && !place.starts_with(top + '/'))) {
    return Fail(E_INVALIDARG, "'{}' cannot be staged as a cache.", place);
  }
  // For top "/tolvarcache" and place "/tolvarcache/Roads/Layers", the cut at 13 leaves
  // "Roads/Layers" to append to the default location.
  working_location_ = place == top ? default_location_ : default_location_ / place.substr(top.size() + 1);
  return working_location_.CreateDirectories();
}

HRESULT CloudStorageHelper::DownloadFiles(WithStatus with_status) const {
  RETURN_IF_FAILED(RequireStore());
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(place_->List("", entries));
  RETURN_IF_FAILED(working_location_.CreateDirectories());

  // Only files directly in the place count. A status folder that was copied does not, so the
  // result can be S_FALSE even then.
  bool found = false;
  for (const CloudEntry& entry : entries) {
    // Folders are passed over, which keeps the tiles out; the status folder is the one exception,
    // and only on request.
    if (!entry.is_folder) {
      RETURN_IF_FAILED(place_->Download(entry.name, working_location_ / entry.name));
      found = true;
    } else if (with_status == WithStatus::kYes && EqualsNoCase(entry.name, kStatusFolder)) {
      RETURN_IF_FAILED(DownloadFolder(*place_, entry.name, working_location_ / entry.name));
    }
  }
  return found ? S_OK : S_FALSE;
}

HRESULT CloudStorageHelper::UploadFolder(const ServerLogger& log) const { return UploadWorkingLocation(log, false); }

HRESULT CloudStorageHelper::UploadFilesAndDeleteLocalFiles(const ServerLogger& log) const {
  return UploadWorkingLocation(log, true);
}

HRESULT CloudStorageHelper::UploadWorkingLocation(const ServerLogger& log, bool delete_local_files) const {
  if (working_location_.IsEmpty()) return Fail(E_UNEXPECTED, "There is no staging folder to upload.");
  return UploadTree(working_location_, "", log, delete_local_files);
}

// The folder's own name becomes the prefix of each object, so it must be a single plain name.
HRESULT CloudStorageHelper::UploadFolderWithName(const FileSystemPath& folder, const ServerLogger& log) const {
  const std::string name = folder.FileName();
  if (name.empty() || !FileSystemPath::IsPlainName(name)) {
    return Fail(E_INVALIDARG, "'{}' is not a folder that can be uploaded.", folder.Text());
  }
  if (!folder.IsDirectory()) return Fail(E_FILENOTFOUND, "There is no folder '{}' to upload.", folder.Text());
  return UploadTree(folder, name + '/', log, false);
}

HRESULT CloudStorageHelper::UploadTree(const FileSystemPath& local, std::string_view prefix, const ServerLogger& log,
                                       bool delete_local_files) const {
  RETURN_IF_FAILED(RequireStore());
  std::vector<FileSystemPath> files;
  RETURN_IF_FAILED(local.ListFilesRecursively(files));
  for (const FileSystemPath& file : files) {
    // Cuts the local folder and one separator off the path: with local "/tmp/stage",
    // "/tmp/stage/a/b.bin" is cut at 11 to "a/b.bin", and the prefix "Roads/" makes it
    // "Roads/a/b.bin". The listed paths must therefore begin with the text of `local`.
    const std::string name = std::string(prefix) + file.Text().substr(local.Text().size() + 1);
    RETURN_IF_FAILED(UploadFileWithLogging(name, file, log));
    // Each file is deleted only after its own upload succeeded. A failure ends the loop with that
    // file and the remaining ones still on disk.
    if (delete_local_files) RETURN_IF_FAILED(file.Delete());
  }
  return S_OK;
}

// The log entry is an addition: the store's result is returned unchanged, so callers must still
// check it.
HRESULT CloudStorageHelper::UploadFileWithLogging(std::string_view name, const FileSystemPath& file,
                                                  const ServerLogger& log) const {
  RETURN_IF_FAILED(RequireStore());
  const HRESULT hr = place_->Upload(file, name);
  if (FAILED(hr)) {
    log.Error("Failed to upload {} to {}. {}", name, place_->CurrentPath(), DescribeFailure(hr));
  } else {
    log.Detail("Uploaded {} to {}.", name, place_->CurrentPath());
  }
  return hr;
}

bool CloudStorageHelper::CloudFileExists(std::string_view name) const {
  bool exists = false;
  // A failed request gives false just like a missing file. Where the difference matters,
  // CacheExistsForService reports the failure.
  return IsCloudStore() && SUCCEEDED(place_->FileExists(name, exists)) && exists;
}

bool CloudStorageHelper::CloudDirectoryExists(std::string_view name) const {
  bool exists = false;
  return IsCloudStore() && SUCCEEDED(place_->DirectoryExists(name, exists)) && exists;
}

HRESULT CloudStorageHelper::DeleteDirectory(std::string_view name) const {
  RETURN_IF_FAILED(RequireStore());
  std::shared_ptr<CloudStore> doomed;
  RETURN_IF_FAILED(place_->Within(name, doomed));
  // Resolved paths are compared, not names, so an empty name while the place is the root is caught
  // as well.
  if (doomed->CurrentPath() == root_->CurrentPath()) {
    return Fail(E_INVALIDARG, "The folder of all caches cannot be deleted.");
  }
  return place_->DeleteDirectory(name);
}

HRESULT CloudStorageHelper::CacheExistsForService(std::string_view name, bool& exists, std::string& path) const {
  RETURN_IF_FAILED(RequireStore());
  std::shared_ptr<CloudStore> folder;
  RETURN_IF_FAILED(root_->Within(name, folder));
  // An empty name resolves to the root, whose content would otherwise pass for the service's
  // cache.
  if (folder->CurrentPath() == root_->CurrentPath()) return Fail(E_INVALIDARG, "A service's cache needs a name.");
  // A folder of a store holds at least one object; that is all that can be asked of it.
  std::vector<CloudEntry> entries;
  // Listing a folder that is not there succeeds with no entries, so a failure here means that the
  // store could not be asked.
  RETURN_IF_FAILED(folder->List("", entries));
  exists = !entries.empty();
  path = exists ? folder->CurrentPath() : "";
  return S_OK;
}

HRESULT CloudStorageHelper::DeduceDataFrameName(std::string_view cache_folder, std::string& name) const {
  RETURN_IF_FAILED(RequireStore());
  std::shared_ptr<CloudStore> cache;
  RETURN_IF_FAILED(root_->Within(cache_folder, cache));
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(cache->List("", entries));

  // The entries come sorted by name, so of several folders with a configuration file the first in
  // that order wins. Plain files leave `is_map` false and cost no request.
  for (const CloudEntry& entry : entries) {
    bool is_map = false;
    if (entry.is_folder) RETURN_IF_FAILED(cache->FileExists(entry.name + '/' + kConfigurationFile, is_map));
    if (is_map) {
      name = entry.name;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "The cloud store has no cached map in '{}'.", cache_folder);
}

HRESULT CloudStorageHelper::QueryMinMaxLOD(std::string_view folder, int& min_lod, int& max_lod) const {
  RETURN_IF_FAILED(RequireStore());
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(place_->List(folder, entries));

  // -1 stands for no level yet, and remains the answer when no level holds tiles.
  min_lod = max_lod = -1;
  for (const CloudEntry& entry : entries) {
    const std::optional<int> level = entry.is_folder ? GenerateLevel(entry.name) : std::nullopt;
    if (!level) continue;
    // A store on disk keeps the folder of a level whose tiles have all been deleted.
    std::vector<CloudEntry> tiles;
    // With an empty `folder` the joined name would begin with a slash and be read from the store's
    // top instead of the current place.
    RETURN_IF_FAILED(place_->List(folder.empty() ? entry.name : fmt::format("{}/{}", folder, entry.name), tiles));
    if (tiles.empty()) continue;
    // The minimum needs the test for -1, which would otherwise always win; the maximum does not.
    // Levels 3, 5 and 4 give a minimum of 3 and a maximum of 5.
    min_lod = min_lod < 0 ? *level : std::min(min_lod, *level);
    max_lod = std::max(max_lod, *level);
  }
  return S_OK;
}

}  // namespace zandrel::CacheUtils
