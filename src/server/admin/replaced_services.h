#pragma once

#include <string>

#include "server/server_context.h"
#include "server/services/service.h"

// The services that jobs replace, with where their backups lie: what the server needs to put an old service back, or
// to drop its backup, when the job that replaced it ended before it could do either itself.
namespace zandrel::server {

// Records, or brings up to date, the backup of the service `id` that the open job `job` replaces: a folder
// ("backupFolder", "inputFolder", "inputFolderCopy", "movedTables"), or the stamped name that the old service takes on
// the server ("backupName", and "keepBackup" when it is to stay once the new service stands). The first record takes
// the old service's configuration and owner from the server, so the service must stand then; one that the job stopped
// counts as running.
HRESULT RecordReplacedService(ServerContext& server, const std::string& job, const ServiceId& id,
                              const JsonObject& backup);
// The job has made the new service or put the old one back itself.
HRESULT ForgetReplacedService(ServerContext& server, const std::string& job, const ServiceId& id);
// The new service that `job` made in place of the one with the admin path `key` is whole.
HRESULT MarkReplacementMade(ServerContext& server, const std::string& job, const std::string& key);
// Whether `job` replaces the service `id`.
bool IsBeingReplaced(ServerContext& server, const std::string& job, const ServiceId& id);
// Whether the service that `job` adds is the one that it replaces, put back: it has the old one's ID.
bool IsReplacedServicePutBack(ServerContext& server, const std::string& job, const Service& service);
// For each job that has ended with its replaced service recorded: when no whole new service stands, the old one comes
// back with its configuration, input folder, managed tables and portal items, or gets its name back, running if it
// ran; otherwise its backup goes, and, when the new one stands, the tables and item information that the old one alone
// used. Runs after the services that the jobs were making are settled. What cannot be settled now is tried again at the
// next end.
void SettleReplacedServices(ServerContext& server);

}  // namespace zandrel::server
