/*
 * Prepares the tile cache of a service being published: it settles where the cache belongs,
 * whether an existing one is kept or bound to, and otherwise builds a new one. CacheManifestValues
 * must run before ProcessCache, as it fills the flags, scheme and target that the latter acts on.
 * Both split by deployment into a Quel and a Tarw path. For a cloud target the artifacts are built
 * in a scratch folder and then uploaded; for a file target they are written in place. Whatever
 * this publish creates is noted in the new_cache_ members, so that RemoveNewCache can undo it
 * without touching an earlier service's cache.
 */
#include "publishing/cache/cached_service_helper.h"

#include <algorithm>
#include <random>

#include "module/scoped_method_logger.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/services/map_service_helpers.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "staging/swizzlers/swizzler_base.h"

namespace zandrel {
namespace {

constexpr std::string_view kInitialCacheSettingsFile = "initialcachesettings.json";

constexpr ServerLogger kManifestLog("CachedServiceHelper::CacheManifestValues");
constexpr ServerLogger kQuelManifestLog("CachedServiceHelper::QuelCacheManifestValues");
constexpr ServerLogger kProcessLog("CachedServiceHelper::ProcessCache");
constexpr ServerLogger kQuelProcessLog("CachedServiceHelper::QuelProcessCache");
constexpr ServerLogger kLocalFlagLog("CachedServiceHelper::QuelSetUseLocalCacheDirFlag");
constexpr ServerLogger kOrphanLog("CachedServiceHelper::FixOrphanCacheStorageInfo");
constexpr ServerLogger kPushLog("CachedServiceHelper::QuelPushInitialCacheSettings");
constexpr ServerLogger kStatusLog("CachedServiceHelper::CreateCacheStatusGdb");
constexpr ServerLogger kCloudLog("CachedServiceHelper::MoveToCloudStoreImpl");
constexpr ServerLogger kTarwManifestLog("CachedServiceHelper::TarwCacheManifestValues");
constexpr ServerLogger kTarwStoreLog("CachedServiceHelper::TarwSetTargetStore");
constexpr ServerLogger kTarwOrphanLog("CachedServiceHelper::TarwCheckForOrphanedCache");
constexpr ServerLogger kTarwProcessLog("CachedServiceHelper::TarwProcessCache");
constexpr ServerLogger kTarwConfigLog("CachedServiceHelper::TarwUpdateSvcConfig");

constexpr LogCode kBeginCacheProcessing{23786};
constexpr LogCode kEndCacheProcessing{23787};
constexpr LogCode kBeginCacheSettings{23805};
constexpr LogCode kEndCacheSettings{23806};

const char* TrueOrFalse(bool value) { return value ? "true" : "false"; }

// The callers return between the two lines when a step fails, so a start without its end in the
// log marks a failed call.
void LogStart(const ServerLogger& log) { log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag()); }
void LogEnd(const ServerLogger& log) { log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag()); }

// Logs a failure where it is noticed, with what the thread's error information says of it.
HRESULT LogFailure(const ServerLogger& log, HRESULT hr, std::string_view text) {
  // Hands `hr` back unchanged, so a call can be wrapped in this and still be returned or tested.
  if (FAILED(hr)) log.Error("{} {}", text, GetErrorDescription());
  return hr;
}

// Accepts a network path in either slash style, such as \\server\share or //server/share.
bool IsUncPath(std::string_view path) { return path.starts_with("\\\\") || path.starts_with("//"); }

bool IsObjectStoreKind(DataStoreKind kind) {
  return kind == DataStoreKind::kCloudStore || kind == DataStoreKind::kObjectStore;
}

// The first folder in `folder` that is not hidden: the map's folder of a map service's cache.
std::optional<FileSystemPath> FirstVisibleFolder(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  // A folder that cannot be listed is treated like one without visible folders.
  if (FAILED(folder.List(entries))) return std::nullopt;
  // Sorted so that the choice does not depend on the order in which the file system lists the
  // entries.
  std::ranges::sort(entries, {}, &FileSystemPath::Text);
  for (const FileSystemPath& entry : entries) {
    if (entry.IsDirectory() && !entry.FileName().starts_with('.')) return entry;
  }
  return std::nullopt;
}

}  // namespace

