#pragma once

#include <memory>

#include "platform/client/admin/server_admin.h"
#include "platform/client/jobs/gp_server.h"
#include "support/process.h"

namespace zandrel {

// What `zandrel run ... --json` reported.
struct ToolOutcome {
  int exit_status = -1;
  JsonObject json;

  bool Succeeded() const { return exit_status == 0; }
  std::string Output(std::string_view name) const { return json["outputs"][name].Text(); }
  std::string Parameter(std::string_view name) const { return json["parameters"][name].Text(); }
  // One to a line. `severity` is "info", "warning" or "error"; the empty one takes all.
  std::string Messages(std::string_view severity = {}) const;
  bool HasMessage(int code) const;
};

// A job that has ended.
struct JobOutcome {
  std::string id;
  JobStatus status = JobStatus::kNew;
  std::string messages;  // One to a line.
  std::vector<GPData> results;
};

// The real `zandrel-server`, on a free port, with its folder in `TestFolder()`. While it lives, this process and the
// programs that it starts are signed in to its portal as the administrator, and all waits are a hundred times shorter.
// A step that should work and does not throws, which ends the test. The target of the test needs RUNS_PROGRAMS.
// The passwords and tokens that it hands out must appear in no result of `Run`, and, once it has stopped, in no file
// of the test's but the server's connection file, which keeps the first password.
//
//   TestServer server({{"instances", 1}});
//   const std::string url = server.CreateMapService("City/Roads");
//   const ToolOutcome outcome = server.Run("DeleteMapServerCache", {"input_service=" + url});
//   EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
class TestServer {
 public:
  // The settings are those of docs/server-api.md; here "instances" is 2 unless they say otherwise. `environment` holds
  // "NAME=value" entries for the server and its workers.
  explicit TestServer(const JsonObject& settings = {}, std::vector<std::string> environment = {});
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();

  const FileSystemPath& Root() const { return root_; }
  std::string RestUrl() const { return Connection().RestUrl(); }
  std::string AdminUrl() const { return Connection().AdminUrl(); }
  std::string PortalUrl() const { return connection_file_["portalUrl"].Text(); }
  std::string SharingUrl() const { return PortalUrl() + "/sharing/rest"; }
  std::string AdministratorPassword() const { return connection_file_["password"].Text(); }
  // What the server and its workers have logged.
  std::string Log() const;

  // All of these act as the administrator.
  const ServerAdmin& Admin() const { return admin_; }
  const ServerConnection& Connection() const { return admin_.Connection(); }
  const RestConnection& Rest() const { return Connection().Rest(); }
  JsonObject Get(const std::string& url, RequestParameters parameters = {}) const;
  JsonObject Post(const std::string& url, RequestParameters parameters = {}) const;
  // Publishes an item through the portal as the administrator, and waits until the service stands: the answer of
  // `PublishAndWait` (portal_publishing.h).
  JsonObject Publish(RequestParameters parameters) const;

  // Makes an ordinary user, whose password is "<name>-password", and gives a token of that user.
  std::string CreateUser(const std::string& name) const;
  RestConnection WithToken(const std::string& token) const;
  // Changes who is signed in to the portal: "admin", or a user made above.
  void SignInAs(const std::string& name) const;

  // Each gives the service's REST URL. A name may have a folder ("City/Roads"), which is made. `extra` is merged into
  // the configuration, at any depth: `{{"properties", JsonObject{{"exportTilesAllowed", "true"}}}}`. Its member "owner"
  // names the owner. Without a file, the samples of sample_data.h are served. In the containerised mode the folder of
  // a map document is uploaded as the service's input.
  std::string CreateMapService(const std::string& name, const JsonObject& extra = {},
                               FileSystemPath document = {}) const;
  std::string CreateImageService(const std::string& name, const JsonObject& extra = {},
                                 FileSystemPath raster = {}) const;
  // A hosted one, over every table of a GeoPackage, which is registered as a data store.
  std::string CreateFeatureService(const std::string& name, const JsonObject& extra = {},
                                   FileSystemPath database = {}) const;
  std::string CreateService(const std::string& name, std::string_view type, const JsonObject& extra = {},
                            const std::string& upload_id = {}) const;
  // The `extra` that makes a service hosted.
  static JsonObject Hosted() { return {{"portalProperties", JsonObject{{"isHosted", true}}}}; }

  // The folder with conf.xml of a service's cache in the server's own cache directory, whether it exists or not.
  FileSystemPath CacheFolder(const std::string& name, std::string_view type = ServiceType::kMapServer,
                             std::string_view map_name = "Layers") const;

  // Runs `zandrel run <tool> <arguments> --json`: as a client of the server, or as the server would run it.
  ToolOutcome Run(const std::string& tool, std::vector<std::string> arguments = {}) const;
  ToolOutcome RunInside(const std::string& tool, std::vector<std::string> arguments = {}) const;
  // From here on, tools that this process runs itself run as the server would run them.
  void Enter() const;

  // `service` is "CachingTools" and so on.
  GPServer SystemService(std::string_view service) const;
  JobOutcome RunJob(std::string_view service, std::string_view task, const std::vector<GPData>& inputs = {}) const;
  JobOutcome WaitForJob(const std::string& id) const;

  pid_t ProcessId() const;
  // The workers that run: one that was killed and only waits to be reaped is none of them.
  std::vector<pid_t> WorkerIds() const;
  // Stops every worker with SIGSTOP and tells whether the job was still open then, which means it is held in its work
  // until the workers go on or are killed. A job that had ended already has its workers go on, and gives false: a
  // short job can end between the moment that a test sees and the stop.
  bool HoldWorkersOf(const std::string& job) const;
  // A job that `submit` makes under a name, held by `HoldWorkersOf` once `reached` is true of that name. Each try has a
  // name of its own, `base` and its number; a job that ends before it is held is left for another try.
  struct HeldJob {
    std::string name;
    std::string id;
  };
  HeldJob HoldJob(const std::string& base, const std::function<std::string(const std::string&)>& submit,
                  const std::function<bool(const std::string&)>& reached) const;
  // Kills every worker with SIGKILL, and the server too when `server_too`, which then starts again.
  void KillWorkers(bool server_too);
  // Ends the server with a signal, and gives its exit status. `Start` brings it back, on another port.
  int Stop(int signal);
  void Start();

 private:
  FileSystemPath root_;
  std::vector<std::string> environment_;
  std::unique_ptr<Process> process_;
  JsonObject connection_file_;
  ServerAdmin admin_;
  mutable std::vector<std::string> secrets_;
};

// Caches the sample map as the vector tile service Base on `server`, exports levels 7 to 12 as a vector tile package
// and downloads it to `package`. A failure fails the test.
void ExportSampleVectorTilePackage(const TestServer& server, const FileSystemPath& package);

}  // namespace zandrel
