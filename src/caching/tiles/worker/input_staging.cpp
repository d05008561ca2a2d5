/*
 * Sees to it that the map and the cache's schema lie in the service's input folder before a worker
 * uses them, and takes that folder away again on request. Several jobs may want the same folder at
 * once, so a lock file picks the one that does the work while the others wait for the file to
 * vanish. Staging trusts neither the lock nor the wait: it ends by looking for the files again.
 * Presence is checked separately for map and schema, so that only what is missing is made.
 */
#include "caching/tiles/worker/input_staging.h"

#include "caching/tiles/worker/worker_log.h"
#include "caching/tiles/worker_document.h"
#include "module/cache/cached_service.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/cache_job_support.h"
#include "module/hosting/server_objects.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/files/zip.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kInitLog{"GPServerCachingManageMapCacheTilesWorker::InitTarrowindInputFolder", kWorkerCodes};
constexpr ServerLogger kPresenceLog{"GPServerCachingManageMapCacheTilesWorker::AreMsdOrSchemaFilesPresent",
                                    kWorkerCodes};
constexpr ServerLogger kDownloadLog{"GPServerCachingManageMapCacheTilesWorker::DoSDDownloading", kWorkerCodes};
constexpr ServerLogger kSchemaStepLog{"GPServerCachingManageMapCacheTilesWorker::DoSchemaGeneration", kWorkerCodes};
constexpr ServerLogger kSchemaLog{"GPServerCachingManageMapCacheTilesWorker::GenerateCachingSchema", kWorkerCodes};
constexpr ServerLogger kRemovalLog{"GPServerCachingManageMapCacheTilesWorker::RemoveSDandSchemaFiles", kWorkerCodes};
constexpr LogCode kInitBegin{25604};
constexpr LogCode kInitEnd{25605};

// The staging lock lies in the service's folder. The removal lock lies in the server's folder
// instead, because removal moves the service's folder away.
constexpr char kStagingLock[] = "msdAndSchemaFiles.lock";
constexpr char kRemovalLock[] = "msdAndSchemaFilesRemoval.lock";
constexpr Duration kLockPollInterval = std::chrono::milliseconds(400);
// At one look every 400 ms, this comes to 600 looks.
constexpr Duration kLongestLockWait = std::chrono::seconds(240);

// The schema folder is the child of the service's folder that bears the data frame's name, so each
// data frame has its own schema beside the shared map.
struct InputFolders {
  FileSystemPath server;
  FileSystemPath service;
  FileSystemPath schema;
};

struct Presence {
  bool map = false;
  bool schema = false;
};

// Gives `hr` back, after logging a line when it is a failure.
template <class... Args>
HRESULT Logged(HRESULT hr, const ServerLogger& log, fmt::format_string<Args...> text, Args&&... args) {
  if (FAILED(hr)) log.Error(text, std::forward<Args>(args)...);
  return hr;
}

// Takes the caller's log, so that a failure appears under the step that asked for the folders.
HRESULT FindInputFolders(const JsonObject& service, std::string_view data_frame, const ServerLogger& log,
                         InputFolders& folders) {
  RETURN_IF_FAILED(Logged(ZandrelHelper::GetServerInputDirectory(folders.server), log,
                          "GetServerInputDirectory failed, no inputDirectory reported."));
  RETURN_IF_FAILED(Logged(ZandrelHelper::GetServiceIdFilePath(service, folders.service), log,
                          "GetServiceDirectory failed, no inputDirectory reported."));
  return folders.service.Child(data_frame, folders.schema);
}

// Failures are only logged. If a folder is really unusable, the check for the staged files at the
// end of `InitTarrowindInputFolder` turns that into an error.
void CreateInputFolders(const InputFolders& folders) {
  if (const std::string& name = folders.server.Text(); !folders.server.Exists()) {
    kInitLog.Detail("inputDirectory {} is not found, trying to CreateDirectory.", name);
    IgnoreFailure(
        Logged(folders.server.CreateDirectories(), kInitLog, "CreateDirectory for inputDirectory {} failed.", name));
  }
  if (const std::string& name = folders.service.Text(); !folders.service.Exists()) {
    kInitLog.Detail("ServiceDirectory {} is not found, trying to CreateDirectory.", name);
    IgnoreFailure(
        Logged(folders.service.CreateDirectories(), kInitLog, "CreateDirectory for serviceDirectory {} failed.", name));
  }
}

