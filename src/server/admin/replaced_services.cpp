#include "server/admin/replaced_services.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/table.h"
#include "platform/tiles/storage/cache_layout.h"
#include "server/admin/service_deletion.h"
#include "server/admin/service_marks.h"
#include "server/admin/store_marks.h"
#include "server/routes.h"
#include "server/services/configuration_defaults.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("ReplacedServices");

std::optional<JsonObject> RecordOfJob(ServerContext& server, const std::string& job, const std::string& key) {
  JsonObject record;
  if (FAILED(server.records.Get(kServiceReplaced, key, record)) || record["job"].Text() != job) {
    ClearErrorInfo();
    return std::nullopt;
  }
  return record;
}

ServiceId IdOf(const JsonObject& record) {
  return {record["folder"].Text(), record["serviceName"].Text(), record["type"].Text()};
}

Service OldServiceOf(const JsonObject& record) {
  return {record["folder"].Text(), record["configuration"].Members().Clone(), record["owner"].Text(),
          record["inputUpload"].Text()};
}

// A service that is replaced on premises may stand aside under a stamped name of its own in place of a backup folder.
bool IsRenamed(const JsonObject& record) { return !record["backupName"].Text().empty(); }

ServiceId BackupIdOf(const JsonObject& record) {
  return {record["folder"].Text(), record["backupName"].Text(), record["type"].Text()};
}

// The server renames the backup back, or deletes it: only the service's own name with a stamp of digits will do.
HRESULT CheckBackupName(const ServiceId& id, const JsonObject& backup) {
  const std::string name = backup["backupName"].Text();
  const std::string prefix = id.name + '_';
  const bool stamped = name.size() > prefix.size() && name.starts_with(prefix) &&
                       std::ranges::all_of(name.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
  return stamped ? S_OK
                 : Fail(E_INVALIDARG, "The backup name of '{}' must be its name and a stamp of digits.", id.name);
}

// The server deletes the backup folder and copies into the input folder: only folders of its input directory will do.
HRESULT CheckBackupPaths(const ServerSite& site, const JsonObject& backup) {
  const FileSystemPath input = site.Folder(kInputDirectory);
  const FileSystemPath folder(backup["backupFolder"].Text());
  const FileSystemPath input_folder(backup["inputFolder"].Text());
  const FileSystemPath copy(backup["inputFolderCopy"].Text());
  if (!folder.IsFullPath() || folder.Parent() != input) {
    return Fail(E_INVALIDARG, "The backup of a service must be a folder directly below the input directory.");
  }
  if (!input_folder.IsFullPath() || input_folder == input || !input_folder.IsWithin(input)) {
    return Fail(E_INVALIDARG, "The input folder of a replaced service must lie below the input directory.");
  }
  if (!copy.IsFullPath() || copy == folder || !copy.IsWithin(folder)) {
    return Fail(E_INVALIDARG, "The copy of the input folder must lie in the backup folder.");
  }
  for (const JsonValue& table : backup["movedTables"].Elements()) {
    if (table["name"].Text().empty() || table["aside"].Text().empty()) {
      return Fail(E_INVALIDARG, "A moved table needs its 'name' and the 'aside' name that it has meanwhile.");
    }
  }
  return S_OK;
}

// The tables that stand aside get their names back, unless a table has taken a name meanwhile.
HRESULT MoveTablesBack(ServerContext& server, const JsonObject& record) {
  if (record["movedTables"].Elements().IsEmpty()) return S_OK;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenManagedDatabase(server, workspace));
  for (const JsonValue& moved : record["movedTables"].Elements()) {
    const std::string name = moved["name"].Text();
    const std::string aside = moved["aside"].Text();
    DatasetName found;
    const HRESULT aside_found = workspace->FindDataset(aside, DatasetType::kAny, found);
    RETURN_IF_FAILED(aside_found);
    if (aside_found != S_OK) continue;  // Never moved, or back already.
    const HRESULT name_found = workspace->FindDataset(name, DatasetType::kAny, found);
    RETURN_IF_FAILED(name_found);
    if (name_found == S_OK) return Fail(E_ALREADYEXISTS, "The table {} stands where {} should go back.", name, aside);
    TablePtr table;
    RETURN_IF_FAILED(workspace->OpenTable(aside, table));
    RETURN_IF_FAILED(table->Rename(name));
  }
  return S_OK;
}

