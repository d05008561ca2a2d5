/*
 * Loads the root JSON of a vector tile service's cache, and writes it back after a change. Read
 * takes it from the cache directory, while Download fetches it from a cloud store into a temporary
 * folder; both leave the parsed content in `json_` and the local file's place in `path_`. Save
 * relies on one of them having succeeded: it writes to that place and, if a store was opened,
 * uploads the file as well.
 */
#include "caching/clienttools/vector/root_json_file.h"

#include "module/error_reporting.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

using CacheUtils::kRootFile;

// The level affects the log line alone: a warning, too, returns E_FAIL with the text as its
// description.
HRESULT LogAndFail(const ServerLogger& log, const std::string& text, LogLevel level = LogLevel::kError) {
  log.Log(level, kHookLogCode, "{}", text);
  return ZandrelHelper::SetErrorDescription(E_FAIL, text);
}

}  // namespace

std::string CacheDirectoryOf(const PropertySet& service) {
  const std::string directory = service["CacheDir"].Text();
  // Cuts trailing white space and keeps any in front. For "/cache \n" the last other character is
  // at 5, so 6 characters remain. For blank or empty text the search gives npos, and adding 1
  // wraps to 0, which yields an empty string.
  return directory.substr(0, directory.find_last_not_of(" \t\r\n") + 1);
}

HRESULT RootJsonFile::Read(std::string_view service_name, const PropertySet& service) {
  if (SUCCEEDED(GetRootJson(service_name, service))) return S_OK;
  // Replaces the more exact description that GetRootJson has set; which check failed can then be
  // seen in the log alone.
  return LogAndFail(log_, "Unable to find root json file in cache folder.");
}

// Checks from the outside in, directory, live folder, file, content, so that the log names the
// first thing missing. `path_` is already set when one of the last two fails.
HRESULT RootJsonFile::GetRootJson(std::string_view service_name, const PropertySet& service) {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory.GetRootJson", kHookLogCodes};
  const std::string directory = CacheDirectoryOf(service);
  if (directory.empty()) return LogAndFail(kLog, "Failed: cacheDir property not set.");
  FileSystemPath folder;
  if (FAILED(GetVectorServiceFolder(directory, service_name, folder)) ||
      !(folder / kLiveVectorCacheFolder).IsDirectory()) {
    return LogAndFail(kLog, "Failed: cache folder for service not found.");
  }
  path_ = folder / kLiveVectorCacheFolder / kRootFile;
  if (!path_.IsFile()) return LogAndFail(kLog, "Failed: root.json not found on the cache folder for the service.");
  if (FAILED(PortalUtils::JsonFromFile(path_, json_))) {
    return LogAndFail(kLog, "Failed: unable to load <cacheDir>/root.json.");
  }
  return S_OK;
}

// The temporary folder is a member because `path_` points into it and Save writes there later.
HRESULT RootJsonFile::Download(const ServerAdmin& admin, const PropertySet& service) {
  if (FAILED(temp_folder_.Create())) return LogAndFail(log_, "Failed to create a temp folder.");
  log_.Detail("Temp folder where root.json will be downloaded to: {}.", temp_folder_.Path().Text());
  if (FAILED(OpenCacheStore(admin, service))) return LogAndFail(log_, "Failed to initialize the cloud store client.");
  const std::string store_path = service["pathInCachedStore"].Text();
  if (store_path.empty()) return LogAndFail(log_, "Failed to get the service property: pathInCachedStore.");

  // A store path of "caches/roads" gives "caches/roads/" followed by the root file's name. Both
  // paths and the store must be set before GetRemoteFile, which takes no arguments.
  remote_path_ = store_path + '/' + kRootFile;
  path_ = temp_folder_.Path() / kRootFile;
  RETURN_IF_FAILED(GetRemoteFile());
  log_.Detail("Path for downloaded root.json: {}.", path_.Text());
  const HRESULT hr = PortalUtils::JsonFromFile(path_, json_);
  if (FAILED(hr)) log_.LogErrorInfo("Failed deserializing the root.json file.", hr);
  return hr;
}

// Sets `store_` in its last step, once the item is known to be a cloud or object store. The
// refusals logged as warnings still fail, and Download then puts its own description in place of
// theirs.
HRESULT RootJsonFile::OpenCacheStore(const ServerAdmin& admin, const PropertySet& service) {
  const std::string id = service["cacheStoreId"].Text();
  if (id.empty()) return Fail(E_FAIL, "The service names no cache store.");
  std::optional<DataStoreItem> item;
  if (FAILED(admin.FindDataStoreItem(id, item)) || !item) {
    return LogAndFail(
        log_,
        "Not updating cache - data store id in service configuration doesn't point to an existing data store: " + id,
        LogLevel::kWarning);
  }
  if (item->Kind() != DataStoreKind::kCloudStore && item->Kind() != DataStoreKind::kObjectStore) {
    return LogAndFail(log_, "Not updating cache - unsupported data store type.", LogLevel::kWarning);
  }
  return CacheUtils::GetCloudStore(*item, store_);
}

HRESULT RootJsonFile::GetRemoteFile() const {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory::GetRemoteFile", kHookLogCodes};
  const HRESULT hr = store_->Download(remote_path_, path_);
  // A missing file gets a plain warning without error info, and its code is returned unchanged, so
  // a caller can tell it from a failed transfer.
  if (hr == E_FILENOTFOUND) {
    kLog.Warning("File doesn't exist in blob store: {}.", remote_path_);
  } else if (FAILED(hr)) {
    kLog.LogErrorInfo("The download failed.", hr);
    kLog.Warning("Failed to download json file from blob store: {} to {}.", remote_path_, path_.Text());
  }
  return hr;
}

HRESULT RootJsonFile::Save() const {
  // Has to come before the upload, which sends the file at `path_` and not `json_`.
  if (FAILED(PortalUtils::JsonToFile(json_, path_))) {
    return LogAndFail(log_, "Failed: unable to save <cacheDir>/root.json.");
  }
  // The store is set by Download and not by Read, so a file read from the cache directory stays
  // local. A failed upload is logged but doesn't change the result: S_OK means that the local file
  // was written.
  if (store_) UpdateRemoteFile();
  return S_OK;
}

// An upload replaces the stored file whole, so that is not deleted first.
void RootJsonFile::UpdateRemoteFile() const {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory::UpdateRemoteFile", kHookLogCodes};
  if (!path_.IsFile()) {
    kLog.Warning("Unexpected error - local file not found: {}.", path_.Text());
  } else if (const HRESULT hr = store_->Upload(path_, remote_path_); FAILED(hr)) {
    kLog.LogErrorInfo("The upload failed.", hr);
    kLog.Warning("Unexpected error - failed to update remote file: {}.", remote_path_);
  }
}

}  // namespace zandrel
