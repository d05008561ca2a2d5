#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/client/cloud/cloud_store.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel::CacheUtils {

// Carries the files of a cache between a cloud store and local staging folders. It has a place in the store, against
// which relative names are read, and a local working location that stands for that place. The default location stands
// for the root of all caches. Until it is given a store, it stands for a cache on disk and every transfer fails.
class CloudStorageHelper {
 public:
  enum class WithStatus { kNo, kYes };

  // `store` as `GetCloudStore` gives it.
  void PutCloudStore(std::shared_ptr<CloudStore> store) { root_ = place_ = std::move(store); }
  bool IsCloudStore() const { return root_ != nullptr; }
  // The store, seen from the current place.
  const std::shared_ptr<CloudStore>& Store() const { return place_; }

  // Makes a folder that goes with this object, and makes it the default and the working location.
  HRESULT CreateTempLocation();
  void SetDefaultLocation(FileSystemPath folder) { default_location_ = std::move(folder); }
  const FileSystemPath& GetDefaultLocation() const { return default_location_; }
  void SetWorkingLocation(FileSystemPath folder) { working_location_ = std::move(folder); }
  const FileSystemPath& GetWorkingLocation() const { return working_location_; }

  // Moves to a folder below the root of all caches. Either name may be empty, or have several parts.
  HRESULT SetupDefaultCloudStorePath(std::string_view folder = {}, std::string_view sub_folder = {});
  // The same, and makes the matching folder below the default location the working location.
  HRESULT EnterCache(std::string_view folder, std::string_view sub_folder);

  // Brings the files that describe the cache, but no tiles, to the working location. S_FALSE when there are none.
  HRESULT DownloadFiles(WithStatus with_status) const;
  // Everything below the working location goes to the current place. A failure is logged too.
  HRESULT UploadFolder(const ServerLogger& log) const;
  // The same, deleting each file once it has arrived.
  HRESULT UploadFilesAndDeleteLocalFiles(const ServerLogger& log) const;
  // `folder` itself, with its own name, below the current place: ".../staging/Roads/conf.xml" becomes "Roads/conf.xml".
  HRESULT UploadFolderWithName(const FileSystemPath& folder, const ServerLogger& log) const;
  HRESULT UploadFileWithLogging(std::string_view name, const FileSystemPath& file, const ServerLogger& log) const;

  // False also when the store cannot be asked.
  bool CloudFileExists(std::string_view name) const;
  bool CloudDirectoryExists(std::string_view name) const;
  HRESULT DeleteDirectory(std::string_view name) const;

  // Whether the root of all caches holds a folder `name` ("Roads_Streets", or "Roads/Streets_ImageServer"), and its
  // path from the top of the store ("/tolvarcache/Roads_Streets"). A store that cannot be asked is a failure.
  HRESULT CacheExistsForService(std::string_view name, bool& exists, std::string& path) const;

  // The folder of the map inside the cache folder of a map service. E_FILENOTFOUND when there is none.
  HRESULT DeduceDataFrameName(std::string_view cache_folder, std::string& name) const;
  // The lowest and highest level that has tiles in `folder`; both -1 when none has.
  HRESULT QueryMinMaxLOD(std::string_view folder, int& min_lod, int& max_lod) const;

 private:
  friend class AutoRestoreCloudStoragePath;

  HRESULT RequireStore() const;
  HRESULT UploadWorkingLocation(const ServerLogger& log, bool delete_local_files) const;
  HRESULT UploadTree(const FileSystemPath& local, std::string_view prefix, const ServerLogger& log,
                     bool delete_local_files) const;

  std::shared_ptr<CloudStore> root_;
  std::shared_ptr<CloudStore> place_;
  TempFolder temp_location_;
  FileSystemPath default_location_;
  FileSystemPath working_location_;
};

// Puts a helper's place in the store and its working location back when it goes out of scope.
class AutoRestoreCloudStoragePath {
 public:
  explicit AutoRestoreCloudStoragePath(CloudStorageHelper& helper)
      : helper_(helper), place_(helper.place_), working_location_(helper.working_location_) {}
  AutoRestoreCloudStoragePath(const AutoRestoreCloudStoragePath&) = delete;
  AutoRestoreCloudStoragePath& operator=(const AutoRestoreCloudStoragePath&) = delete;
  ~AutoRestoreCloudStoragePath() {
    helper_.place_ = std::move(place_);
    helper_.working_location_ = std::move(working_location_);
  }

 private:
  CloudStorageHelper& helper_;
  std::shared_ptr<CloudStore> place_;
  FileSystemPath working_location_;
};

}  // namespace zandrel::CacheUtils
