/*
 * Publishes a service by reference from an extracted cache that lies in a registered data store,
 * either a cloud store or a file share. PublishService fixes the order: read and check the
 * request, look up the store's item, locate the cache, read its info files, build the
 * configuration, then create the folder and the service and record what was made. Steps hand their
 * results on through members such as `item_`, `kind_` and `cache_`, so they cannot be reordered
 * freely. The helpers at the end turn extent, spatial reference and thumbnail into the item info
 * of the service.
 */
#include "datastores/extracted/extracted_cache_publisher.h"

#include "datastores/catalog/cloud_catalog.h"
#include "datastores/catalog/folder_catalog.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/publishing/data_stores.h"

namespace zandrel {
namespace {

// These loggers live as long as the program, which lets a StepScope hold a reference to one of
// them.
constexpr ServerLogger kPropertiesLog{"DSExtractedCacheServicePublisherBase::GetServiceProperties"};
constexpr ServerLogger kValidateLog{"DSExtractedCacheServicePublisherBase::ValidateProperties"};
constexpr ServerLogger kItemLog{"DSExtractedCacheServicePublisherBase::GetDatastoreItemInfo"};
constexpr ServerLogger kLocateLog{"DSExtractedCacheServicePublisherBase::LocateCache"};
constexpr ServerLogger kFolderLog{"DSExtractedCacheServicePublisherBase::CreateServerFolder"};
constexpr ServerLogger kCreatedLog{"DSExtractedCacheServicePublisherBase::GetCreatedConfig"};
constexpr ServerLogger kThumbnailLog{"DSExtractedCacheServicePublisherBase::GetPathToThumbnail"};
constexpr ServerLogger kConfigLog{"DSExtractedCacheServicePublisherBase::GetServiceConfig"};

constexpr std::string_view kThumbnail = "thumbnail.png";

// "%1 starting." and "%1 ending successfully." around a step.
class StepScope {
 public:
  // The scope keeps the logger it is given, which must outlive it.
  explicit StepScope(const ServerLogger&& log) = delete;
  explicit StepScope(const ServerLogger& log) : log_(log) {
    log_.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log_.Tag());
  }
  // Passes `hr` through, so a step can end with `return scope.End(...)`. The closing line is
  // written only on success and there is no destructor to write it, so a step that returns early
  // shows in the log as a start without an end.
  HRESULT End(HRESULT hr) const {
    if (SUCCEEDED(hr)) log_.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log_.Tag());
    return hr;
  }

 private:
  const ServerLogger& log_;
};

// Puts the same line in the server log and in the error description, so the log and the caller get
// the same reason.
HRESULT Refuse(const ServerLogger& log, std::string_view line) {
  log.Error("{}", line);
  return Fail(E_FAIL, "{}", line);
}

}  // namespace

// Logged at error level but with the warning code, for troubles that do not stop the publish.
void WarnOfPostProcess(const ServerLogger& log, std::string_view line) {
  log.Log(LogLevel::kError, LogCode::kWarning, "{}", line);
}

// Always returns E_FAIL, whatever code the step gave. A description that the step has already set
// is kept, and `line` becomes the description only when there is none.
HRESULT StepFailed(const ServerLogger& log, std::string_view line) {
  log.Error("{}", line);
  // The step's own description says why; this line says where.
  if (!GetErrorInfo()) return Fail(E_FAIL, "{}", line);
  return E_FAIL;
}

// `is_tarrowind_` is read from the member `admin_`, not from the context, so `admin_` must stay
// declared before it in the class: members are initialized in the order of declaration.
DSExtractedCacheServicePublisherBase::DSExtractedCacheServicePublisherBase(const PublisherContext& context)
    : messages_(context.messages),
      scratch_folder_(context.scratch_folder),
      admin_(context.admin),
      is_tarrowind_(admin_.Connection().IsTarrowind()) {}

// Makes one folder name out of a path: slashes at the ends go and inner ones become underscores,
// so "/maps/city/" gives "maps_city". An empty result means the root.
std::string DSExtractedCacheServicePublisherBase::CleanServerFolder(std::string_view folder) {
  return ReplaceAll(ReplaceAll(Trim(folder, "/\\"), "/", "_"), "\\", "_");
}

