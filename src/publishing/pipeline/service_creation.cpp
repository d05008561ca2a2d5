#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/dataset_name.h"
#include "portal/archive/archive_reader.h"
#include "publishing/pipeline/internal/after_failure.h"
#include "publishing/pipeline/internal/pipeline_log.h"
#include "publishing/pipeline/replaced_service_backup.h"
#include "publishing/pipeline/sd_publisher.h"
#include "publishing/sdmapping/sd_mapper.h"
#include "publishing/sdmapping/sd_mapping_objects.h"

// Making the service in its input folder, and the three roads to it: the overwrite of a hosted service, the
// containerised deployment, and the replacement of an existing service on premises with its backup and restore.
namespace zandrel {

using namespace pipeline;

namespace {

constexpr std::string_view kSavedConfigurationFile = "savedconfig.json";

bool RunningInAFederatedServer() { return !GetServerProperty(ServerProperty::kOwningSystemUrl).Text().empty(); }

// The entries of a relational feature service's definition that name its managed tables, with the table each names.
std::vector<std::pair<JsonObject, std::string>> ManagedTableEntries(const ServiceConfiguration& configuration) {
  std::vector<std::pair<JsonObject, std::string>> entries;
  const JsonValue& definition = configuration.Json()["jsonProperties"];
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : definition[list].Elements()) {
      const std::optional<JsonObject> members = entry.AsObject();
      if (!members) continue;
      const std::string name = entry["adminLayerInfo"]["tableName"].AsString().value_or(entry["name"].Text());
      if (!name.empty()) entries.emplace_back(*members, ParseTableName(name).table);
    }
  }
  return entries;
}

// The time stamp of a rename backup, to the millisecond.
std::string BackupStamp() {
  const int64_t now = UtcNow();
  return fmt::format("{}{:03}", FormatUtc(now, "%Y%m%d%H%M%S"), now % 1000);
}

}  // namespace