bool CachedServiceHelper::TarrowindState::TargetIsBlobStore() const {
  // A hosted service counts as stored in a blob store whatever its target says. For others the
  // kind of the store decides, and no target at all gives false.
  return is_hosted || (target_store && IsObjectStoreKind(target_store->Kind()));
}

std::string CachedServiceHelper::ConfigurationProperty(std::string_view name) const {
  return ConfigurationText(owner_->Configuration(), name);
}

void CachedServiceHelper::SetConfigurationProperty(std::string_view name, std::string_view value) const {
  SetConfigurationText(owner_->Configuration(), name, value);
}

HRESULT CachedServiceHelper::CacheManifestValues() {
  if (!owner_) return Fail(E_FAIL, "The cache helper has no publisher.");
  // S_FALSE means that the service has no cache. is_cached_ is not set then, and it is what
  // ProcessCache and QuelPushInitialCacheSettings test before they do any work.
  if (!EqualsNoCase(ConfigurationProperty("IsCached"), "true")) return S_FALSE;

  LogStart(kManifestLog);
  is_cached_ = true;
  RETURN_IF_FAILED(owner_->IsTarrowind() ? TarwCacheManifestValues() : QuelCacheManifestValues());
  LogEnd(kManifestLog);
  return S_OK;
}

// Called only where a new cache is to be built. A cache that is kept or bound to brings its own
// scheme, so a manifest without one is accepted in those cases.
HRESULT CachedServiceHelper::ReadCacheSchema() {
  if (!owner_->Manifest().tiling_scheme) return Fail(E_INVALIDARG, "Invalid manifest - missing cache schema.");
  cache_schema_ = owner_->Manifest().tiling_scheme;
  return S_OK;
}

// Settles the cache directory first and then the fate of the cache. A replaced service may keep
// its cache, and a new one may find a folder of its name already there. Only when neither ends the
// method are the scheme and, for an initial build, the caching information required from the
// manifest.
HRESULT CachedServiceHelper::QuelCacheManifestValues() {
  kQuelManifestLog.Detail("Validating cache directory.");
  bool used_default = false;
  const HRESULT checked = owner_->CheckServerFolder("cacheDir", "virtualCacheDir", used_default);
  if (used_default) owner_->MessageManager().AddWarning(Message::kDefaultCacheDirectory);
  if (FAILED(checked)) {
    return Fail(E_INVALIDARG,
                "Cache directory in service definition is not set or is invalid, and failed to set it to a default "
                "cache directory (server has no cache directories?).");
  }

  // Read only after CheckServerFolder, which can fall back to a default directory.
  cache_dir_ = ConfigurationProperty("CacheDir");
  cache_dir_is_cloud_store_ref_ = CacheUtils::IsCloudStoreReference(cache_dir_);
  kQuelManifestLog.Detail("cacheDir is reference to cloudStore {}", TrueOrFalse(cache_dir_is_cloud_store_ref_));

  // A replaced service is not tested for an orphaned cache, since a folder of its name is expected
  // to be its own. A cloud store is not tested here either.
  if (owner_->ReplacesExistingService()) {
    keep_existing_cache_ = owner_->Manifest().keep_existing_cache;
    kQuelManifestLog.Detail("sd.keepExistingCache is {}", TrueOrFalse(keep_existing_cache_));
    if (keep_existing_cache_) return S_OK;
  } else if (!cache_dir_is_cloud_store_ref_) {
    FileSystemPath service_folder;
    RETURN_IF_FAILED(FileSystemPath(cache_dir_).Descendant(GetServiceCacheFolderName(), service_folder));
    // The folder's mere presence counts, even when it is empty.
    orphan_cache_exists_ = service_folder.IsDirectory();
    if (orphan_cache_exists_) {
      // A service published through the portal must not bind to a cache it finds, so the publish
      // stops here. Any other service binds to it with a warning.
      if (owner_->PublishedThroughPortal()) {
        owner_->MessageManager().AddError(Message::kCacheFolderExists);
        return Fail(E_FAIL, "A cache of the hosted service exists already in '{}'.", service_folder.Text());
      }
      owner_->MessageManager().AddWarning(Message::kBindsToExistingCache);
      return S_OK;
    }
  }

  RETURN_IF_FAILED(ReadCacheSchema());
  if (owner_->BuildInitialCache()) {
    if (!owner_->Manifest().caching_info) {
      return Fail(E_INVALIDARG, "Invalid manifest - missing caching information.");
    }
    caching_info_ = owner_->Manifest().caching_info;
  }
  return S_OK;
}

