/*
 * Runs the built server as a child process in a folder of its own and drives it through its REST,
 * admin and portal interfaces. `Start` reads the connection file that the server leaves in its
 * root and renews from it all that depends on the port; the other methods build on that state.
 * Tools run as further child processes, whose JSON report becomes a `ToolOutcome`. Passwords and
 * tokens are gathered in `secrets_` along the way, checked against the output of each tool, and
 * against the files of the test when the server object goes. Other methods stop, hold or kill
 * worker processes to test recovery.
 */
#include "support/test_server.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/client/admin/enter_server.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/tiles/storage/cache_layout.h"
#include "support/portal_publishing.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

constexpr const char* kTimeScale = "ZANDREL_TIME_SCALE";

// Throws instead of using an ASSERT macro, because most callers return a value.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw std::runtime_error(fmt::format("{}: {}", ToString(hr), DescribeFailure(hr)));
}

// `extra` wins. Only where both sides hold an object are they merged member by member; anything
// else, arrays included, is replaced whole. {"properties": {"a": 1}} with {"properties": {"b": 2}}
// gives {"properties": {"a": 1, "b": 2}}.
JsonObject Merged(JsonObject base, const JsonObject& extra) {
  for (const auto& [name, value] : extra) {
    const bool both_objects = base[name].AsObject() && value.AsObject();
    base.Set(name, both_objects ? JsonValue(Merged(base[name].Members(), value.Members())) : value.Clone());
  }
  return base;
}

// The property is the base of the merge, so a test can still override it through `extra`.
JsonObject WithProperty(std::string_view name, const std::string& value, const JsonObject& extra) {
  return Merged({{"properties", JsonObject{{std::string(name), value}}}}, extra);
}

// The type is part of the folder name, so a map service and an image service of one name do not
// share sample files. A name such as "City/Roads" gives a nested folder.
FileSystemPath SampleFolder(const std::string& name, std::string_view type) {
  return TestFolder() / "samples" / fmt::format("{}.{}", name, type);
}

// Guards `secrets_`, which const methods such as `CreateUser` and `Run` use, so that a test may
// call these from several threads.
std::mutex secrets_guard;

// The secrets that a text holds.
std::string Revealed(const std::string& text, const std::vector<std::string>& secrets) {
  std::string revealed;
  for (const std::string& secret : secrets) {
    // An empty secret would be found in any text.
    if (!secret.empty() && Contains(text, secret)) revealed += " '" + secret + "'";
  }
  return revealed;
}

// Every file below the test's folders but the servers' connection files.
void ExpectNoFileReveals(const std::vector<std::string>& secrets) {
  namespace fs = std::filesystem;
  // Takes the errors of the walk, which would otherwise be thrown, for instance when a file
  // vanishes meanwhile.
  std::error_code gone;
  const fs::path sandbox = TestFolder().Parent().Text();
  for (fs::recursive_directory_iterator entry(sandbox, gone), end; entry != end; entry.increment(gone)) {
    // What programs wrote to stdout and stderr; `Run` reads it itself.
    const fs::path extension = entry->path().extension();
    if (entry->path().parent_path() == sandbox && (extension == ".out" || extension == ".err")) continue;
    if (!entry->is_regular_file(gone) || entry->path().filename() == "connection.json") continue;
    std::ifstream file(entry->path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(file), {}};
    const std::string revealed = Revealed(content, secrets);
    EXPECT_EQ(revealed, "") << entry->path() << " holds a secret";
  }
}

}  // namespace

std::string ToolOutcome::Messages(std::string_view severity) const {
  std::string text;
  for (const JsonValue& message : json["messages"].Elements()) {
    if (severity.empty() || message["severity"].Text() == severity) text += message["text"].Text() + '\n';
  }
  return text;
}

bool ToolOutcome::HasMessage(int code) const {
  const JsonArray messages = json["messages"].Elements();
  return std::any_of(messages.begin(), messages.end(), [&](const JsonValue& m) { return m["code"].AsInt() == code; });
}

TestServer::TestServer(const JsonObject& settings, std::vector<std::string> environment)
    : root_(TestFolder() / "server"), environment_(std::move(environment)) {
  // A second server in the same test gets "server2", the next "server3".
  for (int number = 2; root_.Exists(); ++number) root_ = TestFolder() / fmt::format("server{}", number);
  // Has to be set before `Start`, because the server inherits the environment of this process, as
  // do the tools that `Run` starts.
  setenv(kTimeScale, "0.01", 1);
  Check(root_.CreateDirectory());
  Check((root_ / "settings.json").Write(Merged({{"instances", 2}}, settings).ToString()));
  Start();
}