// A cancel is looked for before each step that makes a part of the service: the input folder, the definition's files in
// it, the data copied into the stores, the service itself and its start. What each road does on a failure here takes
// back what was made, also for a cancel.
HRESULT SDPublisher::CreateService2() {
  const ServerLogger log("SDPublisher::CreateService2");
  LogStarting(log);
  RETURN_IF_FAILED(CheckCancel(log));
  RETURN_IF_FAILED(CreateServiceInputFolder());
  FileSystemPath extracted;
  if (const HRESULT hr = ExtractSDToInputFolder(extracted); FAILED(hr)) {
    if (!msg_mgr_) return hr;
    return msg_mgr_->ReportError(hr, log, Message::kCannotExtractDefinition);
  }
  // A definition that lacks the document, toolbox or data that its resource names is damaged: the service would be
  // made over nothing.
  if (const ManifestResource* resource = manifest_->FirstResource(); resource && !resource->in_package_path.empty()) {
    FileSystemPath document;
    HRESULT hr = extracted.Descendant(resource->in_package_path, document);
    if (SUCCEEDED(hr) && !document.Exists()) {
      hr = Fail(E_FAIL, "The service definition does not hold its resource '{}'. Stage the service again.",
                resource->in_package_path);
    }
    if (FAILED(hr)) return msg_mgr_ ? msg_mgr_->ReportError(hr, log, Message::kCannotExtractDefinition) : hr;
  }
  RETURN_IF_FAILED(CheckCancel(log));
  RETURN_IF_FAILED(GenerateSDMapping(extracted));
  if (const HRESULT hr = DoAfterSDExtraction(); FAILED(hr)) {
    log.Log(LogLevel::kError, kAfterExtractionFailed, "DoAfterSDExtraction failed.");
    return hr;
  }
  RETURN_IF_FAILED(CheckCancel(log));
  if (const HRESULT hr = CreateConfiguration(); FAILED(hr)) {
    log.Error("CreateConfiguration failed.");
    return hr;
  }
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::GenerateSDMapping(const FileSystemPath& extracted) {
  const ServerLogger log("SDPublisher.CreateService2.GenerateNameMapping");
  const ScopedMethodLogger scope =
      TimedScope(log, 23772, StringId::kBeginNameMapGeneration, 23773, StringId::kEndNameMapGeneration);
  const ComPtr<SDMapper> mapper = MakeMappingObject<SDMapper>();
  const PropertySet connection{{"url", server_connection_.Name().url}};
  ComPtr<ISDMapping> mapping;
  HRESULT hr = mapper ? mapper->GenerateSDMapping(manifest_.get(), extracted.Text(), &connection,
                                                  managed_egdb_ != nullptr, mapping)
                      : E_FAIL;
  if (SUCCEEDED(hr) && !mapping) hr = E_FAIL;
  if (FAILED(hr)) {
    log.Log(LogLevel::kError, kNameMappingFailed, "{}", LoadString(StringId::kNameMappingFailed));
    return hr;
  }
  sd_mapping_ = mapping;
  return S_OK;
}

HRESULT SDPublisher::GetServiceInputParentFolder(FileSystemPath& parent) const {
  if (is_tarrowind_) {
    parent = work_folder_;
    return S_OK;
  }
  if (server_dirs_.input.empty()) return Fail(E_UNEXPECTED, "No input folder found on the server.");
  parent = server_dirs_.input.front().physical_path;
  return S_OK;
}

HRESULT SDPublisher::CreateServiceInputFolder() {
  const ServerLogger log("SDPublisher::CreateServiceInputFolder");
  LogStarting(log);
  FileSystemPath parent;
  RETURN_IF_FAILED(GetServiceInputParentFolder(parent));
  FileSystemPath folder;
  RETURN_IF_FAILED(parent.Descendant(svc_input_folder_name_, folder));
  FileSystemPath top = folder;
  while (top.Parent() != parent && !top.Parent().IsEmpty() && !top.Parent().IsDirectory()) top = top.Parent();
  const auto already_exists = [&] {
    log.Error("Unexpected condition - service input folder already exists: {}", folder.Text());
    return Fail(E_ALREADYEXISTS, "Unexpected condition - service input folder already exists: {}", folder.Text());
  };
  if (folder.IsDirectory()) return already_exists();
  // The server deletes it should the job end before a service has it. In the containerised deployment it lies in the
  // job's own folder, which goes with the job.
  const bool marks = quellmere_admin_ && !is_tarrowind_;
  if (marks) RETURN_IF_FAILED(quellmere_admin_->MarkInputFolderInMaking(folder.Text()));
  // Made in one step, which fails when the folder is there: it is this creation's only when it made it, and the mark
  // goes otherwise.
  HRESULT hr = folder.Parent().CreateDirectories();
  if (SUCCEEDED(hr)) hr = folder.CreateDirectory();
  if (FAILED(hr) && marks) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(quellmere_admin_->ForgetInputFolderInMaking(folder.Text()));
  }
  if (hr == E_ALREADYEXISTS) return already_exists();
  if (FAILED(hr)) return Fail(E_FAIL, "{}", FormatString(StringId::kCannotCreateInputFolder, folder.Text()));
  created_.input_folder = folder;
  created_.input_top = top;
  log.Detail("m_createdSvcInputFolder: {}.", folder.Text());
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::ExtractSDToInputFolder(FileSystemPath& extracted) {
  const ServerLogger log("SDPublisher::ExtractSDToInputFolder");
  const ScopedMethodLogger scope =
      TimedScope(log, 23770, StringId::kBeginSdExtraction, 23771, StringId::kEndSdExtraction);
  const FileSystemPath target =
      created_.input_folder.IsEmpty() ? FileSystemPath() : created_.input_folder / "extracted";
  log.Detail("Extracting {} into {}.", sd_full_path_.Text(), target.Text());
  const auto failed = [&] {
    return Fail(E_FAIL, "{}", FormatString(StringId::kCannotExtractDefinition, target.Text()));
  };
  if (sd_full_path_.IsEmpty() || target.IsEmpty() || !sd_full_path_.IsFile()) return failed();
  if (!target.IsDirectory() && FAILED(target.CreateDirectory())) return failed();
  kelmSevenZip::C7ZipReader reader;
  // What is wrong with the archive, such as the item that is refused, follows the message.
  if (HRESULT hr = reader.OpenArchive(sd_full_path_); FAILED(hr) || FAILED(hr = reader.ExtractAll(target))) {
    const std::string why = DescribeFailure(hr);
    return Fail(E_FAIL, "{} {}", FormatString(StringId::kCannotExtractDefinition, target.Text()), why);
  }
  extracted = target;
  return S_OK;
}

HRESULT SDPublisher::CleanupFailedCreateService() {
  const ServerLogger log("SDPublisher.CleanupFailedCreateService");
  log.Log(LogLevel::kStep, kCleaningUp, "{}", LoadString(StringId::kCleaningUpFailedService));
  IgnoreFailure(DoReleaseServiceObjects());
  FileSystemPath folder = created_.input_folder;
  if (sd_mapping_) {
    std::string extracted;
    IgnoreFailure(sd_mapping_->get_ExtractedFolder(extracted));
    if (!extracted.empty()) folder = FileSystemPath(extracted).Parent();
  }
  DeleteSentConfiguration(folder);
  created_.configuration.reset();
  created_.sent_configuration = false;
  if (sd_mapping_) {
    ComPtr<ISDMappingImpl> impl;
    if (SUCCEEDED(sd_mapping_->QueryInterface(ISDMappingImpl::kIid, impl.Receive())) && impl) {
      IgnoreFailure(impl->DeleteByValueGdbs());
    }
  }
  // An input folder that the creation made before the mapping existed goes too: it would stand in the way of the
  // service that the folder's name belongs to.
  if (folder.IsEmpty() || !folder.IsDirectory()) return Fail(E_UNEXPECTED, "There is no input folder to clean up.");
  IgnoreFailure(DoDeleteInputFolderData(folder));
  RETURN_IF_FAILED(CheckNotRootFolder(folder, "CleanupFailedCreateService"));
  if (FAILED(folder.DeleteTree())) return Fail(E_UNEXPECTED, "Unable to delete service input folder.");
  DeleteCreatedFoldersAbove(folder);
  created_.input_folder = FileSystemPath();
  created_.input_top = FileSystemPath();
  return S_OK;
}

void SDPublisher::DeleteSentConfiguration(const FileSystemPath& input_folder) {
  // The name was free before the creation began, and the publisher holds it: a service of that name is the new one.
  bool exists = false;
  if (!created_.sent_configuration || !quellmere_admin_ ||
      FAILED(quellmere_admin_->ServiceExists(service_.full_name, service_.type, exists)) || !exists) {
    return;
  }
  // Its input folder goes with it, and with that the list of what it copied into the managed stores: that goes
  // first, once the service has let go of it.
  ServiceStatus status;
  if (SUCCEEDED(quellmere_admin_->GetConfigurationStatus(service_.full_name, service_.type, status)) &&
      status.started) {
    IgnoreFailure(quellmere_admin_->StopConfiguration(service_.full_name, service_.type));
  }
  if (!input_folder.IsEmpty() && input_folder.IsDirectory()) IgnoreFailure(DoDeleteInputFolderData(input_folder));
  // An overwrite's new configuration names the portal items of the service it replaces, which stay for it.
  IgnoreFailure(quellmere_admin_->DeleteConfiguration(service_.full_name, service_.type,
                                                      /*keep_portal_items=*/Options().overwrite));
}

void SDPublisher::DeleteCreatedFoldersAbove(const FileSystemPath& input_folder) {
  // A server folder's input folder that the creation made goes too, when nothing else has come into it.
  if (created_.input_top.IsEmpty() || !input_folder.IsWithin(created_.input_top)) return;
  for (FileSystemPath above = input_folder.Parent(); above.IsWithin(created_.input_top); above = above.Parent()) {
    if (FAILED(above.Delete())) break;
    if (above == created_.input_top) break;
  }
  ClearErrorInfo();
}

// The roads.

HRESULT SDPublisher::CreateServiceWrapperHosted() {
  const ServerLogger log("SDPublisher::CreateServiceWrapperHosted");
  RETURN_IF_FAILED(SaveExistingPortalItems());
  RETURN_IF_FAILED(DoSaveReplacedServiceInfo());
  if (is_tarrowind_) return OverwriteWithoutBackup();
  ServiceStatus old_status;
  RETURN_IF_FAILED(quellmere_admin_->GetConfigurationStatus(service_.full_name, service_.type, old_status));
  // The old service is copied aside and then deleted with its portal items and managed tables kept, so that a new
  // service that cannot be made gives way to it again, with the same items and data.
  FileSystemPath backup_folder;
  RETURN_IF_FAILED(BackupExistingServiceUsingFolder(backup_folder));
  // The server knows of the backup before the old service goes, and puts it back should this job end half-way.
  if (const HRESULT hr = RecordOverwriteBackup(backup_folder, {}); FAILED(hr)) {
    return AfterFailure(hr, [&] { IgnoreFailure(backup_folder.DeleteTree()); });
  }
  std::vector<MovedTable> moved;
  const auto restore = [&] {
    RestoreOverwrittenService(backup_folder, moved, old_status);
    IgnoreFailure(quellmere_admin_->ForgetReplacedService(service_.full_name, service_.type));
  };
  // The portal items are those that the overwrite keeps: the new configuration names them.
  if (const HRESULT hr = quellmere_admin_->DeleteConfigurationKeepingTables(service_.full_name, service_.type,
                                                                            /*keep_portal_items=*/true);
      FAILED(hr)) {
    return AfterFailure(hr, [&] {
      // While the service still stands, only the backup goes.
      bool exists = false;
      if (SUCCEEDED(quellmere_admin_->ServiceExists(service_.full_name, service_.type, exists)) && exists) {
        IgnoreFailure(backup_folder.DeleteTree());
      } else {
        restore();
      }
    });
  }
  Sleep(std::chrono::milliseconds(30000));
  if (existing_input_folder_.IsDirectory()) {
    log.Detail("Input folder not deleted after deleting the service configuration.");
    if (const HRESULT hr = DeleteServiceInputFolder(); FAILED(hr)) return AfterFailure(hr, restore);
  }
  // The new rows take the old tables' names. Tables that cannot move stay, and the new ones get free names.
  if (MoveReplacedTablesAside(backup_folder, moved) != S_OK) {
    log.Warning("The new rows go into new managed tables: {}", GetErrorDescription());
    ClearErrorInfo();
  }
  // Once the server knows that the new service is whole, it keeps it and drops the backup, also should this job end
  // before it has.
  HRESULT hr = CreateService2();
  if (SUCCEEDED(hr)) hr = quellmere_admin_->MarkServiceMade(service_.full_name, service_.type);
  if (FAILED(hr)) {
    return AfterFailure(hr, [&] {
      IgnoreFailure(CleanupFailedCreateService());
      restore();
    });
  }
  CommitOverwrite(backup_folder, moved);
  IgnoreFailure(quellmere_admin_->ForgetReplacedService(service_.full_name, service_.type));
  return S_OK;
}

HRESULT SDPublisher::RecordOverwriteBackup(const FileSystemPath& backup_folder,
                                           const std::vector<MovedTable>& moved) const {
  JsonArray tables;
  for (const MovedTable& table : moved) tables.Add(JsonObject{{"name", table.name}, {"aside", table.aside}});
  FileSystemPath copy;
  RETURN_IF_FAILED(backup_folder.Descendant(svc_input_folder_name_, copy));
  return quellmere_admin_->RecordReplacedService(service_.full_name, service_.type,
                                                 {{"backupFolder", backup_folder.Text()},
                                                  {"inputFolder", existing_input_folder_.Text()},
                                                  {"inputFolderCopy", copy.Text()},
                                                  {"movedTables", tables}});
}

// A containerised server keeps the service's input itself, and there is none here to copy aside: the old service
// cannot be put back. It is deleted outright, its portal items kept for the new one, and a new one that cannot be made
// leaves none.
HRESULT SDPublisher::OverwriteWithoutBackup() {
  RETURN_IF_FAILED(
      quellmere_admin_->DeleteConfiguration(service_.full_name, service_.type, /*keep_portal_items=*/true));
  Sleep(std::chrono::milliseconds(30000));
  if (const HRESULT hr = CreateService2(); FAILED(hr)) {
    return AfterFailure(hr, [&] { IgnoreFailure(CleanupFailedCreateService()); });
  }
  return S_OK;
}

void SDPublisher::RestoreOverwrittenService(const FileSystemPath& backup_folder, std::vector<MovedTable>& moved,
                                            const ServiceStatus& old_status) {
  MoveReplacedTablesBack(moved);
  if (RestoreServiceFromFolder(backup_folder) != S_OK) {
    ServerLogger("SDPublisher::CreateServiceWrapperHosted")
        .Error("The overwritten service could not be restored. Its backup is kept in {}.", backup_folder.Text());
    return;
  }
  // Its data belongs to the service that was put back.
  IgnoreFailure(backup_folder.DeleteTree());
  if (old_status.started) IgnoreFailure(quellmere_admin_->StartConfiguration(service_.full_name, service_.type));
}

void SDPublisher::CommitOverwrite(const FileSystemPath& backup_folder, const std::vector<MovedTable>& moved) {
  const PreservedErrorInfo preserved;
  IgnoreFailure(DeleteFolderBackup(backup_folder));
  if (replaced_.configuration && FAILED(quellmere_admin_->DropManagedTables(ConfigurationListingMovedTables(moved)))) {
    ServerLogger("SDPublisher::CreateServiceWrapperHosted")
        .Warning("The tables of the overwritten service are left in the managed database: {}", GetErrorDescription());
  }
}

HRESULT SDPublisher::MoveReplacedTablesAside(const FileSystemPath& backup_folder, std::vector<MovedTable>& moved) {
  moved.clear();
  if (!managed_egdb_ || !replaced_.configuration) return S_OK;
  std::vector<MovedTable> planned;
  for (const auto& [entry, name] : ManagedTableEntries(*replaced_.configuration)) {
    const bool listed =
        std::ranges::any_of(planned, [&](const MovedTable& table) { return EqualsNoCase(table.name, name); });
    DatasetName found;
    if (listed || managed_egdb_->FindDataset(name, DatasetType::kAny, found) != S_OK) continue;
    // A free name beside it, which no table of the new service takes.
    std::string aside = name + "_overwritten";
    for (int i = 2; managed_egdb_->FindDataset(aside, DatasetType::kAny, found) == S_OK; ++i) {
      aside = fmt::format("{}_overwritten{}", name, i);
    }
    planned.push_back({name, aside});
  }
  ClearErrorInfo();
  // The server learns the new names first, so that it can give the tables their own back.
  if (!planned.empty() && FAILED(RecordOverwriteBackup(backup_folder, planned))) return S_FALSE;
  for (const MovedTable& table : planned) {
    TablePtr opened;
    HRESULT hr = managed_egdb_->OpenTable(table.name, opened);
    if (SUCCEEDED(hr)) hr = opened->Rename(table.aside);
    if (FAILED(hr)) {
      const PreservedErrorInfo preserved;
      MoveReplacedTablesBack(moved);
      return S_FALSE;
    }
    moved.push_back(table);
  }
  return S_OK;
}

void SDPublisher::MoveReplacedTablesBack(std::vector<MovedTable>& moved) {
  const ServerLogger log("SDPublisher::MoveReplacedTablesBack");
  for (const MovedTable& table : moved) {
    TablePtr opened;
    HRESULT hr = managed_egdb_->OpenTable(table.aside, opened);
    if (SUCCEEDED(hr)) hr = opened->Rename(table.name);
    if (FAILED(hr)) {
      log.Error("The table {} of the overwritten service stays as {}: {}", table.name, table.aside,
                GetErrorDescription());
    }
  }
  moved.clear();
}

ServiceConfiguration SDPublisher::ConfigurationListingMovedTables(const std::vector<MovedTable>& moved) const {
  const ServiceConfiguration listing(replaced_.configuration->Folder(), replaced_.configuration->Json().Clone());
  for (auto& [entry, name] : ManagedTableEntries(listing)) {
    const auto table = std::ranges::find_if(moved, [&](const MovedTable& one) { return EqualsNoCase(one.name, name); });
    if (table == moved.end()) continue;
    if (std::optional<JsonObject> admin = entry["adminLayerInfo"].AsObject(); admin && admin->Has("tableName")) {
      admin->Set("tableName", table->aside);
    } else {
      entry.Set("name", table->aside);
    }
  }
  return listing;
}

HRESULT SDPublisher::CreateServiceWrapperTarrowind() {
  const ServerLogger log("SDPublisher::CreateServiceWrapperTarrowind");
  LogStarting(log);
  if (is_replacement_) {
    RETURN_IF_FAILED(SaveExistingPortalItems());
    RETURN_IF_FAILED(DoSaveReplacedServiceInfo());
    RETURN_IF_FAILED(StopExistingService());
    RETURN_IF_FAILED(DeleteExistingService());
  }
  // A failed creation leaves neither its input folder nor what it copied into the managed stores.
  if (const HRESULT hr = CreateService2(); FAILED(hr)) {
    return AfterFailure(hr, [&] { IgnoreFailure(CleanupFailedCreateService()); });
  }
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::DeleteStaleServiceData() {
  if (!is_replacement_) return CreateInPlaceOfStaleInputFolder();
  ReplacedServiceBackup backup(*this);
  RETURN_IF_FAILED(backup.BackUp());
  // Once the server knows that the new service is whole, it keeps it and drops the backup, also should this job end
  // before it has.
  HRESULT hr = CreateService2();
  if (SUCCEEDED(hr)) hr = quellmere_admin_->MarkServiceMade(service_.full_name, service_.type);
  if (FAILED(hr)) return AfterFailure(hr, [&] { backup.RestoreAfterFailedCreation(); });
  backup.Commit();
  return S_OK;
}

BackupKind SDPublisher::ReplacementBackupKind() {
  if (DoIsCachedKeepingExistingCache() || EqualsNoCase(service_.type, ServiceType::kGPServer)) {
    return BackupKind::kFolder;
  }
  return BackupKind::kRename;
}

HRESULT SDPublisher::CreateInPlaceOfStaleInputFolder() {
  const ServerLogger log("SDPublisher::DeleteStaleServiceData");
  log.Log(LogLevel::kScope, kDeletingInputFolder, "{}", LoadString(StringId::kDeletingInputFolder));
  if (existing_input_folder_found_) {
    IgnoreFailure(DoDeleteInputFolderData(existing_input_folder_));
    RETURN_IF_FAILED(CheckNotRootFolder(existing_input_folder_, "DeleteStaleServiceData"));
    if (FAILED(existing_input_folder_.DeleteTree())) {
      return Fail(E_FAIL,
                  "Unable to delete a preexisting service input folder: {}. Verify no process is accessing files "
                  "in the folder. Re-starting the publishing tools service may solve the problem.",
                  existing_input_folder_.Text());
    }
  }
  if (const HRESULT hr = CreateService2(); FAILED(hr)) {
    return AfterFailure(hr, [&] { IgnoreFailure(CleanupFailedCreateService()); });
  }
  return S_OK;
}

HRESULT SDPublisher::SaveExistingPortalItems() {
  if (!replaced_.configuration) {
    ServiceConfiguration existing;
    RETURN_IF_FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, existing));
    replaced_.configuration = existing;
  }
  const ServiceConfiguration& existing = *replaced_.configuration;
  const JsonValue& portal_properties = existing.Json()["portalProperties"];
  if (portal_properties.GetKind() != JsonValue::Kind::kObject) return S_FALSE;
  const std::optional<JsonArray> items = portal_properties["portalItems"].AsArray();
  if (!items) return S_FALSE;
  JsonArray saved;
  for (const JsonValue& item : *items) {
    if (item.GetKind() != JsonValue::Kind::kObject)
      return Fail(E_UNEXPECTED, "A portal item of the service is malformed.");
    saved.Add(item.Clone());
  }
  replaced_.portal_items = saved;
  return S_OK;
}