HRESULT CachedServiceHelper::ProcessCache() {
  if (!owner_) return Fail(E_FAIL, "The cache helper has no publisher.");
  if (!is_cached_) return S_OK;
  LogStart(kProcessLog);
  RETURN_IF_FAILED(owner_->IsTarrowind() ? TarwProcessCache() : QuelProcessCache());
  LogEnd(kProcessLog);
  return S_OK;
}

// Builds a new cache unless one is kept or bound to. With a file directory the artifacts are
// written where the service will read them, and only the local cache flag remains to be set. With
// a cloud store they are written below a staging folder, which is then uploaded as a whole.
HRESULT CachedServiceHelper::QuelProcessCache() {
  if (owner_->ReplacesExistingService() && keep_existing_cache_) return S_OK;
  // An existing cache that lacks its storage description is completed, so that the service can read it. Should that
  // fail, the cache keeps the description it had, and the publish fails rather than bind to a cache it cannot read.
  if (orphan_cache_exists_) return FixOrphanCacheStorageInfo();

  const ScopedMethodLogger scope(kQuelProcessLog,
                                 ScopedMethodLogger::Line{kBeginCacheProcessing, "Begin cache processing"},
                                 {kEndCacheProcessing, "End cache processing"});
  FileSystemPath root;
  RETURN_IF_FAILED(GetCacheRootFolder(root));
  FileSystemPath dir;
  RETURN_IF_FAILED(root.Descendant(GetServiceCacheFolderName(), dir));
  kQuelProcessLog.Detail("computed dir for cache artifacts: {}", dir.Text());
  RETURN_IF_FAILED(CreateServiceCacheFolder(dir));

  if (const HRESULT hr = CreateCacheArtifacts(dir); FAILED(hr)) {
    // Holds the thread's error information across the cleanup, whose own calls could replace it,
    // so that the publisher still sees why the artifacts failed.
    const PreservedErrorInfo preserved;
    IgnoreFailure(RemoveNewCache());
    // The root is deleted only when it is the staging folder. Otherwise it is the server's cache
    // directory, which can hold the caches of other services.
    if (cache_dir_is_cloud_store_ref_) IgnoreFailure(root.DeleteTree());
    return hr;
  }
  if (!cache_dir_is_cloud_store_ref_) return QuelSetUseLocalCacheDirFlag();

  std::optional<DataStoreItem> store;
  RETURN_IF_FAILED(owner_->Admin().FindDataStoreItem(cache_dir_, store));
  if (!store) {
    kCloudLog.Error("Failed to connect to cloud store at {}.", cache_dir_);
    return Fail(E_FAIL, "The server has no cloud store '{}'.", cache_dir_);
  }
  // The whole staging folder goes up, so that the store holds the service's folder and not only what is in it. What
  // could not go up is not left in the scratch folder.
  new_cache_dir_ = FileSystemPath();
  // Must come before the upload: afterwards the folder would exist in any case, and this publish
  // could no longer tell its own folder from an earlier one. It also lets a half-finished upload
  // be removed.
  NoteNewCacheInStore(*store, GetServiceCacheFolderName());
  if (const HRESULT hr = MoveToCloudStoreImpl(*store, root); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(RemoveNewCache());
    IgnoreFailure(root.DeleteTree());
    return hr;
  }
  return S_OK;
}

HRESULT CachedServiceHelper::CreateServiceCacheFolder(const FileSystemPath& dir) {
  // Asked before the folder is created. A folder that was there already is not noted as new, so a
  // later failure leaves it and its contents alone.
  const bool existed = dir.Exists();
  if (FAILED(dir.CreateDirectories())) return Fail(E_UNEXPECTED, "Unable to create cache folder.");
  if (!existed) new_cache_dir_ = dir;
  return S_OK;
}