// Meaningful only once GetDatastoreItemInfo has set `kind_`. LocateCache and GetPathToThumbnail
// choose their branch by it.
bool DSExtractedCacheServicePublisherBase::IsCloudStore() const { return kind_ == PortalUtils::kAnyCloudStore; }

HRESULT DSExtractedCacheServicePublisherBase::PublishService(const JsonObject& configuration,
                                                             std::string_view server_folder, const JsonObject*,
                                                             PublishResults& results) {
  const PublishLines lines = Lines();
  // The request is copied into members first, since the steps below take no arguments from it.
  KeepRequest(configuration, server_folder);
  if (FAILED(GetServiceProperties())) return StepFailed(lines.log, "GetServiceProperties failed.");
  if (FAILED(ValidateProperties())) return StepFailed(lines.log, "ValidateProperties failed.");
  if (FAILED(GetDatastoreItemInfo())) return StepFailed(lines.log, "GetDatastoreItemInfo failed.");
  if (FAILED(LocateCache())) return StepFailed(lines.log, "LocateCache failed.");
  if (FAILED(GetInfoFiles())) return StepFailed(lines.log, lines.unread_files);
  ServiceDraft draft = NewDraft(ServiceType());
  if (FAILED(SetConfigProperties(draft))) return StepFailed(lines.log, "SetConfigProperties failed.");
  ServiceConfiguration service;
  if (FAILED(GetServiceConfig(draft, service))) return StepFailed(lines.log, "GetServiceConfig failed.");
  // The folder must exist before a service can be added to it. It is made only after the cache has
  // been read and the configuration built, so a failure in those steps does not leave a new folder
  // behind.
  if (FAILED(CreateServerFolder())) return StepFailed(lines.log, lines.unmade_folder);
  if (FAILED(AddConfiguration(service))) return StepFailed(lines.log, lines.refused_configuration);
  ServiceConfiguration created;
  if (FAILED(GetCreatedConfig(service, created))) return StepFailed(lines.log, "GetCreatedConfig failed.");
  RETURN_IF_FAILED(RecordCreatedService(created, results));
  // By now the service exists and is recorded, so a failure here is only a warning. The error
  // description is cleared so that the S_OK below does not come with a stale one.
  if (FAILED(PostProcess())) {
    lines.log.Warning("PostProcess failed.");
    ClearErrorInfo();
  }
  return S_OK;
}

void DSExtractedCacheServicePublisherBase::KeepRequest(const JsonObject& configuration,
                                                       std::string_view server_folder) {
  configuration_ = configuration;
  server_folder_ = CleanServerFolder(server_folder);
}

// Only a missing "properties" object or "pathInCachedStore" stops the publish here. An empty
// service name or store ID is let through and refused by ValidateProperties, which must therefore
// run next.
HRESULT DSExtractedCacheServicePublisherBase::GetServiceProperties() {
  const StepScope scope(kPropertiesLog);
  if (!configuration_["properties"].AsObject()) return Fail(E_FAIL, "Service config properties JSON is null.");
  const JsonObject properties = configuration_["properties"].Members();
  service_name_ = configuration_["serviceName"].Text();
  if (service_name_.empty()) IgnoreFailure(Fail(E_FAIL, "serviceName property not found."));
  cache_store_id_ = properties["cacheStoreId"].Text();
  if (cache_store_id_.empty()) IgnoreFailure(Fail(E_FAIL, "cacheStoreId property not found."));
  path_in_cached_store_ = properties["pathInCachedStore"].Text();
  if (path_in_cached_store_.empty()) return Fail(E_FAIL, "pathInCachedStore property not found.");
  // The name that PutItemInfo addresses the service by: "maps/roads" for the service "roads" in
  // the folder "maps", and just "roads" in the root.
  full_service_name_ = server_folder_.empty() ? service_name_ : server_folder_ + "/" + service_name_;
  return scope.End(S_OK);
}

HRESULT DSExtractedCacheServicePublisherBase::ValidateProperties() const {
  const StepScope scope(kValidateLog);
  if (!admin_.Connection().IsOpen()) return Refuse(kValidateLog, "Invalid server connection.");
  if (service_name_.empty()) return Refuse(kValidateLog, "The service name is empty.");
  if (cache_store_id_.empty()) return Refuse(kValidateLog, "Invlid data store ID.");
  return scope.End(S_OK);
}