HRESULT SDPublisher::StopExistingService() {
  ServiceStatus status;
  RETURN_IF_FAILED(quellmere_admin_->GetConfigurationStatus(service_.full_name, service_.type, status));
  // The server starts it again should this job end before it has.
  if (status.started) {
    RETURN_IF_FAILED(quellmere_admin_->StopConfigurationForTheJob(service_.full_name, service_.type));
  }
  Sleep(std::chrono::milliseconds(10000));
  return S_OK;
}

HRESULT SDPublisher::DeleteExistingService(bool keep_tables) {
  ServiceStatus status;
  RETURN_IF_FAILED(quellmere_admin_->GetConfigurationStatus(service_.full_name, service_.type, status));
  if (status.started) RETURN_IF_FAILED(quellmere_admin_->StopConfiguration(service_.full_name, service_.type));
  // Outside a publish through the portal, the portal items outlive the service: the new one, or the old one restored,
  // takes them over.
  const bool keep_items = !Options().publishedThroughPortal && RunningInAFederatedServer();
  return keep_tables ? quellmere_admin_->DeleteConfigurationKeepingTables(service_.full_name, service_.type, keep_items)
                     : quellmere_admin_->DeleteConfiguration(service_.full_name, service_.type, keep_items);
}

HRESULT SDPublisher::BackupExistingServiceOnServer(std::string& backup_full_name) {
  const std::string backup = fmt::format("{}_{}", service_.name, BackupStamp());
  // The server learns the stamped name before the old service takes it, and gives the service its own name back
  // should this job end before the new one is whole. A cached service whose definition does not keep the existing
  // cache keeps its backup with that cache.
  RETURN_IF_FAILED(quellmere_admin_->RecordReplacedService(
      service_.full_name, service_.type,
      {{"backupName", backup}, {"keepBackup", DoIsCached() && !DoKeepsExistingCache()}}));
  if (const HRESULT hr = quellmere_admin_->RenameService(service_.full_name, service_.type, backup); FAILED(hr)) {
    return AfterFailure(
        hr, [&] { IgnoreFailure(quellmere_admin_->ForgetReplacedService(service_.full_name, service_.type)); });
  }
  backup_full_name = BuildServiceFullName(service_.folder, backup);
  replaced_.renamed = true;
  // The input folder went along with the name.
  replaced_.renamed_input_folder = FileSystemPath();
  if (existing_input_folder_found_) {
    replaced_.renamed_input_folder = existing_input_folder_.Parent() / fmt::format("{}.{}", backup, service_.type);
  }
  return S_OK;
}