void CachedServiceHelper::NoteNewCacheInStore(const DataStoreItem& store, const std::string& folder) {
  // Only a folder that the store lacks is this publish's: one that is there belongs to an earlier service.
  std::shared_ptr<CloudStore> cloud;
  // Starts as true and stays so unless the store answers otherwise. A store that cannot be opened
  // or asked is treated as if it had the folder, so in doubt nothing is noted and nothing gets
  // deleted later.
  bool exists = true;
  if (FAILED(CacheUtils::GetCloudStore(store, cloud)) || FAILED(cloud->DirectoryExists(folder, exists)) || exists) {
    // A failed query does not fail the publish, so its error must not linger on the thread.
    ClearErrorInfo();
    return;
  }
  new_cache_store_ = store;
  new_cache_in_store_ = folder;
}

// Returns S_FALSE when there was nothing to remove, S_OK when something was deleted, and the
// failure when a deletion did not work. The notes outlive a successful ProcessCache, so a call
// made after it still takes the new cache away.
HRESULT CachedServiceHelper::RemoveNewCache() {
  HRESULT result = S_FALSE;
  // The note is cleared as it is taken, so a second call does not try the same deletion again,
  // even if this one fails.
  if (const std::optional<DataStoreItem> store = std::exchange(new_cache_store_, std::nullopt)) {
    const std::string folder = std::exchange(new_cache_in_store_, std::string());
    std::shared_ptr<CloudStore> cloud;
    HRESULT hr = CacheUtils::GetCloudStore(*store, cloud);
    if (SUCCEEDED(hr)) hr = cloud->DeleteDirectory(folder);
    if (FAILED(hr)) {
      kProcessLog.Warning("The cache folder {} in the store {} of the service that could not be made is left behind.",
                          folder, store->Path());
      return hr;
    }
    kProcessLog.Detail("Deleted the cache folder {} in the store {} of the service that could not be made.", folder,
                       store->Path());
    result = S_OK;
  }
  const FileSystemPath dir = std::exchange(new_cache_dir_, FileSystemPath());
  // An empty path means that no local folder was noted. The result then tells only whether a store
  // folder was deleted.
  if (dir.IsEmpty() || !dir.IsDirectory()) return result;
  if (const HRESULT hr = dir.DeleteTree(); FAILED(hr)) {
    kProcessLog.Warning("The cache folder {} of the service that could not be made is left behind.", dir.Text());
    return hr;
  }
  kProcessLog.Detail("Deleted the cache folder {} of the service that could not be made.", dir.Text());
  return S_OK;
}

// Picks a random name from a1 to a10000 in the scratch folder; a draw of 25000, for example, gives
// 25000 % 10000 + 1, so a5001. A name in use costs one of the 100 attempts, while a folder that
// cannot be created ends the search at once.
HRESULT CachedServiceHelper::MakeStagingFolder(FileSystemPath& folder) const {
  // One generator for each thread, so that concurrent publishes need no lock to draw from it.
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const FileSystemPath candidate = owner_->ScratchFolder() / fmt::format("a{}", random() % 10000 + 1);
    if (candidate.Exists()) continue;
    RETURN_IF_FAILED(candidate.CreateDirectories());
    folder = candidate;
    return S_OK;
  }
  return Fail(E_FAIL, "No staging folder can be made in '{}'.", owner_->ScratchFolder().Text());
}

// Gives the folder below which the service's cache folder goes: the cache directory itself, or a
// staging folder when the directory refers to a cloud store.
HRESULT CachedServiceHelper::GetCacheRootFolder(FileSystemPath& folder) {
  if (!cache_dir_is_cloud_store_ref_) {
    folder = FileSystemPath(cache_dir_);
    return S_OK;
  }
  // Made on first use and remembered, so that repeated calls agree on one folder.
  if (staging_root_.IsEmpty()) RETURN_IF_FAILED(MakeStagingFolder(staging_root_));
  folder = staging_root_;
  return S_OK;
}

// Sets the flag for a cache on a network path or for caching tools that run on several machines. A
// directory such as \\server\cache gives true without any request; a local one gives false with
// one machine and true with two.
HRESULT CachedServiceHelper::QuelSetUseLocalCacheDirFlag() {
  kLocalFlagLog.Detail("Set config.properties[useLocalCacheDir] flag.");
  bool use_local = IsUncPath(cache_dir_);
  if (!use_local) {
    int machines = 0;
    RETURN_IF_FAILED(GetCachingToolsMachineCount(machines));
    use_local = machines > 1;
  }
  SetConfigurationProperty("useLocalCacheDir", TrueOrFalse(use_local));
  return S_OK;
}