TestServer::~TestServer() {
  // Empty when the test has stopped the server itself.
  if (process_) {
    EXPECT_EQ(Stop(SIGTERM), 0);
  }
  unsetenv(kTimeScale);
  // Comes after the stop, so that what the server writes while it shuts down is searched too.
  ExpectNoFileReveals(secrets_);
}

// Port 0 lets the system choose, so URLs taken before a restart no longer hold afterwards.
void TestServer::Start() {
  const std::vector<std::string> command = {BuiltProgram("zandrel-server"), "--root", root_.Text(), "--port", "0"};
  process_ = std::make_unique<Process>(command, environment_);
  // Waits for a whole line on stdout, or for an error message on stderr. With nothing on stdout by
  // then, the start counts as failed.
  Eventually([&] { return process_->Out().ends_with('\n') || Contains(process_->Err(), "zandrel-server: "); });
  if (process_->Out().empty()) throw std::runtime_error("The server did not start. " + process_->Err());

  // Read anew at each start. `AdministratorPassword` and `PortalUrl` take their values from it, so
  // it must precede the sign-in below.
  Check(JsonObject::ReadFile(root_ / "connection.json", connection_file_));
  ServerConnectionName name;
  ServerConnection connection;
  Check(ServerConnectionName::FromFile(root_, name));
  Check(ServerConnection::Open(name, connection));
  admin_ = ServerAdmin(connection);
  secrets_.push_back(AdministratorPassword());
  SignInAs("admin");
}

int TestServer::Stop(int signal) {
  process_->Signal(signal);
  // `process_` is emptied before the wait, so the destructor does not try to stop the same process
  // again.
  const ProcessResult result = std::exchange(process_, nullptr)->Wait();
  fmt::print(stderr, "{}", result.err);
  return result.exit_status;
}

std::string TestServer::Log() const {
  const FileSystemPath file = root_ / "logs/zandrel.log";
  return file.Exists() ? ReadTestFile(file) : "";
}

JsonObject TestServer::Get(const std::string& url, RequestParameters parameters) const {
  JsonObject reply;
  Check(Rest().Get(url, reply, std::move(parameters)));
  return reply;
}

JsonObject TestServer::Post(const std::string& url, RequestParameters parameters) const {
  JsonObject reply;
  Check(Rest().Post(url, std::move(parameters), reply));
  return reply;
}

JsonObject TestServer::Publish(RequestParameters parameters) const {
  JsonObject reply;
  Check(PublishAndWait(Rest(), SharingUrl() + "/content/users/admin/publish", std::move(parameters), reply));
  return reply;
}

// The account fields serve both requests: the first makes the user, the second signs in as that
// user for the token. Both secrets are recorded, and the lock is taken only after the requests are
// done.
std::string TestServer::CreateUser(const std::string& name) const {
  const RequestParameters account = {{"username", name}, {"password", name + "-password"}};
  Post(SharingUrl() + "/community/createUser", account);
  std::string token = Post(SharingUrl() + "/generateToken", account)["token"].Text();
  const std::lock_guard lock(secrets_guard);
  secrets_.insert(secrets_.end(), {name + "-password", token});
  return token;
}

RestConnection TestServer::WithToken(const std::string& token) const {
  return RestConnection(ExternalIdentity(PortalUrl(), {token}));
}

// Derives the password from the name, so apart from "admin" it works only for users made with the
// password rule of `CreateUser`.
void TestServer::SignInAs(const std::string& name) const {
  PortalConnection portal(PortalUrl());
  Check(portal.SignIn(name, name == "admin" ? AdministratorPassword() : name + "-password"));
  const std::lock_guard lock(secrets_guard);
  secrets_.push_back(portal.Token().token);
}

std::string TestServer::CreateMapService(const std::string& name, const JsonObject& extra,
                                         FileSystemPath document) const {
  if (document.IsEmpty()) document = WriteSampleMap(SampleFolder(name, ServiceType::kMapServer));
  // Here the server can be given the document's own path. Otherwise the document is uploaded first
  // and named by its place in the upload.
  if (!Connection().IsTarrowind()) {
    return CreateService(name, ServiceType::kMapServer, WithProperty("filePath", document.Text(), extra));
  }
  // Lies outside `TestFolder()`, so that zipping a document's folder there does not take in the
  // archive itself.
  const FileSystemPath archive = TestFolder().Parent() / "input.zip";
  ZipWriter writer;
  std::string upload_id;
  Check(writer.Open(archive));
  // The whole folder goes along, so data next to the document reaches the server too.
  Check(writer.AddFolder(document.Parent()));
  Check(writer.Commit());
  Check(admin_.Upload(archive, upload_id));
  const std::string path = "${tolvarinput}/" + document.FileName();
  return CreateService(name, ServiceType::kMapServer, WithProperty("filePath", path, extra), upload_id);
}