HRESULT DSExtractedCacheServicePublisherBase::GetDatastoreItemInfo() {
  const StepScope scope(kItemLog);
  DataStoreKind kind = DataStoreKind::kUnknown;
  DataStoreItem item;
  // An item without content counts as not found, even when the lookup itself succeeds.
  if (FAILED(PortalUtils::DescribeDataStore(admin_, cache_store_id_, messages_, kind, item)) || item.json.IsEmpty()) {
    kValidateLog.Error("Could not find data store item. ({})", cache_store_id_);
    kItemLog.Error("Could not get datastore info.");
    return E_FAIL;
  }
  if (item.Id().empty()) return Refuse(kValidateLog, "Invlid server data store ID.");
  // The members are set only after the checks, so a refused item leaves `item_` empty and `kind_`
  // unchanged.
  item_ = std::move(item);
  kind_ = kind;
  item_id_ = item_->Id();
  return scope.End(S_OK);
}

// Both branches end with `cache_` opened on the directory of the cache itself, so later reads name
// files relative to it, as GetPathToThumbnail does. A file share also sets `cache_folder_`, which
// stays unset for a cloud store.
HRESULT DSExtractedCacheServicePublisherBase::LocateCache() {
  const StepScope scope(kLocateLog);
  const std::string& path = path_in_cached_store_;
  if (IsCloudStore()) {
    std::shared_ptr<CloudStore> store;
    RETURN_IF_FAILED(CloudStore::Open(*item_, store));
    bool exists = false;
    // The path comes from the request, so it is checked for leaving the store before the store is
    // asked about it. The file share branch keeps the same order.
    if (!CloudPath::Parse(path, "").StaysInside()) {
      return Refuse(kLocateLog, fmt::format("The extracted cache '{}' is not in the data store.", path));
    }
    RETURN_IF_FAILED(store->DirectoryExists(path, exists));
    if (!exists) return Refuse(kLocateLog, fmt::format("There is no extracted cache '{}' in the data store.", path));
    return scope.End(store->Within(path, cache_));
  }

  FileShareItemInfo info;
  if (FAILED(FolderCatalog::ReadFileShareItem(*item_, info))) {
    return Refuse(kLocateLog, "Invalid data store item.");
  }
  const FileSharePath share_path(info.folder, path, "");
  if (!share_path.IsInside()) {
    return Refuse(kLocateLog, fmt::format("The extracted cache '{}' is not in the data store.", path));
  }
  if (!share_path.full_path.IsDirectory()) {
    return Refuse(kLocateLog, fmt::format("There is no extracted cache '{}' in the data store.", path));
  }
  cache_folder_ = share_path.full_path;
  // The folder is read as a store of its own, as a cloud cache is: names in it cannot leave it.
  const DataStoreItem folder{
      {{"path", item_->Path()}, {"info", JsonObject{{"connectionString", share_path.full_path.Absolute().Text()}}}}};
  return scope.End(CloudStore::Open(folder, cache_));
}

// The log line gives the file with the path of the cache, as in "tiles/city/thumbnail.png", while
// the description for the caller names the cache and the file separately.
HRESULT DSExtractedCacheServicePublisherBase::CannotRead(const ServerLogger& log, std::string_view what,
                                                         std::string_view file) const {
  log.Error("Error getting {} ({}/{})", what, path_in_cached_store_, file);
  return Fail(E_FAIL, "The extracted cache '{}' has no {} that can be read.", path_in_cached_store_, file);
}

ServiceDraft DSExtractedCacheServicePublisherBase::NewDraft(std::string_view type) const {
  ServiceDraft draft = ServiceDraft::Create(service_name_, server_folder_, type, ServerType::kServer);
  // Marks the service as reading the cache where it lies in the data store, instead of taking a
  // copy of the data along.
  draft.Manifest().by_reference = true;
  return draft;
}

HRESULT DSExtractedCacheServicePublisherBase::GetServiceConfig(const ServiceDraft& draft,
                                                               ServiceConfiguration& configuration) const {
  const StepScope scope(kConfigLog);
  const ServiceConfiguration* first = draft.Manifest().FirstConfiguration();
  if (!first) return Fail(E_FAIL, "The draft has no service configuration.");
  // The JSON is cloned, so changes to the configuration do not reach back into the draft.
  configuration = ServiceConfiguration(first->Folder(), first->Json().Clone());
  return scope.End(S_OK);
}

