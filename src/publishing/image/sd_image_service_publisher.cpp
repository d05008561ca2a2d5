/*
 * Publishes an image service through the steps that the base publisher calls, from the manifest
 * check to the clean-up. The manifest step refuses rasters inside geodatabases before anything is
 * made. After extraction, by-value tables are copied to the managed database, the definition is
 * re-pointed to them, and only then is the cache laid out, since the cache helper opens the
 * re-pointed configuration. On a containerised server the extracted files also go to the object
 * store and "path" is set to their place there. The gvxTables folder links the copying with the
 * later deletion: the copy leaves its records there, and DoDeleteInputFolderData works from them.
 */
#include "publishing/image/sd_image_service_publisher.h"

#include <algorithm>
#include <iterator>

#include "featureservices/hosteddata/managed_tables_deleter.h"
#include "module/scoped_method_logger.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/extraction.h"
#include "publishing/sdmapping/pub_sd.h"
#include "staging/swizzlers/image_service_swizzler.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDImageServicePublisher");
constexpr ServerLogger kDatabasesLog("SDImageServicePublisher.ProcessDatabases");
constexpr ServerLogger kCopyLog("SDImageServicePublisher.ProcessDatabases.CopyDataToManagedEgdb");
constexpr ServerLogger kSwizzleLog("SDImageServicePublisher.SwizzleService");
constexpr ServerLogger kAfterCreateLog("SDImageServicePublisher.DoAfterCreateService");
constexpr ServerLogger kUploadLog("SDImageServicePublisher.UploadExtractedFolderToTarrowindObjectStore");
constexpr LogCode kBeginProcessDatabases{23778};
constexpr LogCode kEndProcessDatabases{23779};
constexpr LogCode kEndCopyData{23780};
constexpr LogCode kBeginSwizzle{23782};
constexpr LogCode kEndSwizzle{23783};
constexpr LogCode kByValueSwizzle{23832};
constexpr LogCode kByReferenceSwizzle{23833};

constexpr char kGvxTablesFolder[] = "gvxTables";
// Dataset type codes of what lies only inside a geodatabase: raster datasets, raster catalogs and mosaic datasets.
constexpr int kRasterDatasetTypes[] = {12, 13, 29};

// Only these type codes are refused; the other datasets of a definition, such as plain tables,
// pass.
bool IsRasterOfGeodatabase(int type) {
  return std::ranges::find(kRasterDatasetTypes, type) != std::end(kRasterDatasetTypes);
}

// "a.gdb/Elevation": a component that is a geodatabase, with more after it.
bool LiesInsideGeodatabase(std::string_view path) {
  // The last part is not looked at, so "data/a.gdb" alone gives false while "data\a.gdb\Elevation"
  // gives true. Backslashes are turned first so that both spellings split alike.
  const std::vector<std::string> parts = Split(ReplaceAll(path, "\\", "/"), '/');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (FileSystemPath(parts[i]).HasExtension(".gdb")) return true;
  }
  return false;
}

HRESULT RefuseRasterOfGeodatabase(std::string_view name) {
  return Fail(E_NOTIMPL,
              "The image service's data '{}' is a mosaic dataset or a raster inside a geodatabase, which cannot be "
              "published. Publish a raster file instead.",
              name);
}

}  // namespace

SDImageServicePublisher::SDImageServicePublisher(ServerMsgMgr* msg_mgr, ServerConnection connection,
                                                 FileSystemPath work_folder)
    : SDPublisher(msg_mgr, std::move(connection), std::move(work_folder)), cache_owner_(*this) {
  // Init only keeps a pointer to the owner, so nothing of the publisher is read while it is still
  // being built.
  cache_helper_.Init(cache_owner_);
}

SDImageServicePublisher::~SDImageServicePublisher() = default;

HRESULT SDImageServicePublisher::DoCacheManifestValues() {
  // The refusal comes before the cache helper acts, so a definition that cannot be served fails
  // without a cache having been prepared for it.
  RETURN_IF_FAILED(RefuseUnsupportedData());
  const HRESULT hr = cache_helper_.CacheManifestValues();
  // The helper's S_FALSE, meaning that the service is not cached, is an ordinary outcome and
  // becomes S_OK for the pipeline.
  return FAILED(hr) ? hr : S_OK;
}