HRESULT SDPublisher::RenameBackupBack(const std::string& backup_full_name) {
  if (backup_full_name.empty()) return S_FALSE;
  // The old service is unreachable under its backup name: a second try.
  if (SUCCEEDED(quellmere_admin_->RenameService(backup_full_name, service_.type, service_.name))) return S_OK;
  ClearErrorInfo();
  return quellmere_admin_->RenameService(backup_full_name, service_.type, service_.name);
}

HRESULT SDPublisher::DeleteRenamedBackup(const std::string& backup_full_name) {
  // The server keeps the data that the old service copied into the managed stores when it deletes the backup: that
  // data is listed in the backup's input folder, which goes with it. The new service stands and has its own copies.
  if (replaced_.renamed_input_folder.IsDirectory())
    IgnoreFailure(DoDeleteInputFolderData(replaced_.renamed_input_folder));
  return DeleteBackupService(backup_full_name);
}

HRESULT SDPublisher::DeleteBackupService(const std::string& backup_full_name) {
  // A backup left behind would stand beside the new service: a second try, then a line that names it.
  if (SUCCEEDED(DeleteBackupServiceOnce(backup_full_name))) return S_OK;
  ClearErrorInfo();
  const HRESULT hr = DeleteBackupServiceOnce(backup_full_name);
  if (FAILED(hr)) {
    ServerLogger("SDPublisher::DeleteBackupService")
        .Warning("The replaced service is left as {}: {}", backup_full_name, GetErrorDescription());
  }
  return hr;
}

