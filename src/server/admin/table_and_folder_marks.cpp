#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/file.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/table.h"
#include "server/admin/service_deletion.h"
#include "server/admin/service_marks.h"
#include "server/admin/store_marks.h"
#include "server/routes.h"
#include "server/services/configuration_defaults.h"

// The managed tables and input folders that jobs marked before they made them, settled once the jobs have ended.
namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("TablesAndFoldersInMaking");

// The marks of jobs that have ended. A client whose run was lost may live on and write on: its marks wait until it
// has ended too. The marks of `ended`, a job that ended by itself and cleared up after itself, only go: what it left
// is its services'.
HRESULT MarksOfLostJobs(ServerContext& server, std::string_view kind, std::string_view ended,
                        std::vector<JsonObject>& records) {
  RETURN_IF_FAILED(server.records.List(kind, records));
  std::erase_if(records, [&](const JsonObject& record) {
    const std::string job = record["job"].Text();
    if (!ended.empty() && job == ended) {
      IgnoreFailure(server.records.Erase(kind, kind == kTableInMaking
                                                   ? ToLower(ParseTableName(record["table"].Text()).table)
                                                   : record["folder"].Text()));
      return true;
    }
    return server.jobs.IsOpen(job) || server.jobs.IsLostInClient(job);
  });
  return S_OK;
}

// A service's configuration may name a table in any of its texts, as the table's name or its qualified name: a text
// of which the name is only a part (a word of a description, "zq7tbl_1" for "zq7tbl") names no table.
bool NamesTable(const JsonValue& value, const std::string& table) {
  if (value.IsString()) return EqualsNoCase(ParseTableName(value.Text()).table, table);
  if (value.GetKind() == JsonValue::Kind::kArray) {
    return std::ranges::any_of(value.Elements(), [&](const JsonValue& element) { return NamesTable(element, table); });
  }
  if (value.GetKind() == JsonValue::Kind::kObject) {
    return std::ranges::any_of(value.Members(),
                               [&](const JsonMember& member) { return NamesTable(member.value, table); });
  }
  return false;
}

HRESULT DropTable(Workspace& workspace, const std::string& name, const std::string& job) {
  TablePtr table;
  const HRESULT hr = workspace.OpenTable(name, table);
  if (hr == GDB_E_DATASET_NOT_FOUND) {
    ClearErrorInfo();
    return S_FALSE;  // Never made, or dropped by the job itself.
  }
  RETURN_IF_FAILED(hr);
  RETURN_IF_FAILED(UnregisterReplicasHolding(*table));
  RETURN_IF_FAILED(table->Delete());
  kLog.Warning("The job {} ended before a service listed the managed table {}, which is dropped.", job, name);
  return S_OK;
}

}  // namespace

void SettleTablesInMaking(ServerContext& server, std::string_view ended) {
  std::vector<JsonObject> records;
  if (const HRESULT hr = MarksOfLostJobs(server, kTableInMaking, ended, records); FAILED(hr)) {
    kLog.LogErrorInfo("The managed tables that jobs were making cannot be listed.", hr);
    return;
  }
  if (records.empty()) return;
  std::set<std::string, LessNoCase> in_use;
  std::vector<Service> services;
  WorkspacePtr workspace;
  HRESULT hr = ManagedTablesOfStandingServices(server, in_use);
  if (SUCCEEDED(hr)) hr = server.services.ListAll(services);
  if (SUCCEEDED(hr)) hr = OpenManagedDatabase(server, workspace);
  if (FAILED(hr)) {
    kLog.LogErrorInfo("The managed tables that ended jobs made for no service are dropped later.", hr);
    return;
  }
  for (const JsonObject& record : records) {
    const std::string name = record["table"].Text();
    const std::string table = ParseTableName(name).table;
    const bool held = in_use.contains(table) || std::ranges::any_of(services, [&](const Service& service) {
                        return NamesTable(JsonValue(service.configuration), table);
                      });
    if (!held) {
      if (const HRESULT dropped = DropTable(*workspace, name, record["job"].Text()); FAILED(dropped)) {
        kLog.LogErrorInfo(fmt::format("The managed table {}, which no service lists, cannot be dropped now.", name),
                          dropped);
        continue;
      }
    }
    if (const HRESULT erased = server.records.Erase(kTableInMaking, ToLower(ParseTableName(name).table));
        FAILED(erased)) {
      kLog.LogErrorInfo("The mark of a managed table in making cannot be removed.", erased);
    }
  }
}