// Before anything is made: what this server cannot serve is refused while nothing has changed yet.
HRESULT SDImageServicePublisher::RefuseUnsupportedData() {
  for (const DatabaseElement& database : manifest_->databases) {
    for (const DatasetElement& dataset : database.datasets) {
      if (IsRasterOfGeodatabase(dataset.type)) return RefuseRasterOfGeodatabase(dataset.name);
    }
  }
  for (const std::string_view property : {"path", "ConnectionString"}) {
    const std::string value = ConfigurationText(server_config_, property);
    // A connection string may end in the geodatabase, as in "DATABASE=C:\data\a.gdb". The path
    // test gives false there because nothing follows the .gdb part, so any ".gdb" in the string
    // counts instead. A "path" needs a component after the geodatabase. For a connection string
    // the message names the "Raster" value and not the string itself.
    if (LiesInsideGeodatabase(value) || (property == "ConnectionString" && ContainsNoCase(value, ".gdb"))) {
      return RefuseRasterOfGeodatabase(property == "path" ? value : ConfigurationText(server_config_, "Raster"));
    }
  }
  return S_OK;
}

HRESULT SDImageServicePublisher::DoGetManagedStores() {
  // On a containerised server by-value data needs the managed database whether or not users may
  // edit. The empty configuration is checked only after that, as the capabilities are read from
  // it.
  if (is_tarrowind_ && IsDataByValue()) return GetManagedEgdb();
  if (server_config_.Json().IsEmpty()) return Fail(E_UNEXPECTED, "The definition has no service configuration.");
  // A service whose users may edit keeps their edits in the managed database.
  return ContainsNoCase(server_config_.WebCapabilities(), "Edit") ? GetManagedEgdb() : S_OK;
}

// The order matters. ProcessDatabases records in the mappings where the tables went,
// SwizzleService re-points the service to the managed database, and ProcessCache comes last
// because an image cache takes its extent and statistics from the configuration as it then stands.
HRESULT SDImageServicePublisher::DoAfterSDExtraction() {
  RETURN_IF_FAILED(SwizzleForPublishing());
  RETURN_IF_FAILED(ProcessDatabases());
  RETURN_IF_FAILED(SwizzleService());
  return cache_helper_.ProcessCache();
}

HRESULT SDImageServicePublisher::SwizzleForPublishing() {
  if (!sd_mapping_ || !quellmere_admin_) return Fail(E_UNEXPECTED, "The definition has not been extracted.");
  ImageServiceSwizzler swizzler(*quellmere_admin_);
  // What cannot be re-pointed here is left to the service swizzle, which tells of it.
  if (FAILED(swizzler.SwizzleForPublishing(*sd_mapping_, server_config_))) {
    kLog.Warning("The configuration's data sources are left as they were. {}", GetErrorDescription());
    ClearErrorInfo();
  }
  return S_OK;
}

HRESULT SDImageServicePublisher::ProcessDatabases() {
  // With data by reference, or without a managed database, nothing is copied and no gvxTables
  // folder is made, which later tells DoDeleteInputFolderData that there is nothing to delete.
  if (service_.IsDataByReference() || !managed_egdb_) return S_OK;
  const ScopedMethodLogger scope(kDatabasesLog,
                                 ScopedMethodLogger::Line{kBeginProcessDatabases, "Begin process databases"},
                                 {kEndProcessDatabases, "End process databases"});
  gvx_tables_folder_ = sd_mapping_->ExtractedFolder() / kGvxTablesFolder;
  if (FAILED(gvx_tables_folder_.CreateDirectories())) return Fail(E_UNEXPECTED, "unable to create gvx tables folder.");
  // The connection file lies beside the records that CopyDatabase saves, so the folder holds both
  // what was copied and where it went.
  RETURN_IF_FAILED(PubSD::CreateTargetDatabaseConnectionFile(gvx_tables_folder_, *managed_egdb_));

  // Given no opening line, this scope has only an end message; the opening message of the
  // surrounding scope serves for both.
  const ScopedMethodLogger copy_scope(kCopyLog, std::nullopt, {kEndCopyData, "End copy data to managed egdb"});
  ComPtr<IEnumSDDatabaseMapping> databases;
  RETURN_IF_FAILED(sd_mapping_->EnumDatabaseMappings(databases));
  ComPtr<ISDDatabaseMapping> database;
  for (HRESULT next = databases->Next(database); next == S_OK; next = databases->Next(database)) {
    RETURN_IF_FAILED(CopyDatabase(*database));
  }
  return S_OK;
}

