/*
 * Runs a machine that works for a server elsewhere. RunJoinedMachine takes the token, asks the
 * admin URL for the channel's port, connects, and hands the socket to JoinedMachine, whose Join
 * must succeed before Serve. Serve reads orders and cancels on one thread; each order gets a
 * thread that finds or starts a worker, passes its reports on to the server, and puts the worker
 * back for the next job. These threads share the idle workers, the running jobs and the early
 * cancels under one mutex.
 */
#include "server/jobs/joined_machine.h"

#include <netdb.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/url.h"
#include "server/jobs/json_channel.h"
#include "server/jobs/worker_process.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("Machine");

HRESULT TakeToken(std::string& token) {
  const std::string variable(kMachineTokenVariable);
  token = GetEnvironmentVariable(variable).value_or("");
  unsetenv(variable.c_str());
  if (token.empty()) return Fail(E_INVALIDARG, "A machine needs its token in the variable {}.", variable);
  return S_OK;
}

// A machine that its server started dies with it, even when the server is killed.
void EndWithParent() {
  const std::string variable(kMachineParentVariable);
  const std::optional<std::string> parent = GetEnvironmentVariable(variable);
  unsetenv(variable.c_str());
  if (!parent) return;
  // The signal is asked for first and the parent compared afterwards. Had the server died before
  // prctl, no signal would come, but getppid would no longer give its id.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(getppid()) != *parent) std::_Exit(EXIT_FAILURE);
}

HRESULT ConnectTo(const std::string& host, int port, int& descriptor) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    return Fail(E_FAIL, "Cannot find the server's host '{}'.", host);
  }
  descriptor = -1;
  for (const addrinfo* address = found; address && descriptor < 0; address = address->ai_next) {
    // SOCK_CLOEXEC keeps the connection out of programs that this process executes, which could
    // otherwise hold it open after the machine has ended.
    descriptor = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (descriptor >= 0 && connect(descriptor, address->ai_addr, address->ai_addrlen) != 0) {
      // Back to -1, so that the loop tries the host's next address, for instance IPv4 after IPv6.
      close(std::exchange(descriptor, -1));
    }
  }
  freeaddrinfo(found);
  if (descriptor < 0) return Fail(E_FAIL, "Cannot reach the server's machine channel at {}:{}.", host, port);
  return S_OK;
}

// The workers of a machine on another host find the server through a connection file of their own root, without the
// administrator's password: they act as the user of each job.
HRESULT WriteConnectionFile(const FileSystemPath& root, const JsonObject& urls) {
  const FileSystemPath file = root / "connection.json";
  // An existing file is kept, whatever URLs the server gives now.
  if (file.Exists()) return S_OK;
  JsonObject connection;
  for (const std::string_view name : {"restUrl", "adminUrl", "portalUrl"}) connection.Set(name, urls[name].Text());
  return file.Write(connection.ToString(JsonStyle::kIndented) + '\n', 0600);
}

// The server tells at its admin URL where machines join it.
HRESULT ConnectToServer(const std::string& admin_url, const FileSystemPath& root, int& descriptor) {
  const std::optional<Url> url = ParseUrl(admin_url);
  if (!url) return Fail(E_INVALIDARG, "'{}' is not the URL of a server's administration.", admin_url);
  JsonObject reply;
  RETURN_IF_FAILED(RestConnection().Get(admin_url + "/machines/join", reply));
  RETURN_IF_FAILED(WriteConnectionFile(root, reply));
  // The reply gives the port, and the admin URL the host. A missing port counts as 0, which is
  // refused below.
  const int port = reply["channelPort"].AsInt().value_or(0);
  if (port <= 0) return Fail(E_FAIL, "The server at {} takes no machines.", UrlWithoutSecrets(admin_url));
  return ConnectTo(url->host, port, descriptor);
}

class JoinedMachine {
 public:
  JoinedMachine(FileSystemPath root, std::string name, int descriptor)
      : root_(std::move(root)), name_(std::move(name)), server_(descriptor) {}

  HRESULT Join(const std::string& token) {
    server_.Send({{"machine", name_}, {"token", token}, {"heartbeats", true}});
    const std::optional<JsonObject> answer = server_.Receive();
    if (!answer) return Fail(E_FAIL, "The server closed the connection before it took the machine '{}'.", name_);
    if (!(*answer)["accepted"].AsBool().value_or(false)) {
      return Fail(E_ACCESSDENIED, "The server refused the machine '{}': {}", name_, (*answer)["error"].Text());
    }
    // The server sets the pace: with 10, this side beats every 10 seconds, and takes the server as
    // lost after 30 seconds without a byte. With 0, or no value, there are no beats and no limit.
    heartbeat_ = std::chrono::seconds((*answer)["heartbeat"].AsInt().value_or(0));
    if (heartbeat_ > std::chrono::seconds(0)) {
      server_.SetSilenceLimit(heartbeat_ * kSilentBeats);
      // Detached threads use this object without owning it. That holds because none starts before
      // the server has accepted the machine, and after that Serve never returns.
      std::thread([this] { Beat(); }).detach();
    }
    return S_OK;
  }

  // Until the server goes; then the workers go too, as their channels close with this process.
  [[noreturn]] void Serve() {
    while (std::optional<JsonObject> message = server_.Receive()) {
      if (message->Has("heartbeat")) continue;
      if (message->Has("cancel")) {
        Cancel((*message)["cancel"].Text());
      } else {
        // A thread for each job leaves this one free to read cancels and heartbeats while jobs
        // run. It takes a copy of the order, as `message` is replaced by the next one.
        std::thread([this, order = *message] { RunJob(order); }).detach();
      }
    }
    if (server_.WentSilent()) {
      kLog.Warning("The server has sent nothing for {} seconds, and is taken as lost: the machine ends.",
                   (heartbeat_ * kSilentBeats).count());
    }
    // Leaves without running destructors, since job threads may still be using this object.
    std::_Exit(EXIT_SUCCESS);
  }