HRESULT SDPublisher::DeleteBackupServiceOnce(const std::string& backup_full_name) {
  ServiceStatus status;
  RETURN_IF_FAILED(quellmere_admin_->GetConfigurationStatus(backup_full_name, service_.type, status));
  if (status.started) RETURN_IF_FAILED(quellmere_admin_->StopConfiguration(backup_full_name, service_.type));
  return quellmere_admin_->DeleteConfiguration(backup_full_name, service_.type);
}

HRESULT SDPublisher::BackupExistingServiceUsingFolder(FileSystemPath& backup_folder) {
  const ServerLogger log("SDPublisher.BackupExistingServiceUsingFolder");
  log.Log(LogLevel::kStep, kBackingUpFolder, "{}", LoadString(StringId::kBackingUpServiceFolder));
  ServiceConfiguration existing;
  if (FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, existing))) {
    return Fail(E_UNEXPECTED, "Replacement service definition, but unable to find existing configuration.");
  }
  if (!existing_input_folder_found_) return Fail(E_UNEXPECTED, "The service to replace has no input folder.");
  FileSystemPath folder;
  RETURN_IF_FAILED(CreateBackupFolder(folder));
  const auto remove_backup = [&](HRESULT failure) {
    return AfterFailure(failure, [&] {
      if (SUCCEEDED(CheckNotRootFolder(folder, "SaveExistingService"))) IgnoreFailure(folder.DeleteTree());
    });
  };
  if (const HRESULT hr = SaveConfigurationToFile(existing, folder / kSavedConfigurationFile); FAILED(hr)) {
    return remove_backup(hr);
  }
  // The copy stands where the restore looks for it: below the server folder, under the service's own name.
  FileSystemPath copy;
  if (const HRESULT hr = folder.Descendant(svc_input_folder_name_, copy); FAILED(hr)) return remove_backup(hr);
  if (FAILED(copy.Parent().CreateDirectories()) || FAILED(existing_input_folder_.CopyTo(copy))) {
    return remove_backup(Fail(E_FAIL, "Failed to save existing service's input folder."));
  }
  backup_folder = folder;
  return S_OK;
}