// Counts the machines of the cluster that the caching tools service is assigned to. That takes two
// requests in order, because the cluster's name comes from the service's configuration.
HRESULT CachedServiceHelper::GetCachingToolsMachineCount(int& count) const {
  ServiceConfiguration caching_tools;
  if (FAILED(owner_->Admin().GetConfiguration(kCachingToolsService, "GPServer", caching_tools))) {
    return Fail(E_UNEXPECTED, "The configuration of the caching tools cannot be read.");
  }
  std::vector<std::string> machines;
  if (FAILED(owner_->Admin().GetClusterMachines(caching_tools.ClusterName(), machines))) {
    return Fail(E_UNEXPECTED, "The cluster of the caching tools cannot be read.");
  }
  count = static_cast<int>(machines.size());
  return S_OK;
}

// Finds the configuration file of an existing cache and adds a storage description if it has none.
// A missing file is an error, because a service could not be bound to such a folder.
HRESULT CachedServiceHelper::FixOrphanCacheStorageInfo() {
  FileSystemPath folder;
  RETURN_IF_FAILED(GetCacheRootFolder(folder));
  RETURN_IF_FAILED(folder.Descendant(GetServiceCacheFolderName(), folder));
  // A map service's cache has its configuration one deeper, in the folder of its map.
  if (!(folder / CacheUtils::kConfigurationFile).IsFile()) {
    // When there are several visible folders, the first by name is taken.
    const std::optional<FileSystemPath> map_folder = FirstVisibleFolder(folder);
    if (!map_folder) return Fail(E_FAIL, "The cache folder was found, but the cache info is missing.");
    folder = *map_folder;
  }
  const FileSystemPath conf_xml = folder / CacheUtils::kConfigurationFile;
  if (!conf_xml.IsFile()) return Fail(E_FAIL, "The cache folder was found, but the cache info is missing.");

  XmlElement xml;
  RETURN_IF_FAILED(XmlElement::ReadFile(conf_xml, xml));
  for (const XmlElement& child : xml.children) {
    // The cache already describes its storage, so its file is left exactly as it is.
    if (EqualsNoCase(child.name, "CacheStorageInfo")) return S_OK;
  }
  // Without a storage description the cache is one of a file for each tile; the file now says so.
  CacheInfo cache;
  // The whole file is read into `cache`, so that the other settings are written back along with
  // the new description.
  RETURN_IF_FAILED(FromXml(xml, cache));
  cache.storage = {.format = StorageFormat::kExploded, .packet_size = 0};
  kOrphanLog.Detail("Adding the storage description to {}", conf_xml.Text());
  // Written beside and renamed: the old file stays whole until the new one is complete.
  return CacheUtils::WriteCacheInfo(conf_xml, cache);
}

// Uploads the settings file that came with the definition. S_FALSE means that there was nothing to
// send, either because the deployment is Tarrowind or because the definition has no such file. A
// service without a cache gives S_OK.
HRESULT CachedServiceHelper::QuelPushInitialCacheSettings() {
  if (!owner_) return Fail(E_FAIL, "The cache helper has no publisher.");
  if (owner_->IsTarrowind()) return S_FALSE;
  if (!is_cached_) return S_OK;
  const ScopedMethodLogger scope(kPushLog, ScopedMethodLogger::Line{kBeginCacheSettings, "Begin update cache settings"},
                                 {kEndCacheSettings, "End update cache settings"});
  // The settings are read from the extracted definition, so extraction has to come first.
  if (!owner_->Mapping()) return Fail(E_UNEXPECTED, "The definition has not been extracted.");
  const FileSystemPath settings = owner_->Mapping()->ExtractedFolder() / std::string(kInitialCacheSettingsFile);
  if (!settings.IsFile()) return S_FALSE;
  return owner_->AdminUpload(settings, "manifest");
}

void CachedServiceHelper::MakeFormatCompactV2() {
  // Other formats stay as they are, and without a scheme nothing happens, so the call is harmless
  // for a cache that is kept or bound to.
  if (cache_schema_ && cache_schema_->storage.format == StorageFormat::kCompact) {
    kQuelProcessLog.Detail("Changing the format from compact to compactV2");
    cache_schema_->storage.format = StorageFormat::kCompactV2;
  }
}