 private:
  [[noreturn]] void Beat() {
    while (true) {
      std::this_thread::sleep_for(heartbeat_);
      server_.Send({{"heartbeat", true}});
    }
  }

  void Cancel(const std::string& job_id) {
    const std::lock_guard lock(mutex_);
    if (const auto running = running_.find(job_id); running != running_.end()) {
      running->second->Channel().Send({{"cancel", job_id}});
    } else {
      // The job's thread may not have given the order to a worker yet. The id waits here until
      // StartJob finds it.
      cancelled_.insert(job_id);
    }
  }

  void RunJob(JsonObject order) {
    const std::string job_id = order["jobId"].Text();
    std::shared_ptr<WorkerProcess> worker;
    const FileSystemPath scratch = root_ / "machines" / name_ / "scratch" / job_id;
    if (const HRESULT hr = StartJob(order, scratch, worker); FAILED(hr)) {
      server_.Send({{"jobId", job_id}, {"succeeded", false}, {"error", DescribeFailure(hr)}});
      return;
    }
    bool ended = false;
    while (std::optional<JsonObject> report = worker->Channel().Receive()) {
      // A worker's beats stop here: they only restart its silence limit, and the machine sends the
      // server its own.
      if (report->Has("heartbeat")) continue;
      report->Set("jobId", job_id);
      server_.Send(*report);
      // The presence of "succeeded", whether true or false, marks the last report.
      ended = report->Has("succeeded");
      if (ended) break;
    }
    IgnoreFailure(scratch.DeleteTree());
    const std::lock_guard lock(mutex_);
    running_.erase(job_id);
    // Only a worker that reported the job's end is used again. For the others the last report is
    // made here, as the server would get none from them.
    if (ended) {
      idle_.push_back(worker);
    } else if (worker->Channel().WentSilent()) {
      server_.Send({{"jobId", job_id},
                    {"succeeded", false},
                    {"error", fmt::format("The worker process on the machine {} stopped answering: it had sent nothing "
                                          "for {} seconds, and was ended.",
                                          name_, order["heartbeatSeconds"].AsInt().value_or(0) * kSilentBeats)}});
    } else {
      server_.Send({{"jobId", job_id},
                    {"succeeded", false},
                    {"error", fmt::format("The worker process on the machine {} ended unexpectedly.", name_)}});
    }
  }

  HRESULT StartJob(JsonObject& order, const FileSystemPath& scratch, std::shared_ptr<WorkerProcess>& worker) {
    RETURN_IF_FAILED(scratch.CreateDirectories());
    order.Set("scratch", scratch.Text());
    const std::string job_id = order["jobId"].Text();
    {
      const std::lock_guard lock(mutex_);
      // Takes the worker put back last, and drops those that have ended since: if the last is dead
      // and the one before it alive, the second round finds the live one.
      while (!idle_.empty() && !worker) {
        worker = std::move(idle_.back());
        idle_.pop_back();
        if (worker->HasEnded()) worker.reset();
      }
    }
    // Started outside the lock, so that it does not hold up Cancel or other jobs.
    if (!worker) RETURN_IF_FAILED(WorkerProcess::Start(root_, worker));
    // Set for each order, as a reused worker still has the limit of its last one. A heartbeat of 5
    // seconds gives 15, and 0 gives no limit.
    worker->Channel().SetSilenceLimit(
        std::chrono::seconds(order["heartbeatSeconds"].AsInt().value_or(0) * kSilentBeats));
    worker->Channel().Send(order);
    const std::lock_guard lock(mutex_);
    // Registered after the order is sent, so that Cancel cannot reach the worker ahead of it. A
    // cancel that came in the meantime is in cancelled_, and is passed on now under the same lock.
    running_[job_id] = worker;
    if (cancelled_.erase(job_id) > 0) worker->Channel().Send({{"cancel", job_id}});
    return S_OK;
  }

  const FileSystemPath root_;
  const std::string name_;
  JsonChannel server_;
  std::chrono::seconds heartbeat_{0};
  // Guards idle_, running_ and cancelled_.
  std::mutex mutex_;
  std::vector<std::shared_ptr<WorkerProcess>> idle_;
  std::map<std::string, std::shared_ptr<WorkerProcess>> running_;
  std::set<std::string> cancelled_;  // Before the job's worker had it.
};

}  // namespace

HRESULT RunJoinedMachine(const std::string& admin_url, const std::string& name, const FileSystemPath& root) {
  EndWithParent();
  std::string token;
  RETURN_IF_FAILED(TakeToken(token));
  // The name becomes a folder under "machines", so it may hold no path separator.
  if (name.empty() || name.find_first_of("/\\ ") != std::string::npos) {
    return Fail(E_INVALIDARG, "'{}' cannot name a machine.", name);
  }
  setenv(kMachineVariable, name.c_str(), 1);
  // Its log is in its root, beside those of its workers.
  SetServerEnvironment(ServerEnvironment{.root = root});
  RETURN_IF_FAILED((root / "machines" / name).CreateDirectories());
  int descriptor = -1;
  RETURN_IF_FAILED(ConnectToServer(admin_url, root, descriptor));
  JoinedMachine machine(root, name, descriptor);
  RETURN_IF_FAILED(machine.Join(token));
  machine.Serve();
}

}  // namespace zandrel::server