HRESULT SDPublisher::CreateBackupFolder(FileSystemPath& backup_folder) {
  FileSystemPath parent;
  RETURN_IF_FAILED(GetServiceInputParentFolder(parent));
  std::string text = ToString(NewGuid());
  if (text.size() < 2) return E_FAIL;
  text = text.substr(1, text.size() - 2);
  const FileSystemPath folder = parent / text;
  // The server deletes it should the job end before it has recorded, and then settled, the backup.
  if (!is_tarrowind_) RETURN_IF_FAILED(quellmere_admin_->MarkInputFolderInMaking(folder.Text()));
  if (FAILED(folder.CreateDirectory())) {
    if (!is_tarrowind_) IgnoreFailure(quellmere_admin_->ForgetInputFolderInMaking(folder.Text()));
    return Fail(E_FAIL, "Unable to create folder to save replaced service.");
  }
  backup_folder = folder;
  return S_OK;
}

HRESULT SDPublisher::RestoreServiceFromFolder(const FileSystemPath& backup_folder) {
  IgnoreFailure(DeleteServiceInputFolder());
  if (existing_input_folder_.IsDirectory()) return S_FALSE;
  FileSystemPath parent;
  RETURN_IF_FAILED(GetServiceInputParentFolder(parent));
  ServiceConfiguration configuration;
  RETURN_IF_FAILED(LoadConfigurationFromFile(backup_folder / kSavedConfigurationFile, configuration));
  FileSystemPath copy;
  RETURN_IF_FAILED(backup_folder.Descendant(svc_input_folder_name_, copy));
  // Back to the very place it came from.
  if (FAILED(existing_input_folder_.Parent().CreateDirectories()) || FAILED(copy.CopyTo(existing_input_folder_))) {
    return Fail(E_FAIL, "The saved input folder of the replaced service cannot be put back.");
  }
  // The server would take over the items that the configuration names only from a service that no longer has them.
  return quellmere_admin_->AddConfiguration(configuration);
}