HRESULT DSExtractedCacheServicePublisherBase::CreateServerFolder() const {
  const StepScope scope(kFolderLog);
  // The root needs no folder, and one that is already there is used as it is, so several services
  // can be published to the same folder.
  if (server_folder_.empty()) return scope.End(S_OK);
  bool exists = false;
  RETURN_IF_FAILED(admin_.FolderExists(server_folder_, exists));
  if (!exists && FAILED(admin_.CreateFolder(server_folder_))) {
    return Refuse(kFolderLog, "Failed to create server folder.");
  }
  return scope.End(S_OK);
}

HRESULT DSExtractedCacheServicePublisherBase::AddConfiguration(const ServiceConfiguration& configuration) const {
  const ServerLogger log("DSExtractedCacheServicePublisherBase::AddConfiguration");
  log.Detail("Json passed to /admin/services/createService: {}", configuration.Json().ToString());
  return admin_.AddConfiguration(configuration);
}

// Reads the service back by the name and type that were sent. The record is made from this answer
// and not from the draft, because the server may have changed the configuration.
HRESULT DSExtractedCacheServicePublisherBase::GetCreatedConfig(const ServiceConfiguration& configuration,
                                                               ServiceConfiguration& created) const {
  const StepScope scope(kCreatedLog);
  kCreatedLog.Detail("Get the created service configuration (may differ from input configuration)");
  return scope.End(admin_.GetConfiguration(configuration.Name(), configuration.Type(), created));
}

HRESULT DSExtractedCacheServicePublisherBase::RecordCreatedService(const ServiceConfiguration& created,
                                                                   PublishResults& results) const {
  std::vector<CreatedServiceRecord> records;
  RETURN_IF_FAILED(AppendCreatedServiceRecords(records, created));
  // A service that the portal does not know cannot be told to it.
  if (records.front().item_id.empty()) return Fail(E_FAIL, "The service '{}' has no portal item.", created.Name());
  // `results` is touched only from here on, after both checks have passed, so a failure adds
  // nothing to it.
  results.service_ids.push_back(records.front().item_id);
  // The portal knows the store by its own item, whichever ID the request named it by.
  const std::string portal_item = item_ ? item_->PortalItemId() : "";
  // Without a portal item for the store, the ID from the request is reported instead.
  results.datastore_ids.push_back(portal_item.empty() ? cache_store_id_ : portal_item);
  results.services.insert(results.services.end(), records.begin(), records.end());
  return S_OK;
}

// Gives the extent in WGS 84. `projected` stays empty, with S_OK, when a coordinate is missing,
// but `spatial_reference` is already filled by then, so a caller can still use the reference
// without an extent.
HRESULT DSExtractedCacheServicePublisherBase::ProjectExtent(const JsonObject& extent, const JsonObject& reference,
                                                            std::optional<Envelope>& projected,
                                                            SpatialReference& spatial_reference,
                                                            const ServerLogger& log) {
  projected.reset();
  if (FAILED(FromJson(reference, spatial_reference))) return Refuse(log, "Failed to convert input SR JO to SR object.");
  // A coordinate may be any number, 1000 as much as another: only a missing one means that there is no extent.
  Envelope envelope{.spatial_reference = spatial_reference};
  for (const auto& [name, coordinate] : {std::pair{"xmin", &envelope.xmin},
                                         {"ymin", &envelope.ymin},
                                         {"xmax", &envelope.xmax},
                                         {"ymax", &envelope.ymax}}) {
    const std::optional<double> value = extent[name].AsDouble();
    // One missing coordinate is enough: with xmin 0, ymin 0 and xmax 10 but no ymax, the loop
    // stops at the fourth name and nothing is projected.
    if (!value) return S_OK;
    *coordinate = *value;
  }
  Envelope wgs84;
  if (FAILED(Project(envelope, SpatialReference::Wgs84(), wgs84))) {
    return Refuse(log, "Failed to project extent to target SR.");
  }
  projected = wgs84;
  return S_OK;
}