// Copies one extracted file geodatabase into the managed database and points its mapping at the
// copy. Any other kind of workspace, or none, is left alone and counts as success.
HRESULT SDImageServicePublisher::CopyDatabase(ISDDatabaseMapping& mapping) {
  WorkspacePtr source;
  RETURN_IF_FAILED(mapping.get_ExtractedWorkspace(source));
  if (!source || source->Kind() != WorkspaceKind::kFileGeodatabase) return S_OK;

  ReplicaDescription description;
  ComPtr<IEnumSDDatasetMapping> datasets;
  RETURN_IF_FAILED(mapping.EnumDatasetMappings(datasets));
  ComPtr<ISDDatasetMapping> dataset;
  for (HRESULT next = datasets->Next(dataset); next == S_OK; next = datasets->Next(dataset)) {
    std::optional<WorkspaceDatasetName> name;
    RETURN_IF_FAILED(dataset->get_ExtractedDataset(name));
    if (!name) return Fail(E_UNEXPECTED, "A dataset of the definition's geodatabase was not found in its copy.");
    // The target name starts out equal to the source name; ResolveNameConflicts gets the
    // description afterwards to settle clashes with what the managed database already holds.
    description.datasets.push_back(
        {.name = name->dataset.name, .type = name->dataset.type, .target_name = name->dataset.name});
  }
  if (description.datasets.empty()) return S_OK;
  kCopyLog.Detail("Datasets to expand: {}", description.datasets.size());
  // The list is expanded before the names are checked, so that the datasets added by the expansion
  // are validated and cleared of conflicts like the listed ones. All of this comes before the
  // copy, so a bad name fails while the managed database is still unchanged.
  RETURN_IF_FAILED(ExpandReplicaDatasets(*source, description));
  RETURN_IF_FAILED(PubSD::ValidateTargetNames(*managed_egdb_, description.datasets));
  RETURN_IF_FAILED(ResolveNameConflicts(*managed_egdb_, description));
  // A copy that fails removes what it made, so nothing of it is left unrecorded in the managed database.
  RETURN_IF_FAILED(ExtractData(*source, description, *managed_egdb_));
  kCopyLog.Log(LogLevel::kScope, LogCode::kDetail, "After-extraction datasets: {}", description.datasets.size());
  // Saved right after the copy and before the remaining steps: if one of those fails, the record
  // of the copied tables is already on disk for the deletion.
  RETURN_IF_FAILED(PubSD::SaveReplicaDescriptionXml(mapping, description, gvx_tables_folder_));
  // Must come before the mapping is updated, so that the mapping is built from a description
  // without datasets that were not copied.
  RETURN_IF_FAILED(PubSD::RemoveNonCopiedDatasets(description, *managed_egdb_));
  RETURN_IF_FAILED(Utils::UpdateDBMapping(mapping, *managed_egdb_, description));
  // The mark can be set only through the implementation's interface. A mapping that lacks it fails
  // the publish, though its tables have been copied by then.
  const ComPtr<ISDDatabaseMappingImpl> impl = QueryAs<ISDDatabaseMappingImpl>(&mapping);
  return impl ? impl->put_DeleteByValue(true) : Fail(E_NOINTERFACE, "The database mapping cannot be marked as copied.");
}