HRESULT RefuseStandingTable(ServerContext& server, const std::string& job, const std::string& table) {
  JsonObject record;
  if (SUCCEEDED(server.records.Get(kTableInMaking, ToLower(ParseTableName(table).table), record)) &&
      record["job"].Text() == job) {
    return S_OK;
  }
  ClearErrorInfo();
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenManagedDatabase(server, workspace));
  DatasetName found;
  const HRESULT hr = workspace->FindDataset(table, DatasetType::kAny, found);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) {
    return Fail(E_ALREADYEXISTS, "The table {} exists already: a job marks only a table that it makes.", table);
  }
  return S_OK;
}

namespace {

// A service has the folder when it is its input folder by name, or when a property of its points into it.
bool Holds(const ServerSite& site, const Service& service, const FileSystemPath& folder) {
  if (NamedInputFolder(site, service.Id()) == folder || InputFolder(site, service) == folder) return true;
  for (const JsonMember& property : service.configuration["properties"].Members()) {
    if (!property.value.IsString()) continue;
    const FileSystemPath path(property.value.Text());
    if (path.IsFullPath() && (path == folder || path.IsWithin(folder))) return true;
  }
  return false;
}

// The backup of a replaced service that is still to be settled.
bool IsPendingBackup(ServerContext& server, const FileSystemPath& folder) {
  std::vector<JsonObject> replaced;
  if (FAILED(server.records.List(kServiceReplaced, replaced))) {
    ClearErrorInfo();
    return true;
  }
  return std::ranges::any_of(
      replaced, [&](const JsonObject& record) { return FileSystemPath(record["backupFolder"].Text()) == folder; });
}

}  // namespace

void SettleInputFoldersInMaking(ServerContext& server, std::string_view ended) {
  std::vector<JsonObject> records;
  std::vector<Service> services;
  HRESULT hr = MarksOfLostJobs(server, kInputFolderInMaking, ended, records);
  if (SUCCEEDED(hr) && !records.empty()) hr = server.services.ListAll(services);
  if (FAILED(hr)) {
    kLog.LogErrorInfo("The input folders that jobs were making cannot be settled now.", hr);
    return;
  }
  for (const JsonObject& record : records) {
    const FileSystemPath folder(record["folder"].Text());
    const bool held = IsPendingBackup(server, folder) || std::ranges::any_of(services, [&](const Service& service) {
                        return Holds(server.site, service, folder);
                      });
    if (!held && folder.Exists()) {
      if (const HRESULT deleted = folder.DeleteTree(); FAILED(deleted)) {
        kLog.LogErrorInfo(
            fmt::format("The input folder {}, which no service has, cannot be deleted now.", folder.Text()), deleted);
        continue;
      }
      kLog.Warning("The job {} ended before a service had the input folder {}, which is deleted.", record["job"].Text(),
                   folder.Text());
    }
    if (const HRESULT erased = server.records.Erase(kInputFolderInMaking, folder.Text()); FAILED(erased)) {
      kLog.LogErrorInfo("The mark of an input folder in making cannot be removed.", erased);
    }
  }
}

// A publisher takes its service's name with a flock on a file of the input directory and deletes the file, still
// locked, when it ends; a killed one leaves the file. It goes only under a lock of its own, taken without waiting, and
// only while it is still the file at its path. A publisher takes its file under a shared lock of the directory, and
// this look is made under an exclusive one: no publisher is half-way through taking a file meanwhile, to find it held
// by this look, or deleted under it. Publishers hold the directory only for that moment, so the wait is short.
void RemoveStaleNameLocks(ServerContext& server) {
  const FileSystemPath input = server.site.Folder(kInputDirectory);
  File directory;
  if (const HRESULT hr = directory.Open(input, File::Mode::kRead);
      FAILED(hr) || FAILED(directory.Lock(File::LockKind::kExclusive))) {
    kLog.LogErrorInfo("The name locks of publishers cannot be looked at.", FAILED(hr) ? hr : E_FAIL);
    return;
  }
  std::vector<FileSystemPath> entries;
  if (const HRESULT hr = input.List(entries, ".publishing-*.lock"); FAILED(hr)) {
    kLog.LogErrorInfo("The name locks of publishers cannot be listed.", hr);
    return;
  }
  for (const FileSystemPath& entry : entries) {
    File file;
    if (FAILED(file.Open(entry, File::Mode::kRead)) || file.TryLock(File::LockKind::kExclusive) != S_OK ||
        !file.IsStillAtPath()) {
      ClearErrorInfo();  // Gone meanwhile, or held by a publisher that runs.
      continue;
    }
    if (const HRESULT hr = entry.Delete(); FAILED(hr)) {
      kLog.LogErrorInfo(fmt::format("The name lock {}, which no publisher holds, cannot be deleted.", entry.Text()),
                        hr);
    }
  }
}

}  // namespace zandrel::server