// The old service's configuration as it lists its tables while they stand aside.
Service ListingTablesAside(const JsonObject& record) {
  Service listing = OldServiceOf(record);
  const JsonValue& definition = listing.configuration["jsonProperties"];
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : definition[list].Elements()) {
      std::optional<JsonObject> members = entry.AsObject();
      if (!members) continue;
      std::optional<JsonObject> admin = entry["adminLayerInfo"].AsObject();
      const bool by_table_name = admin && admin->Has("tableName");
      const std::string listed =
          ParseTableName(by_table_name ? (*admin)["tableName"].Text() : entry["name"].Text()).table;
      for (const JsonValue& moved : record["movedTables"].Elements()) {
        if (!EqualsNoCase(moved["name"].Text(), listed)) continue;
        if (by_table_name) {
          admin->Set("tableName", moved["aside"].Text());
        } else {
          members->Set("name", moved["aside"].Text());
        }
      }
    }
  }
  return listing;
}

// A whole service stands: the old one, never taken away or put back by its job, or the new one. With the new one, what
// the old one alone used goes too: its tables aside, and the item information that its deletion kept.
// With the new one, also the copies that the old one's publish made of its data by value, which its input folder lists:
// the new service has copies of its own.
HRESULT DropBackup(ServerContext& server, const JsonObject& record, bool replaced) {
  if (IsRenamed(record)) {
    // A cached service whose new definition does not keep the existing cache is left with its cache.
    const ServiceId backup = BackupIdOf(record);
    if (!replaced || record["keepBackup"].AsBool().value_or(false) || !server.services.Exists(backup)) return S_OK;
    RETURN_IF_FAILED(DropCopiesListedIn(server, NamedInputFolder(server.site, backup), backup));
    return DeleteService(server, backup, false, false);
  }
  if (replaced) {
    RETURN_IF_FAILED(server.services.DropKeptItemInfo(OldServiceOf(record)));
    RETURN_IF_FAILED(DropManagedTablesOf(server, ListingTablesAside(record), std::nullopt, {}));
    RETURN_IF_FAILED(DropCopiesListedIn(server, FileSystemPath(record["inputFolderCopy"].Text()), std::nullopt));
  } else {
    RETURN_IF_FAILED(MoveTablesBack(server, record));
  }
  return FileSystemPath(record["backupFolder"].Text()).DeleteTree();
}

HRESULT PutBack(ServerContext& server, const JsonObject& record) {
  RETURN_IF_FAILED(MoveTablesBack(server, record));
  const FileSystemPath input_folder(record["inputFolder"].Text());
  const FileSystemPath copy(record["inputFolderCopy"].Text());
  if (!copy.IsDirectory()) {
    return Fail(E_FILENOTFOUND, "The backup of the replaced service has no copy of its input folder: {}", copy.Text());
  }
  // What a new service left there goes first.
  RETURN_IF_FAILED(input_folder.DeleteTree());
  RETURN_IF_FAILED(input_folder.Parent().CreateDirectories());
  RETURN_IF_FAILED(copy.CopyTo(input_folder));
  // It takes its portal items and the item information that its deletion kept back, and starts if it ran.
  Service old = OldServiceOf(record);
  RETURN_IF_FAILED(server.services.Create(old));
  kLog.Warning("The job {} ended before it had replaced the service {}, which is put back.", record["job"].Text(),
               IdOf(record).AdminPath());
  return FileSystemPath(record["backupFolder"].Text()).DeleteTree();
}

// The input folder that the job was making under the old service's name is the new service's, half made.
HRESULT DeleteInputFolderOfJob(ServerContext& server, const std::string& job, const FileSystemPath& folder) {
  JsonObject mark;
  if (FAILED(server.records.Get(kInputFolderInMaking, folder.Text(), mark)) || mark["job"].Text() != job) {
    ClearErrorInfo();
    return S_OK;
  }
  RETURN_IF_FAILED(folder.DeleteTree());
  return server.records.Erase(kInputFolderInMaking, folder.Text());
}