HRESULT CachedServiceHelper::CreateCacheStatusGdb(const FileSystemPath& folder) {
  kStatusLog.Detail("Create cache status database in dir: {}", folder.Text());
  CacheUtils::StatusTables tables(folder);
  if (FAILED(tables.InitializeStatusTables(true))) {
    return Fail(E_UNEXPECTED, "Unable to create cache status GDB for tiled sevice.");
  }
  // The workspace is let go before the caller goes on with the folder.
  tables.DisconnectWorkspace();
  return S_OK;
}

// Uploads everything below `local_folder` and then removes the folder. On success nothing of it
// should remain; on failure it may be partly emptied, and clearing up both sides is left to the
// caller.
HRESULT CachedServiceHelper::MoveToCloudStoreImpl(const DataStoreItem& store, const FileSystemPath& local_folder) {
  LogStart(kCloudLog);
  kCloudLog.Detail("Connecting to the cloud blob store {}.", store.Path());
  std::shared_ptr<CloudStore> cloud;
  const HRESULT opened = CacheUtils::GetCloudStore(store, cloud);
  if (FAILED(opened))
    return LogFailure(kCloudLog, opened, fmt::format("Failed to connect to cloud store at {}.", store.Path()));

  kCloudLog.Detail("Initializing cloud storage helper and uploading the cache artifacts.");
  CacheUtils::CloudStorageHelper helper;
  helper.PutCloudStore(cloud);
  helper.SetWorkingLocation(local_folder);
  helper.SetDefaultLocation(local_folder);
  const HRESULT uploaded = helper.UploadFilesAndDeleteLocalFiles(kCloudLog);
  if (FAILED(uploaded)) {
    // The description is copied before Fail sets the thread's error information anew. An empty one
    // is replaced, so that the message always gives some reason.
    std::string reason = GetErrorDescription();
    if (reason.empty()) reason = "Unspecified error.";
    kCloudLog.Error("Failed to upload artifacts to cloud store: {}.", reason);
    return Fail(uploaded, "{}", reason);
  }
  // The files are gone; the folders that held them go too.
  if (FAILED(local_folder.DeleteTree())) {
    // The upload is complete at this point, so a folder that cannot be deleted is worth only a
    // warning. The error is cleared because the method goes on to return S_OK.
    kCloudLog.Warning("The staging folder {} is left behind.", local_folder.Text());
    ClearErrorInfo();
  }
  LogEnd(kCloudLog);
  return S_OK;
}

// The containerised deployment.

HRESULT CachedServiceHelper::TarwCacheManifestValues() {
  // Set first, because both the choice of the store and TargetIsBlobStore depend on it.
  tarw_.is_hosted = owner_->PublishedThroughPortal();
  RETURN_IF_FAILED(TarwSetTargetStore());

  if (owner_->ReplacesExistingService()) {
    keep_existing_cache_ = owner_->Manifest().keep_existing_cache;
    kTarwManifestLog.Detail("Server service overwrite. SD.keepExistingCache is {}", TrueOrFalse(keep_existing_cache_));
    if (keep_existing_cache_) return S_OK;
  } else {
    kTarwManifestLog.Detail("Checking if an existing cache is found.");
    // A hosted service gets a newly generated folder name in TarwProcessCache, so there is no
    // expected folder to look for.
    if (!tarw_.is_hosted) {
      RETURN_IF_FAILED(LogFailure(kTarwManifestLog, TarwCheckForOrphanedCache(),
                                  "Failed to determine if an orphaned cache exists."));
    }
    if (orphan_cache_exists_) {
      kTarwManifestLog.Detail("An existing cache was found. Service will bind to it.");
      owner_->MessageManager().AddWarning(Message::kBindsToExistingCache);
      return S_OK;
    }
  }
  return ReadCacheSchema();
}