HRESULT SDPublisher::DeleteFolderBackup(const FileSystemPath& backup_folder) {
  if (!backup_folder.IsDirectory()) return S_FALSE;
  const ServerLogger log("SDPublisher::DeleteFolderBackup");
  LogStarting(log);
  FileSystemPath copy;
  if (SUCCEEDED(backup_folder.Descendant(svc_input_folder_name_, copy))) IgnoreFailure(DoDeleteInputFolderData(copy));
  RETURN_IF_FAILED(CheckNotRootFolder(backup_folder, "DeleteSavedService"));
  if (FAILED(backup_folder.DeleteTree())) log.Warning("Failed to delete temp folder: {}.", backup_folder.Text());
  ClearErrorInfo();
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::SaveConfigurationToFile(const ServiceConfiguration& configuration, const FileSystemPath& file) {
  return file.Write(JsonObject{{"folderName", configuration.Folder()}, {"service", configuration.Json()}}.ToString(),
                    0600);
}

HRESULT SDPublisher::LoadConfigurationFromFile(const FileSystemPath& file, ServiceConfiguration& configuration) {
  JsonObject document;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, document));
  const std::optional<JsonObject> service = document["service"].AsObject();
  if (!service) return Fail(E_INVALIDARG, "Invalid service definition. Unable to deserialize service configuration.");
  configuration = {document["folderName"].Text(), *service};
  return S_OK;
}

HRESULT SDPublisher::DeleteServiceInputFolder() {
  if (!existing_input_folder_.IsDirectory()) return S_OK;
  RETURN_IF_FAILED(CheckNotRootFolder(existing_input_folder_, "DeleteServiceInputFolder"));
  if (FAILED(existing_input_folder_.DeleteTree())) {
    Sleep(std::chrono::milliseconds(60000));
    if (FAILED(existing_input_folder_.DeleteTree())) {
      return Fail(E_UNEXPECTED, "Unable to delete service input folder.");
    }
  }
  return S_OK;
}

}  // namespace zandrel