// A cached service takes its cache folder along when it is renamed, and so the old one's lies under its stamped name.
// A folder under its own name was begun since for the new service by the job, which would have removed it had its
// creation failed: it goes, or the old service could never get its name back.
HRESULT DeleteCacheBegunByJob(ServerContext& server, const JsonObject& record) {
  Service backup;
  RETURN_IF_FAILED(server.services.Get(BackupIdOf(record), backup));
  const std::string directory = backup.Property("cacheDir");
  if (!backup.IsMapOrImage() || !backup.Property("cacheStoreId").empty() || directory.empty() ||
      CacheUtils::IsCloudStorePath(directory)) {
    return S_OK;
  }
  const bool is_image = backup.Type() == ServiceType::kImageServer;
  FileSystemPath aside;
  FileSystemPath begun;
  RETURN_IF_FAILED(CacheUtils::GetServiceCacheFolder(directory, backup.Id().FullName(), is_image, aside));
  RETURN_IF_FAILED(CacheUtils::GetServiceCacheFolder(directory, IdOf(record).FullName(), is_image, begun));
  if (!aside.Exists() || !begun.Exists()) return S_OK;
  kLog.Warning("The job {} ended while it made the cache {} for the service that was to replace {}, which is deleted.",
               record["job"].Text(), begun.Text(), IdOf(record).AdminPath());
  return begun.DeleteTree();
}

// The old service gets its name back, with its input folder and its cache, and starts if it ran.
HRESULT RenameBack(ServerContext& server, const JsonObject& record) {
  const ServiceId id = IdOf(record);
  const ServiceId backup = BackupIdOf(record);
  if (!server.services.Exists(backup)) {
    return Fail(E_FILENOTFOUND, "The replaced service {} stands neither under its name nor as {}.", id.AdminPath(),
                backup.AdminPath());
  }
  RETURN_IF_FAILED(DeleteInputFolderOfJob(server, record["job"].Text(), NamedInputFolder(server.site, id)));
  RETURN_IF_FAILED(DeleteCacheBegunByJob(server, record));
  RETURN_IF_FAILED(server.services.Rename(backup, id.name));
  if (OldServiceOf(record).IsStarted()) RETURN_IF_FAILED(server.services.SetStarted(id, true));
  kLog.Warning("The job {} ended before it had replaced the service {}, which gets its name back from {}.",
               record["job"].Text(), id.AdminPath(), backup.name);
  return S_OK;
}

// A service under the old one's name that is not the old one: its job, or another, made it after the old one went.
// The old one in a backup folder then goes for good; one that stands aside under a stamped name stays.
bool IsNewerService(ServerContext& server, const JsonObject& record, const ServiceId& id) {
  const std::string old_id = record["configuration"]["properties"]["serviceId"].Text();
  Service standing;
  if (IsRenamed(record) || old_id.empty() || FAILED(server.services.Get(id, standing))) {
    ClearErrorInfo();
    return false;
  }
  const std::string standing_id = standing.Property("serviceId");
  return !standing_id.empty() && standing_id != old_id;
}

// The old service's backup: its stamped service, or the copy of its input folder.
bool BackupStands(ServerContext& server, const JsonObject& record) {
  if (IsRenamed(record)) return server.services.Exists(BackupIdOf(record));
  return FileSystemPath(record["inputFolderCopy"].Text()).IsDirectory();
}

HRESULT Settle(ServerContext& server, const JsonObject& record) {
  const ServiceId id = IdOf(record);
  if (record["made"].AsBool().value_or(false)) return DropBackup(server, record, true);
  if (server.services.Exists(id)) return DropBackup(server, record, IsNewerService(server, record, id));
  // Nothing is left to put back, and no later settling would find more: the record goes, with one line.
  if (!BackupStands(server, record)) {
    kLog.Warning(
        "The job {} ended before it had replaced the service {}, whose backup is gone too: it is not put back.",
        record["job"].Text(), id.AdminPath());
    return S_OK;
  }
  return IsRenamed(record) ? RenameBack(server, record) : PutBack(server, record);
}

// The old service as the record keeps it: running when it runs, or when the job stopped it only to replace it.
HRESULT OldServiceForRecord(ServerContext& server, const std::string& job, const ServiceId& id, Service& old) {
  RETURN_IF_FAILED(server.services.Get(id, old));
  JsonObject stopped;
  if (SUCCEEDED(server.records.Get(kServiceStoppedForJob, id.AdminPath(), stopped)) && stopped["job"].Text() == job) {
    old.SetStarted(true);
  }
  ClearErrorInfo();
  return S_OK;
}

}  // namespace