// Hosted services use the managed store. Others use the store named in the configuration if it can
// be found, and the managed one if not. Success means that target_store is set, and later steps
// dereference it without asking again.
HRESULT CachedServiceHelper::TarwSetTargetStore() {
  const auto take_managed_store = [&] {
    DataStoreItem item;
    RETURN_IF_FAILED(owner_->Admin().GetManagedObjectStore4Tiles(item));
    tarw_.target_store = std::move(item);
    return S_OK;
  };
  if (tarw_.is_hosted) {
    kTarwStoreLog.Detail("Tarrowind and hosted tiled service. Getting the managed blob store item (for tiles).");
    return take_managed_store();
  }
  kTarwStoreLog.Detail("Tarrowind and non-hosted tiled service. Determining the data store to store the tiles in.");
  const std::string store_id = ConfigurationProperty("CacheStoreId");
  if (!store_id.empty()) {
    kTarwStoreLog.Detail("SD has a user-chosen cacheStoreId: {}. Looking up the data store with that id.", store_id);
    std::optional<DataStoreItem> item;
    // A store that cannot be found or asked is not a failure: the managed one takes the tiles.
    if (SUCCEEDED(owner_->Admin().FindDataStoreItem(store_id, item)) && item) {
      tarw_.target_store = std::move(item);
      return S_OK;
    }
    // The failed lookup is handled by falling back, so its error must not be taken for the
    // publish's own.
    ClearErrorInfo();
    kTarwStoreLog.Warning("Unable to use requested data store for tiles. Using the system-managed object store.");
  } else {
    kTarwStoreLog.Detail("No user-managed data store for tiles found. Using the system-managed data store.");
  }
  return take_managed_store();
}

// Sets orphan_cache_exists_ together with orphan_cache_path. For a file share both come from
// looking at the folder; for a blob store the storage helper fills them in.
HRESULT CachedServiceHelper::TarwCheckForOrphanedCache() {
  if (!tarw_.TargetIsBlobStore()) {
    // In a file share the cache of a service that was deleted is the service's folder below the share, with files in
    // it.
    std::string share;
    RETURN_IF_FAILED(CacheUtils::GetCacheRegistrationPath(*tarw_.target_store, share));
    const std::string name = GetServiceCacheFolderName();
    kTarwOrphanLog.Detail("The expected service folder name is {} in the file share {}.", name, share);
    FileSystemPath folder;
    RETURN_IF_FAILED(FileSystemPath(share).Descendant(name, folder));
    std::vector<FileSystemPath> entries;
    // Unlike in QuelCacheManifestValues, an empty folder is not a cache here. One that cannot be
    // listed counts as none, and the error of that attempt is cleared below.
    orphan_cache_exists_ = folder.IsDirectory() && SUCCEEDED(folder.List(entries)) && !entries.empty();
    ClearErrorInfo();
    tarw_.orphan_cache_path = orphan_cache_exists_ ? name : "";
    return S_OK;
  }
  kTarwOrphanLog.Detail("Connecting to the cloud store.");
  std::shared_ptr<CloudStore> cloud;
  const HRESULT opened = CacheUtils::GetCloudStore(*tarw_.target_store, cloud);
  if (FAILED(opened)) {
    return LogFailure(kTarwOrphanLog, opened,
                      fmt::format("Failed to connect to cloud store at {}.", tarw_.target_store->Path()));
  }
  CacheUtils::CloudStorageHelper helper;
  helper.PutCloudStore(cloud);
  const std::string name = GetServiceCacheFolderName();
  kTarwOrphanLog.Detail("The expected service folder name is {}.", name);
  return LogFailure(kTarwOrphanLog, helper.CacheExistsForService(name, orphan_cache_exists_, tarw_.orphan_cache_path),
                    fmt::format("Failed to determine if the cache exists in the cloud store: {}.", name));
}