Presence AreMsdOrSchemaFilesPresent(const JsonObject& service, const InputFolders& folders) {
  std::string error;
  Presence presence{.map = ZandrelHelper::CheckServiceFileExists(service, error)};
  if (!error.empty()) {
    kPresenceLog.Error("{}", error);
    // An error text from the map check makes both count as absent, whatever lies in the schema
    // folder.
    return {};
  }
  // Both files are needed; a configuration without its extent is no schema yet.
  presence.schema =
      (folders.schema / CacheUtils::kConfigurationFile).Exists() && (folders.schema / CacheUtils::kExtentFile).Exists();
  return presence;
}

// Sleeps before the first look, since the caller has just failed to get the lock. A lock file that
// goes after 1 s is noticed at the third look, after 1.2 s. Running out of time is not reported,
// so a caller that needs the files must check for them itself.
void WaitUntilReleased(const FileSystemPath& lock_file) {
  for (Duration waited = Duration{}; waited < kLongestLockWait; waited += kLockPollInterval) {
    Sleep(kLockPollInterval);
    if (!lock_file.Exists()) return;
  }
}

// Fetches the uploaded archive into the service's folder and unpacks it there. Each step needs the
// one before, so the first failure ends the download, and `StageMissingFiles` then does not go on
// to the schema.
HRESULT DoSDDownloading(const JsonObject& service, const FileSystemPath& folder) {
  const ServerLogger& log = kDownloadLog;
  const ScopedMethodLogger scope(log);
  ServerConnectionName name;
  ServerConnection server;
  if (FAILED(Logged(ZandrelHelper::GetInServerConnection(name), log, "GetServerAdminConnectionName failed."))) {
    return E_FAIL;
  }
  RETURN_IF_FAILED(
      Logged(ZandrelHelper::GetServerObjectManager(name, server), log, "Open Connection Name for connection failed."));

  const ServerAdmin admin(server);
  const std::string item_id = service[WorkerDocument::kUploadItemId].Text();
  UploadItem item;
  FileSystemPath archive;
  RETURN_IF_FAILED(Logged(admin.GetUpload(item_id, item), log, "Failed to get upload item with itemId: {}", item_id));
  RETURN_IF_FAILED(folder.Child(item.file_name, archive));
  RETURN_IF_FAILED(Logged(admin.DownloadUpload(item_id, archive), log,
                          "Failed to get download item with itemId: {} to this location {}", item_id, archive.Text()));

  ZipReader zip;
  RETURN_IF_FAILED(Logged(zip.Open(archive), log, "Failed to open zip archive at this location: {}", archive.Text()));
  RETURN_IF_FAILED(
      Logged(zip.ExtractAll(folder), log, "Failed to extract zip archive to this location: {}", folder.Text()));
  log.Detail("Downloaded and extracted msd to this location: {}", service["properties"]["filePath"].Text());
  return S_OK;
}

// Builds the two schema files from the service's JSON alone, without the downloaded map. Both
// parts of the cache description must be read before anything is written, so incomplete JSON
// leaves no new files behind.
HRESULT GenerateCachingSchema(const JsonObject& service, const FileSystemPath& folder) {
  const ServerLogger& log = kSchemaLog;
  CacheInfo cache;
  RETURN_IF_FAILED(Logged(CacheUtils::TileInfoFromJSON(service, cache.tiling, cache.image), log,
                          "Cannot Get TileCacheInfo or TileImageInfo from service resources."));
  RETURN_IF_FAILED(
      Logged(CacheUtils::CacheStorageInfoFromJSON(service[WorkerDocument::kCacheStorageInfo].Members(), cache.storage),
             log, "Cannot Get CacheStorageInfo from service resources."));
  // A failure here may be ignored, because the write below would fail in turn and is checked.
  IgnoreFailure(folder.CreateDirectories());

  const FileSystemPath configuration = folder / CacheUtils::kConfigurationFile;
  RETURN_IF_FAILED(Logged(CacheUtils::WriteCacheInfo(configuration, cache), log,
                          "Failed to write conf.xml this location: {}", configuration.Text()));
  log.Detail("Newly created conf.xml location: {}", configuration.Text());

  // Written after the configuration. A job that stops between the two leaves a new schema folder
  // without its extent file, so the next job still counts the schema as missing.
  const FileSystemPath extent = folder / CacheUtils::kExtentFile;
  HRESULT hr = FromJson(service[WorkerDocument::kFullExtent].Members(), cache.extent);
  // Skipped when the extent cannot be parsed; either failure ends in the same log line.
  if (SUCCEEDED(hr)) hr = CacheUtils::AppendExtentToCDI(extent, cache.extent);
  RETURN_IF_FAILED(Logged(hr, log, "Failed to write conf.cdi this location: {}", extent.Text()));
  log.Detail("Newly created conf.cdi location: {}", extent.Text());
  return S_OK;
}