HRESULT SDImageServicePublisher::SwizzleService() {
  const ScopedMethodLogger scope(kSwizzleLog, ScopedMethodLogger::Line{kBeginSwizzle, "Begin service swizzling"},
                                 {kEndSwizzle, "End service swizzling"});
  ImageServiceSwizzler swizzler(*quellmere_admin_);
  if (IsDataByValue()) {
    // S_FALSE is no failure, so DoAfterSDExtraction goes on to the cache; the by-value data then
    // stays where the definition has it.
    if (!managed_egdb_) return S_FALSE;
    kSwizzleLog.Log(LogLevel::kScope, kByValueSwizzle, "Swizzling by value service.");
    std::string connection;
    RETURN_IF_FAILED(PubSD::GetWorkspaceConnectionString(*managed_egdb_, connection));
    // An empty connection string is refused here, before the definition could be re-pointed to
    // nowhere.
    if (connection.empty()) return Fail(E_UNEXPECTED, "The managed database has no connection string.");
    return swizzler.SwizzleWithByValueStore(*sd_mapping_, connection);
  }
  kSwizzleLog.Log(LogLevel::kScope, kByReferenceSwizzle, "Swizzling by reference service.");
  // The setting counts as on when absent, and only the value 1 keeps it on: 0 or 2 both give
  // false.
  const HRESULT hr = swizzler.Swizzle(*sd_mapping_, GetRegInt("UseDSIDConnStrings", 1) == 1);
  // By-reference data that cannot be re-pointed is worth a message of its own to the user; the
  // failure code is passed on as well.
  if (FAILED(hr) && msg_mgr_) msg_mgr_->AddError(Message::kCannotRepointData);
  return hr;
}

// Folder City and name Elev give "City/Elev_ImageServer", the same form that the image cache
// helper uses for its cache folder.
std::string SDImageServicePublisher::GetCloudCacheFolderName() const {
  const std::string name = service_.name + "_ImageServer";
  return service_.folder.empty() ? name : service_.folder + "/" + name;
}

// Hands back through `store_folder` where the service's files lie in the store. On an ordinary
// server it returns S_OK and leaves the string empty, which the caller must check for. On a
// failure the string is not set either, as it is filled only after the upload.
HRESULT SDImageServicePublisher::UploadExtractedFolderToTarrowindObjectStore(std::string& store_folder) {
  if (!is_tarrowind_) return S_OK;
  DataStoreItem item;
  if (const HRESULT hr = quellmere_admin_->GetManagedObjectStore4Tiles(item); FAILED(hr)) {
    return Fail(hr, "Failed to obtain object store for Tarrowind.");
  }
  // A successful lookup may still yield an item without an id or a path, and both are needed: the
  // path becomes the start of the address handed back.
  if (item.Id().empty()) return Fail(E_FAIL, "Unable to find a valid object store.");
  if (item.Path().empty()) {
    kUploadLog.Log(LogLevel::kDetail, LogCode::kError, "Invalid cache path for registered object store.");
    return Fail(E_FAIL, "Invalid cache path for registered object store.");
  }
  std::shared_ptr<CloudStore> store;
  if (const HRESULT hr = CacheUtils::GetCloudStore(item, store); FAILED(hr)) {
    kUploadLog.Log(LogLevel::kDetail, LogCode::kError, "Failed to connect to cloud store at: {}", item.Path());
    return hr;
  }
  CacheUtils::CloudStorageHelper helper;
  helper.PutCloudStore(store);
  const std::string folder = GetCloudCacheFolderName();
  // Sets the service's folder as the place to upload to, so it has to come before
  // UploadFolderWithName.
  RETURN_IF_FAILED(helper.SetupDefaultCloudStorePath(folder));
  const FileSystemPath extracted = sd_mapping_->ExtractedFolder();
  kUploadLog.Detail("Uploading: {} to cloud store at: {}", extracted.Text(), item.Path());
  if (const HRESULT hr = helper.UploadFolderWithName(extracted, kUploadLog); FAILED(hr)) {
    kUploadLog.Log(LogLevel::kDetail, LogCode::kError, "Failed to upload: {} to cloud store at: {}", extracted.Text(),
                   item.Path());
    return hr;
  }
  store_folder = item.Path() + std::string(CacheUtils::kCloudCacheRoot) + folder;
  return S_OK;
}

