#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "server/http/router.h"
#include "server/services/service.h"

// The resources of docs/server-api.md, by group.
namespace zandrel::server {

// Patterns that several groups continue.
inline constexpr std::string_view kAdminServicePattern = "/tolvar/admin/services/{folder?}/{service=*.*Server}";
inline constexpr std::string_view kSharingPattern = "/portal/sharing/[rest]";

// The service that `kAdminServicePattern` matched.
inline ServiceId AdminServiceId(const Request& request) {
  ServiceId id = ServiceId::Parse(request.Capture("service"));
  id.folder = request.Capture("folder");
  return id;
}

// Every route of the server, in the order that they are tried.
Router AllRoutes();

void AddSystemRoutes(Router& router);
void AddServiceAdminRoutes(Router& router);
void AddHostedTileRoutes(Router& router);
void AddJobRoutes(Router& router);
void AddServiceRoutes(Router& router);
void AddDirectoryRoutes(Router& router);
void AddPortalRoutes(Router& router);
void AddContentRoutes(Router& router);
void AddItemPublishingRoutes(Router& router);
// At the server's start, after the jobs: the service items whose publish the server lost when it last ended follow
// their jobs as if they had ended then.
HRESULT SettleInterruptedPublishes(ServerContext& server);
// While the server runs: the service items whose settling waited for a half-made service of their lost jobs.
void SettleDeferredPublishes(ServerContext& server);
void AddPublishedLayerRoutes(Router& router);
// When the job `job_id` has ended, or, without one, for every job at the server's start: forgets which services the
// job was making, and, when it was `lost`, deletes those, with their portal items and input folders.
void SettleServicesInMaking(ServerContext& server, std::string_view job_id, bool lost);
// The same for the services that the job stopped to change them: when it was `lost` before it started one again, the
// server starts it.
void SettleServicesStoppedForJobs(ServerContext& server, std::string_view job_id, bool lost);
// A lost job's service that could not be put right at its settling, because another connection held what it uses, is
// tried again at every later settling; this tries those alone.
void SettleKeptServiceMarks(ServerContext& server);
// Whether a job that has ended was making the service, and its end has not been settled yet: the service may yet go.
bool AwaitsSettling(ServerContext& server, const ServiceId& id);
// Drop the managed tables, and delete the input folders, that jobs which were lost marked before they made them, when
// no service holds them (a folder that holds the backup of a replaced service waits for its settling); those that
// cannot go now are tried again later. The marks of `ended`, a job that ended by itself, only go.
void SettleTablesInMaking(ServerContext& server, std::string_view ended = {});
void SettleInputFoldersInMaking(ServerContext& server, std::string_view ended = {});
// Refuses the mark of a managed table that stands already, unless `job` marked it before: a table that the job did not
// make may be another's, which no loss of the job may drop.
HRESULT RefuseStandingTable(ServerContext& server, const std::string& job, const std::string& table);
// Deletes the files by which killed publishers held their services' names in the input directory; a file that a live
// publisher holds stays.
void RemoveStaleNameLocks(ServerContext& server);
// Deletes the databases of the managed document store that jobs which have ended made for no service, when the store
// answers; those it cannot delete now are tried again later.
void SettleDatabasesInMaking(ServerContext& server);
// Deletes the cache folders of object stores that jobs which have ended were filling, when no service holds them; those
// it cannot delete now are tried again later.
void SettleObjectsInMaking(ServerContext& server);

// What a hosted service made for itself when a package was deployed to it: a scene service's cache folder, which names
// the databases of its layers in the managed document store by their uuids, or the object tree of a scene, tile or
// vector tile service in an object store. One whose cache is another's, by reference to an extracted cache, has none.
struct DeployedDataOfService {
  FileSystemPath cache_folder;
  std::vector<std::string> layer_uuids;
  std::pair<std::string, std::string> objects;  // The store's ID and the tree's prefix.
};
// Read before the service is deleted; deleted once it is, with the service: now, or, for what a store that does not
// answer holds, when the next job ends or the server starts again.
DeployedDataOfService DeployedDataOf(const Service& service);
void DeleteDeployedDataOf(ServerContext& server, const Service& service, const DeployedDataOfService& data);

}  // namespace zandrel::server