// Gives a local path in both cases. For a file share it is the file in place, not checked for
// existence, so a missing one is noticed only when LoadThumbnail reads it. For a cloud store the
// file is first downloaded to the scratch folder.
HRESULT DSExtractedCacheServicePublisherBase::GetPathToThumbnail(FileSystemPath& path) const {
  if (!IsCloudStore()) {
    path = cache_folder_ / kThumbnail;
    return S_OK;
  }
  bool exists = false;
  RETURN_IF_FAILED(cache_->FileExists(kThumbnail, exists));
  if (!exists) {
    kThumbnailLog.Error("Unable to access thumbnail in cloud store extracted tile cache.");
    return Fail(E_FAIL, "The extracted cache has no thumbnail.");
  }
  // The scratch folder may not exist yet, and the download needs a directory to write into.
  RETURN_IF_FAILED(scratch_folder_.CreateDirectories());
  path = scratch_folder_ / kThumbnail;
  return cache_->Download(kThumbnail, path);
}

// Returns an empty path on any failure, after logging it, so that the item info can still be put
// without a thumbnail.
FileSystemPath DSExtractedCacheServicePublisherBase::LoadThumbnail(const ServerLogger& thumbnail_log,
                                                                   const ServerLogger& log,
                                                                   const ExtractedItemTexts& texts) const {
  const PreservedErrorInfo preserved;
  FileSystemPath path;
  if (FAILED(GetPathToThumbnail(path))) {
    thumbnail_log.Error("{}", texts.no_thumbnail_path);
    WarnOfPostProcess(log, "Error setting service thumbnail.");
    return {};
  }
  // The bytes are thrown away; reading them only proves that the file can be read before its path
  // is handed on.
  if (std::string bytes; FAILED(path.Read(bytes))) {
    thumbnail_log.Error("Failure loading thumbnail into memory.");
    WarnOfPostProcess(log, "Error setting service thumbnail.");
    return {};
  }
  return path;
}

// Fills in what can be read and leaves the rest: each failure is logged as a warning and ends the
// method with `item` and `reference` unchanged.
void DSExtractedCacheServicePublisherBase::SetItemExtent(const std::optional<JsonObject>& extent,
                                                         const ExtentTexts& texts, const ServerLogger& log,
                                                         ItemInfo& item,
                                                         std::optional<SpatialReference>& reference) const {
  if (!extent) {
    texts.extent_log.Error("{}", texts.no_extent);
    WarnOfPostProcess(log, "Error getting extent.");
    return;
  }
  const std::optional<JsonObject> reference_json = (*extent)["spatialReference"].AsObject();
  if (!reference_json) {
    texts.reference_log.Error("{}", texts.no_reference);
    WarnOfPostProcess(log, "Error getting spatial reference.");
    return;
  }
  std::optional<Envelope> projected;
  SpatialReference own;
  if (FAILED(ProjectExtent(*extent, *reference_json, projected, own, log))) {
    WarnOfPostProcess(log, "Error projecting extent.");
    // The failure ends here as a warning, so its description must not be left for a later step to
    // report as its own.
    ClearErrorInfo();
    return;
  }
  // The item's extent is in WGS 84, while `reference` keeps the cache's own spatial reference. The
  // reference is set even when a coordinate was missing and the extent was not.
  if (projected) item.extent = *projected;
  reference = own;
}

// The only failure returned is the server refusing the edit. A null `thumbnail_log` means that no
// thumbnail is wanted, and then, as when loading fails, an empty path is passed.
HRESULT DSExtractedCacheServicePublisherBase::PutItemInfo(std::string_view type, const ItemInfo& item,
                                                          const std::optional<SpatialReference>& reference,
                                                          const ServerLogger* thumbnail_log, const ServerLogger& log,
                                                          const ExtractedItemTexts& texts) const {
  JsonObject info = ToJson(item);
  // The item's own JSON is extended with the reference only when SetItemExtent could read one;
  // otherwise the member is not set here.
  if (reference) info.Set("spatialReference", ToJson(*reference));
  const FileSystemPath thumbnail = thumbnail_log ? LoadThumbnail(*thumbnail_log, log, texts) : FileSystemPath();
  if (FAILED(admin_.EditItemInfo(full_service_name_, type, info.ToString(), thumbnail))) {
    log.Error("{}", texts.not_put);
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace zandrel