std::string TestServer::CreateImageService(const std::string& name, const JsonObject& extra,
                                           FileSystemPath raster) const {
  if (raster.IsEmpty()) raster = WriteSampleRaster(SampleFolder(name, ServiceType::kImageServer));
  return CreateService(name, ServiceType::kImageServer, WithProperty("path", raster.Text(), extra));
}

// Two steps: the database is registered as a data store, then the service names that store as its
// source. The store's path has no further folders: "City/Roads" becomes
// "/enterpriseDatabases/City_Roads".
std::string TestServer::CreateFeatureService(const std::string& name, const JsonObject& extra,
                                             FileSystemPath database) const {
  if (database.IsEmpty()) database = WriteSampleData(SampleFolder(name, ServiceType::kFeatureServer));
  std::string connection;
  Check(BuildConnectString(EnterpriseConnection(database), connection));
  const std::string store = "/enterpriseDatabases/" + ReplaceAll(name, "/", "_");
  const JsonObject item{{"path", store}, {"type", "egdb"}, {"info", JsonObject{{"connectionString", connection}}}};
  Post(AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});

  const JsonObject source{{"database", JsonObject{{"datasource", JsonObject{{"name", store}}}}}};
  return CreateService(name, ServiceType::kFeatureServer,
                       Merged({{"jsonProperties", JsonObject{{"adminServiceInfo", source}}}}, extra));
}

std::string TestServer::CreateService(const std::string& name, std::string_view type, const JsonObject& extra,
                                      const std::string& upload_id) const {
  // Without a slash `find` gives npos, and npos + 1 wraps round to 0, which means no folder.
  // "City/Roads" gives 5: the folder is "City", the service "Roads", and the request goes to
  // "services/City/createService".
  const size_t name_start = name.find('/') + 1;
  if (name_start > 0) {
    const HRESULT hr = admin_.CreateFolder(name.substr(0, name_start - 1));
    // Several services may share a folder, so one that exists already is no failure.
    if (hr != E_ALREADYEXISTS) Check(hr);
  }
  JsonObject configuration = Merged({{"serviceName", name.substr(name_start)}, {"type", type}}, extra);
  // The owner travels as a request parameter of its own, not as part of the configuration.
  configuration.Remove("owner");
  Post(fmt::format("{}/services/{}createService", AdminUrl(), name.substr(0, name_start)),
       {{"service", configuration.ToString()}, {"owner", extra["owner"].Text()}, {"uploadId", upload_id}});
  return Connection().ServiceRestUrl(name, type);
}

FileSystemPath TestServer::CacheFolder(const std::string& name, std::string_view type,
                                       std::string_view map_name) const {
  FileSystemPath folder;
  Check(CacheUtils::GetServiceCacheFolder(root_ / "directories/tolvarcache", name, type == ServiceType::kImageServer,
                                          folder));
  // An image service has its conf.xml directly in the service's folder, a map service one level
  // lower, in the folder of the map.
  return type == ServiceType::kImageServer ? folder : folder / map_name;
}

ToolOutcome TestServer::Run(const std::string& tool, std::vector<std::string> arguments) const {
  arguments.insert(arguments.begin(), {BuiltProgram("zandrel"), "run", tool, "--json"});
  const ProcessResult result = RunProgram(arguments);
  {
    const std::lock_guard lock(secrets_guard);
    // Covers stdout and stderr, and comes before parsing, so output that is not JSON is searched
    // as well.
    EXPECT_EQ(Revealed(result.out + result.err, secrets_), "") << tool << " tells a secret";
  }
  ToolOutcome outcome{result.exit_status};
  // Only output that cannot be parsed throws. A tool that fails but reports in JSON comes back as
  // an outcome, for the test to judge by its exit status.
  if (FAILED(JsonObject::Parse(result.out, outcome.json))) {
    throw std::runtime_error(fmt::format("zandrel ended with {}: {}{}", result.exit_status, result.out, result.err));
  }
  return outcome;
}

ToolOutcome TestServer::RunInside(const std::string& tool, std::vector<std::string> arguments) const {
  arguments.insert(arguments.end(), {"--server", root_.Text()});
  return Run(tool, std::move(arguments));
}

void TestServer::Enter() const { Check(EnterServerEnvironment(root_)); }

GPServer TestServer::SystemService(std::string_view service) const {
  GPServer server;
  Check(GPServer::Open(Connection(), fmt::format("System/{}", service), server));
  return server;
}

JobOutcome TestServer::RunJob(std::string_view service, std::string_view task,
                              const std::vector<GPData>& inputs) const {
  std::string id;
  Check(SystemService(service).SubmitJob(task, inputs, id));
  return WaitForJob(id);
}

