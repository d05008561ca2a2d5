#include "server/local_server.h"

#include "platform/framework/settings/secrets.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "server/admin/replaced_services.h"
#include "server/routes.h"

namespace zandrel::server {

Router AllRoutes() {
  Router router;
  AddJobRoutes(router);  // First, because they are asked for most often.
  AddSystemRoutes(router);
  AddServiceAdminRoutes(router);
  AddHostedTileRoutes(router);
  AddServiceRoutes(router);
  AddDirectoryRoutes(router);
  AddPortalRoutes(router);
  AddItemPublishingRoutes(router);  // Before the content of users' folders, whose names they would take.
  AddContentRoutes(router);
  AddPublishedLayerRoutes(router);
  return router;
}

// Jobs end first, since a request may be waiting for one.
LocalServer::~LocalServer() {
  settler_.request_stop();
  if (settler_.joinable()) settler_.join();
  context_.jobs.Stop();
  context_.machines.Stop();
}

HRESULT LocalServer::Start(const FileSystemPath& root, int port) {
  ServerSite& site = context_.site;
  site.root = root.Absolute();
  RETURN_IF_FAILED(LockRoot());
  RETURN_IF_FAILED(site.Prepare());
  SetServerEnvironment(ServerEnvironment{.root = site.root});
  RETURN_IF_FAILED(http_.Bind(port));
  site.port = http_.Port();

  RETURN_IF_FAILED(context_.records.Open(site.StateFile()));
  context_.jobs.OnEveryEnd([this](const Job& job, bool lost) {
    context_.jobs.DeletePartsOf(job.id);
    const std::lock_guard settling(settling_);
    SettleServicesInMaking(context_, job.id, lost);
    SettleServicesStoppedForJobs(context_, job.id, lost);
    SettleMarksOfEndedJobs(lost ? "" : job.id);
  });
  const auto set_up = [this] {
    RETURN_IF_FAILED(context_.jobs.Recover());
    RETURN_IF_FAILED(context_.data_stores.CreateManagedStores());
    RETURN_IF_FAILED(CreateSystemServices());
    return WriteConnectionFile();
  };
  RETURN_IF_FAILED(context_.records.Transaction(set_up));

  // The services' documents may name their databases by data store ID.
  SetDataStoreResolver([this](std::string_view item_id, std::string& connection_string) {
    DataStoreItem item;
    RETURN_IF_FAILED(context_.data_stores.Find(item_id, WithSecrets::kYes, item));
    if (!EqualsNoCase(item.Id(), item_id)) return Fail(E_FILENOTFOUND, "There is no data store item '{}'.", item_id);
    connection_string = item.ConnectionString();
    return S_OK;
  });
  // No job is open yet: those that were making a service or a database were lost when the server last ended.
  SettleServicesInMaking(context_, "", true);
  SettleServicesStoppedForJobs(context_, "", true);
  SettleMarksOfEndedJobs();
  // Once what their jobs left is settled, so that a rerun on seeing a failed status finds the name free.
  RETURN_IF_FAILED(SettleInterruptedPublishes(context_));
  StartSettlingAgain();
  router_ = AllRoutes();
  http_.Start(
      site.SpoolFolder(), [this](Caller& caller) { context_.accounts.Identify(caller); },
      [this](Request& request, Response& response) { return router_.Dispatch(context_, request, response); });
  // The machines ask the server where to join it.
  return context_.machines.Start();
}

// After the services that the jobs were making: a replaced service is put back only once a half-made new one has gone
// with its tables, and its own tables move back only once the new rows' tables are dropped. Its backup is a folder in
// making too, which goes after it.
void LocalServer::SettleMarksOfEndedJobs(std::string_view ended, bool lost) {
  SettleTablesInMaking(context_, ended);
  SettleReplacedServices(context_);
  SettleInputFoldersInMaking(context_, ended);
  // A job that ended by itself released its publisher's name lock.
  if (ended.empty() && lost) RemoveStaleNameLocks(context_);
  SettleDatabasesInMaking(context_);
  SettleObjectsInMaking(context_);
}

// Often enough that a service left by a lost job stands for seconds rather than until the next start, and seldom enough
// that the look costs nothing worth counting.
constexpr auto kSettlingInterval = std::chrono::seconds(5);

void LocalServer::StartSettlingAgain() {
  settler_ = std::jthread([this](const std::stop_token& stop) { SettleAgainWhileRunning(stop); });
}

// The marks that a settling kept: a service that could not be deleted, or a table that could not be dropped, because
// another connection held it. Those of jobs that still run are theirs.
void LocalServer::SettleAgainWhileRunning(const std::stop_token& stop) {
  std::unique_lock lock(settling_);
  while (!settling_again_.wait_for(lock, stop, kSettlingInterval, [] { return false; })) {
    if (stop.stop_requested()) return;
    SettleKeptServiceMarks(context_);
    SettleMarksOfEndedJobs("", false);
    SettleDeferredPublishes(context_);
  }
}

HRESULT LocalServer::LockRoot() {
  const FileSystemPath& root = context_.site.root;
  RETURN_IF_FAILED(CreatePrivateFolder(root));
  RETURN_IF_FAILED(lock_.Open(root / "server.lock", File::Mode::kOpenOrCreate));
  const HRESULT hr = lock_.TryLock(File::LockKind::kExclusive);
  return hr == E_SHARINGVIOLATION ? Fail(hr, "Another server is running in '{}'.", root.Text()) : hr;
}

// One that an administrator has deleted comes back with the next start.
HRESULT LocalServer::CreateSystemServices() {
  std::string folder(kSystemFolder);
  if (FAILED(context_.services.FindFolder(folder))) RETURN_IF_FAILED(context_.services.CreateFolder(folder));
  for (const SystemService& system : SystemServices()) {
    JsonObject properties;
    if (system.name == kCachingControllers) properties.Set("maxTimeForWorkerJob", "60");
    Service service{
        folder,
        {{"serviceName", system.name}, {"type", ServiceType::kGPServer}, {"private", true}, {"properties", properties}},
        std::string(kAdministratorName)};
    if (!context_.services.Exists(service.Id())) RETURN_IF_FAILED(context_.services.Create(service));
  }
  return S_OK;
}

// The password lasts as long as the file does, so deleting the file is how to change it.
HRESULT LocalServer::WriteConnectionFile() {
  const FileSystemPath file = context_.site.ConnectionFile();
  JsonObject earlier;
  if (file.Exists()) RETURN_IF_FAILED(JsonObject::ReadFile(file, earlier));
  std::string password = earlier["password"].Text();
  if (password.empty()) password = RandomToken();
  RETURN_IF_FAILED(context_.accounts.SetAdministratorPassword(password));

  JsonObject connection = Urls();
  connection.Set("username", kAdministratorName);
  connection.Set("password", password);
  return file.Write(connection.ToString(JsonStyle::kIndented) + '\n', 0600);
}

}  // namespace zandrel::server