HRESULT RecordReplacedService(ServerContext& server, const std::string& job, const ServiceId& id,
                              const JsonObject& backup) {
  const bool renamed = backup.Has("backupName");
  RETURN_IF_FAILED(renamed ? CheckBackupName(id, backup) : CheckBackupPaths(server.site, backup));
  const std::string key = id.AdminPath();
  // Another job's record holds a backup that may still have to be put back or dropped: it is never overwritten.
  if (JsonObject standing;
      SUCCEEDED(server.records.Get(kServiceReplaced, key, standing)) && standing["job"].Text() != job) {
    return Fail(E_ALREADYEXISTS, "The job {} replaced the service {}, and its backup is not settled yet.",
                standing["job"].Text(), key);
  }
  ClearErrorInfo();
  std::optional<JsonObject> record = RecordOfJob(server, job, key);
  if (!record) {
    Service old;
    RETURN_IF_FAILED(OldServiceForRecord(server, job, id, old));
    record = JsonObject{{"job", job},
                        {"folder", id.folder},
                        {"serviceName", id.name},
                        {"type", id.type},
                        {"owner", old.owner},
                        {"inputUpload", old.input_upload},
                        {"configuration", old.configuration},
                        {"made", false}};
  }
  if (renamed) {
    record->Set("backupName", backup["backupName"].Text());
    record->Set("keepBackup", backup["keepBackup"].AsBool().value_or(false));
    return server.records.Put(kServiceReplaced, key, *record);
  }
  for (const std::string_view member : {"backupFolder", "inputFolder", "inputFolderCopy"}) {
    record->Set(member, backup[member].Text());
  }
  record->Set("movedTables", backup["movedTables"].IsNull() ? JsonValue(JsonArray()) : backup["movedTables"]);
  return server.records.Put(kServiceReplaced, key, *record);
}

HRESULT ForgetReplacedService(ServerContext& server, const std::string& job, const ServiceId& id) {
  if (!RecordOfJob(server, job, id.AdminPath())) return S_OK;
  return server.records.Erase(kServiceReplaced, id.AdminPath());
}

HRESULT MarkReplacementMade(ServerContext& server, const std::string& job, const std::string& key) {
  std::optional<JsonObject> record = RecordOfJob(server, job, key);
  if (!record) return S_OK;
  record->Set("made", true);
  return server.records.Put(kServiceReplaced, key, *record);
}

bool IsBeingReplaced(ServerContext& server, const std::string& job, const ServiceId& id) {
  return RecordOfJob(server, job, id.AdminPath()).has_value();
}

bool IsReplacedServicePutBack(ServerContext& server, const std::string& job, const Service& service) {
  const std::optional<JsonObject> record = RecordOfJob(server, job, service.Id().AdminPath());
  if (!record) return false;
  const std::string old_id = (*record)["configuration"]["properties"]["serviceId"].Text();
  return !old_id.empty() && old_id == service.Property("serviceId");
}

void SettleReplacedServices(ServerContext& server) {
  std::vector<JsonObject> records;
  if (const HRESULT hr = server.records.List(kServiceReplaced, records); FAILED(hr)) {
    kLog.LogErrorInfo("The services that jobs were replacing cannot be listed.", hr);
    return;
  }
  for (const JsonObject& record : records) {
    const std::string job = record["job"].Text();
    if (server.jobs.IsOpen(job) || server.jobs.IsLostInClient(job)) continue;
    const ServiceId id = IdOf(record);
    // A half-made new service goes first, with its tables.
    if (server.services.Exists(id) && AwaitsSettling(server, id)) continue;
    if (const HRESULT hr = Settle(server, record); FAILED(hr)) {
      kLog.LogErrorInfo(fmt::format("The replaced service {} cannot be settled now.", id.AdminPath()), hr);
      continue;
    }
    if (const HRESULT hr = server.records.Erase(kServiceReplaced, id.AdminPath()); FAILED(hr)) {
      kLog.LogErrorInfo("The record of a replaced service cannot be removed.", hr);
    }
  }
}

}  // namespace zandrel::server