JobOutcome TestServer::WaitForJob(const std::string& id) const {
  // Jobs are looked up by id through this one service, whichever service `RunJob` submitted them
  // to.
  const GPServer service = SystemService("PublishingTools");
  JobOutcome outcome{id};
  const bool ended = Eventually([&] {
    Check(service.GetJobStatus(id, outcome.status));
    // A job that is being cancelled has not ended yet, so the wait goes on until it has its final
    // status.
    return !IsUnderway(outcome.status) && outcome.status != JobStatus::kCancelling;
  });
  std::vector<JobMessage> messages;
  // Fetched before the check for a timeout, so that the exception can show how far the job came.
  Check(service.GetJobMessages(id, messages));
  for (const JobMessage& message : messages) outcome.messages += message.description + '\n';
  if (!ended) throw std::runtime_error("The job has not ended.\n" + outcome.messages);
  // A cancelled job keeps `results` empty; for any other end, a failure to get the results throws.
  if (outcome.status != JobStatus::kCancelled) Check(service.GetJobResult(id, outcome.results));
  return outcome;
}

pid_t TestServer::ProcessId() const { return process_->Id(); }

std::vector<pid_t> TestServer::WorkerIds() const {
  std::vector<pid_t> workers = ChildProcesses(process_->Id());
  std::erase_if(workers, [](pid_t worker) { return !IsRunning(worker); });
  return workers;
}

bool TestServer::HoldWorkersOf(const std::string& job) const {
  const std::vector<pid_t> workers = WorkerIds();
  // All workers are stopped, since nothing here tells which one has the job.
  for (const pid_t worker : workers) kill(worker, SIGSTOP);
  const GPServer service = SystemService("PublishingTools");
  // Asked twice, so that an end that the worker had sent before it stopped has been taken in.
  bool open = true;
  for (int asked = 0; asked < 2 && open; ++asked) {
    // The factor is 0 the first time, so the first question comes at once and only the second
    // waits.
    std::this_thread::sleep_for(SlowBuildBound(std::chrono::milliseconds(100)) * asked);
    JobStatus status = JobStatus::kNew;
    Check(service.GetJobStatus(job, status));
    open = IsUnderway(status);
  }
  if (!open) {
    for (const pid_t worker : workers) kill(worker, SIGCONT);
  }
  return open;
}

// Tries up to five jobs, named `base` with 0 to 4 appended. `reached` must also hold for a job
// that has already ended: if it never becomes true, this throws instead of going on to the next
// try.
TestServer::HeldJob TestServer::HoldJob(const std::string& base,
                                        const std::function<std::string(const std::string&)>& submit,
                                        const std::function<bool(const std::string&)>& reached) const {
  for (int tried = 0; tried < 5; ++tried) {
    HeldJob held{.name = fmt::format("{}{}", base, tried)};
    held.id = submit(held.name);
    if (!Eventually([&] { return reached(held.name); })) throw std::runtime_error("The job never got there.\n" + Log());
    if (HoldWorkersOf(held.id)) return held;
  }
  throw std::runtime_error("Each job had ended before its workers could be stopped.");
}

void TestServer::KillWorkers(bool server_too) {
  // Taken first: the workers of a server that is killed are no longer its children.
  const std::vector<pid_t> workers = WorkerIds();
  // The server goes first, so it cannot react to the death of its workers. `Start` comes last,
  // when the old workers have been sent their signal.
  if (server_too) Stop(SIGKILL);
  for (const pid_t worker : workers) kill(worker, SIGKILL);
  if (server_too) Start();
}

void ExportSampleVectorTilePackage(const TestServer& server, const FileSystemPath& package) {
  server.CreateService("Base", ServiceType::kVectorTileServer,
                       {{"properties", JsonObject{{"filePath", WriteSampleMap(TestFolder() / "map").Text()},
                                                  {"exportTilesAllowed", "true"},
                                                  {"maxScale", "1000000"}}}});
  // Builds the cache from which the export below copies its tiles.
  ASSERT_TRUE(server.RunInside("ManageVectorTileCache", {"serviceName=Base"}).Succeeded()) << server.Log();
  const ToolOutcome exported =
      server.RunInside("ExportCache", {"service_url=Base:VectorTileServer", "levels=7-12", "thread_count=1",
                                       "tile_package=true", "copy_data_from_server=true",
                                       R"(export_options={"requestMode": "REST", "exportBy": "LevelID"})"});
  ASSERT_TRUE(exported.Succeeded()) << exported.Messages();
  // The export's output is a URL whose JSON lists the files made; the package is the first of
  // them.
  const std::string url = server.Get(exported.Output("out_service_url"))["files"].Elements()[0]["url"].Text();
  ASSERT_OK(server.Rest().Download(url, package));
}

}  // namespace zandrel