// For the holder of the staging lock. Another job may have staged the files just before, and be reading them now.
HRESULT StageMissingFiles(const JsonObject& service, const InputFolders& folders) {
  const Presence presence = AreMsdOrSchemaFilesPresent(service, folders);
  if (!presence.map) RETURN_IF_FAILED(DoSDDownloading(service, folders.service));
  // A complete schema is left alone even when the map had to be fetched.
  if (presence.schema) return S_OK;
  RETURN_IF_FAILED(GenerateCachingSchema(service, folders.schema));
  kSchemaStepLog.Detail("Input folder location: {}", folders.service.Text());
  return S_OK;
}

}  // namespace

// For a service that is not of this kind, the result is S_OK and `folder` is left untouched.
// Otherwise `folder` is set before staging begins, so a caller must go by the result and not by
// whether the folder is filled.
HRESULT InitTarrowindInputFolder(const JsonObject& service, std::string_view data_frame, FileSystemPath& folder) {
  const ScopedMethodLogger scope(kInitLog, kInitBegin, kInitEnd);
  if (!WorkerDocument::IsTarrowind(service)) return S_OK;

  InputFolders folders;
  RETURN_IF_FAILED(FindInputFolders(service, data_frame, kInitLog, folders));
  CreateInputFolders(folders);
  folder = folders.service;

  const auto is_staged = [&] {
    const Presence presence = AreMsdOrSchemaFilesPresent(service, folders);
    return presence.map && presence.schema;
  };
  // The usual case once one job has staged the files: later jobs return here without touching the
  // lock.
  if (is_staged()) return S_OK;

  const FileSystemPath lock_file = folders.service / kStagingLock;
  // `lock` lives to the end of the whole if statement, so all of the staging falls within its
  // lifetime. `StageMissingFiles` looks again because another job may have finished between the
  // check above and this point.
  if (ZandrelHelper::LockFile lock; SUCCEEDED(ZandrelHelper::AcquireLockFile(lock, lock_file))) {
    RETURN_IF_FAILED(StageMissingFiles(service, folders));
  } else {
    WaitUntilReleased(lock_file);
  }
  // Both branches meet here. The holder confirms its own work, and a job that waited learns
  // whether the files have come or the wait just ran out.
  return is_staged() ? S_OK : Fail(E_FAIL, "The map or the cache's schema is missing in '{}'.", folders.service.Text());
}

HRESULT RemoveSDandSchemaFiles(const JsonObject& service, std::string_view data_frame) {
  // A flag that is absent or no boolean counts as false, so the files are kept unless removal is
  // asked for outright.
  if (!service[WorkerDocument::kRemoveStagedFiles].AsBool().value_or(false)) return S_FALSE;

  const ScopedMethodLogger scope(kRemovalLog);
  InputFolders folders;
  RETURN_IF_FAILED(FindInputFolders(service, data_frame, kRemovalLog, folders));

  const FileSystemPath lock_file = folders.server / kRemovalLock;
  if (ZandrelHelper::LockFile lock; SUCCEEDED(ZandrelHelper::AcquireLockFile(lock, lock_file))) {
    // Moved aside first, so that nobody takes a half-deleted folder for a staged one.
    TempFolder removed;
    // `removed` belongs to the inner block and is destroyed before `lock`, so its clean-up is over
    // while the lock is still in scope. A failed move is ignored, and the service's folder then
    // stays where it was.
    if (SUCCEEDED(removed.Create(folders.server))) IgnoreFailure(folders.service.MoveTo(removed.Path() / "input"));
  } else {
    // Another job is already removing the folder, so this one only waits and does not try again.
    WaitUntilReleased(lock_file);
  }
  return S_OK;
}

}  // namespace zandrel