// Leaves a kept cache alone, points the configuration at an orphaned one, or builds a new one. The
// new one is made below a staging folder for a blob store and directly in the share otherwise.
HRESULT CachedServiceHelper::TarwProcessCache() {
  if (owner_->ReplacesExistingService() && keep_existing_cache_) {
    kTarwProcessLog.Detail("No-op: non-hosted service overwrite and preserving the existing cache.");
    return S_OK;
  }
  if (orphan_cache_exists_) {
    kTarwProcessLog.Detail("Binding to existing cache.");
    return LogFailure(kTarwProcessLog, TarwUpdateSvcConfigForOrphanCache(),
                      "Failed to update service configuration with properties for existing cache.");
  }

  kTarwProcessLog.Detail("Creating new cache artifacts for the service.");
  const bool blob = tarw_.TargetIsBlobStore();
  FileSystemPath base;
  if (blob) {
    RETURN_IF_FAILED(MakeStagingFolder(base));
  } else {
    std::string share;
    RETURN_IF_FAILED(CacheUtils::GetCacheRegistrationPath(*tarw_.target_store, share));
    base = FileSystemPath(share);
  }
  kTarwProcessLog.Detail("base path: {}", base.Text());
  // A hosted service gets a generated name. Any other uses the service's folder name, the same one
  // that TarwCheckForOrphanedCache looks for when the service is published again.
  const std::string relative =
      tarw_.is_hosted ? MapServiceHelpers::GenerateGUIDFileName("a") : GetServiceCacheFolderName();
  kTarwProcessLog.Detail("cache relative path: {}", relative);

  FileSystemPath dir;
  RETURN_IF_FAILED(base.Descendant(relative, dir));
  kTarwProcessLog.Detail("Creating dir for cache artifacts: {}", dir.Text());
  if (FAILED(CreateServiceCacheFolder(dir))) {
    kTarwProcessLog.Error("Failed to create dir for cache artifacts.");
    return Fail(E_UNEXPECTED, "Unable to create cache folder.");
  }
  if (const HRESULT hr = CreateCacheArtifacts(dir); FAILED(hr)) {
    // Logged before the cleanup, while the error information still describes this failure.
    IgnoreFailure(LogFailure(kTarwProcessLog, hr, "Failed to creating the cache artifacts."));
    const PreservedErrorInfo preserved;
    IgnoreFailure(RemoveNewCache());
    // For a file share the base is the share itself, which may hold other caches, so only the
    // staging folder is ever deleted whole.
    if (blob) IgnoreFailure(base.DeleteTree());
    return hr;
  }
  if (blob) {
    // From here on the cache to undo is the one in the store. The staging folder is removed
    // separately, through `base`.
    new_cache_dir_ = FileSystemPath();
    NoteNewCacheInStore(*tarw_.target_store, relative);
    if (const HRESULT hr = MoveToCloudStoreImpl(*tarw_.target_store, base); FAILED(hr)) {
      IgnoreFailure(LogFailure(kTarwProcessLog, hr, "Failed moving cache artifacts to managed tile store."));
      const PreservedErrorInfo preserved;
      IgnoreFailure(RemoveNewCache());
      IgnoreFailure(base.DeleteTree());
      return hr;
    }
  }
  // Done last, so that the configuration refers to the new cache only once its files are in place.
  TarwUpdateSvcConfig(relative);
  return S_OK;
}

// Points the configuration at the cache that TarwCheckForOrphanedCache found. The three checks
// guard against a call in any other state, in which the path would be empty or belong to no
// orphan.
HRESULT CachedServiceHelper::TarwUpdateSvcConfigForOrphanCache() {
  if (!orphan_cache_exists_) return Fail(E_FAIL, "Pre-condition failed: orphanCacheExists is false.");
  if (tarw_.orphan_cache_path.empty()) return Fail(E_FAIL, "Pre-condition failed: m_tarw.orphanCachePath is empty.");
  if (tarw_.is_hosted) return Fail(E_FAIL, "Pre-condition failed: m_tarw.isHostedSvc is true.");
  SetConfigurationProperty("cacheStoreId", tarw_.target_store->Id());
  // Written just as the check recorded it, without the root folder that TarwUpdateSvcConfig adds
  // for a new cache in a blob store.
  SetConfigurationProperty("pathInCachedStore", tarw_.orphan_cache_path);
  kTarwConfigLog.Detail("Updated service configuration with cacheStoreId and pathInCacheStore: {}, {}.",
                        tarw_.target_store->Id(), tarw_.orphan_cache_path);
  return S_OK;
}

void CachedServiceHelper::TarwUpdateSvcConfig(std::string_view relative) {
  // A path in a blob store starts with the cloud cache root and uses forward slashes, so a
  // relative path a\b is written as the root followed by a/b. In a file share the relative path is
  // stored unchanged.
  const std::string path = tarw_.TargetIsBlobStore()
                               ? std::string(CacheUtils::kCloudCacheRoot) + ReplaceAll(relative, "\\", "/")
                               : std::string(relative);
  SetConfigurationProperty("cacheStoreId", tarw_.target_store->Id());
  SetConfigurationProperty("pathInCachedStore", path);
  kTarwConfigLog.Detail("Updated service configuration with cacheStoreId and pathInCacheStore: {}, {}.",
                        tarw_.target_store->Id(), path);
}

}  // namespace zandrel