// A failed upload, or no store to take it, fails the publish: "path" would otherwise name a copy that is not there.
HRESULT SDImageServicePublisher::DoUpdateGisResPathForTarrowind(ServiceConfiguration& configuration) {
  if (service_.IsDataByReference()) return S_OK;
  std::string store_folder;
  RETURN_IF_FAILED(UploadExtractedFolderToTarrowindObjectStore(store_folder));
  // Set only once the upload has succeeded, but even when "path" is missing or stays as it is.
  configuration.SetProperty("isManaged", "true");
  const std::string path = ConfigurationText(configuration, "path");
  if (path.empty()) {
    kLog.Log(LogLevel::kDetail, LogCode::kError, "path not found in service configuration.");
    return S_OK;
  }
  // The path is kept when nothing was uploaded, or when it names a dataset in a geodatabase and
  // not a file.
  if (store_folder.empty() || IsDatasetInWorkspace(path)) return S_OK;
  // The extracted folder went up under its own name.
  const std::string relative = GetRelativePath(path, sd_mapping_->ExtractedFolder().Parent().Text());
  if (relative.empty()) return S_OK;
  SetConfigurationText(configuration, "path", store_folder + "/" + relative);
  return S_OK;
}

// True for "data\a.gdb\Elev" when that geodatabase exists on disk. A name with an extension, such
// as "a.gdb/elev.tif", is taken for a file, and a dataset deeper than one level below the
// geodatabase does not count.
bool SDImageServicePublisher::IsDatasetInWorkspace(std::string_view path) {
  const FileSystemPath dataset(ReplaceAll(path, "\\", "/"));
  return dataset.Extension().empty() && dataset.Parent().HasExtension(".gdb") && dataset.Parent().IsDirectory();
}

HRESULT SDImageServicePublisher::DoAfterCreateService() {
  // The service already exists at this point, so settings that cannot be handed over give a
  // warning and the step still succeeds.
  if (FAILED(cache_helper_.QuelPushInitialCacheSettings())) {
    ServerMsgMgr::LogStepErrorAsWarning(kAfterCreateLog, "QuelPushInitialCacheSettings");
  }
  return S_OK;
}

HRESULT SDImageServicePublisher::DoUpdateItemInfo(TypeKeywordSet& keywords) {
  // The helper knows the tile format only from the manifest's schema, so the keyword depends on
  // the manifest step having run; an uncached service does not get it.
  if (EqualsNoCase(service_.type, "ImageServer") && cache_helper_.IsElevationCache()) {
    keywords.insert(CachedServiceHelperImage::kElevationKeyword);
  }
  return S_OK;
}

// The service could not be made: a cache folder made for it goes with it.
HRESULT SDImageServicePublisher::DoReleaseServiceObjects() {
  // The outcome of the clean-up is dropped, so that a folder that cannot be deleted does not make
  // this step fail too.
  IgnoreFailure(cache_helper_.RemoveNewCache());
  return S_OK;
}

// Deletes the managed tables that a by-value publish copied, using the records in its gvxTables
// folder. No such folder means that no tables were copied, and that is a success.
HRESULT SDImageServicePublisher::DoDeleteInputFolderData(const FileSystemPath& folder) {
  const FileSystemPath tables = folder / "extracted" / kGvxTablesFolder;
  if (!tables.IsDirectory()) return S_OK;
  FeatureServiceHelpers::ManagedTablesDeleter deleter;
  RETURN_IF_FAILED(deleter.Init(tables));
  // All locks are taken before the first deletion, so tables still in use fail the call while
  // nothing has been deleted yet.
  RETURN_IF_FAILED(deleter.AcquireExclusiveLocks());
  // The result is held back until the locks are released, so they are given up after a failed
  // deletion too.
  const HRESULT hr = deleter.DeleteDatasets();
  deleter.ReleaseExclusiveLocks();
  return hr;
}

}  // namespace zandrel
