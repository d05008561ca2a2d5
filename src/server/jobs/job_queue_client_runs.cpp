#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "server/jobs/job_queue.h"
#include "server/jobs/job_queue_records.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("JobQueue");
constexpr std::string_view kClientRunLost =
    "The client that ran the tool stopped answering: the server heard nothing from it for {} seconds, and took it as "
    "lost.";

// The field of /proc/<pid>/stat that gives when the process started, counted from its first field, the ID.
constexpr size_t kStartTimeField = 22;

// When the process started, in clock ticks since the system booted; nothing for a process that is not there.
std::optional<int64_t> ProcessStart(int process) {
  if (process <= 0) return std::nullopt;
  // Read as a stream: the system gives such files no size.
  std::ifstream file(fmt::format("/proc/{}/stat", process));
  std::string stat;
  if (!std::getline(file, stat)) return std::nullopt;
  // The second field, the program's name in parentheses, may hold spaces.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  const std::vector<std::string> fields = Split(Trim(stat.substr(name_end + 1)), ' ');
  constexpr size_t kFirstAfterName = 3;
  if (fields.size() <= kStartTimeField - kFirstAfterName) return std::nullopt;
  return ParseInteger(fields[kStartTimeField - kFirstAfterName]);
}

}  // namespace

HRESULT JobQueue::OpenClientRun(const Caller& caller, std::string title, int process, std::string& id) {
  id = "j" + NewRecordId();
  const Job job{
      .id = id, .title = std::move(title), .owner = caller.name, .submitted = UtcNow(), .state = JobState::kExecuting};
  const std::lock_guard lock(mutex_);
  if (stopping_) return Fail(kServiceStopped, "The server is stopping.");
  // Recorded as any job is, so that a server that starts again fails it, and knows that its client may live on.
  ClientProcess client;
  if (const std::optional<int64_t> start = ProcessStart(process)) client = {process, *start};
  JsonObject record = job.ToRecord();
  record.Set(kInClient, true);
  SetClientProcess(record, client.id, client.start);
  RETURN_IF_FAILED(records_.Put(kOpenJob, id, record));
  open_jobs_[id] = std::make_shared<OpenJob>(
      OpenJob{.job = job, .in_client = true, .heard = std::chrono::steady_clock::now(), .client = client});
  StartWatchingClientRuns();
  kLog.Log(LogLevel::kProgress, LogCode::kStep, "A client runs {} as the job {}.",
           job.title.empty() ? "a tool" : job.title, id);
  return S_OK;
}

HRESULT JobQueue::BeatClientRun(const std::string& id) {
  const std::lock_guard lock(mutex_);
  const auto found = open_jobs_.find(id);
  if (found == open_jobs_.end() || !found->second->in_client) {
    return Fail(E_FILENOTFOUND, "No tool runs in a client as the job '{}'.", id);
  }
  found->second->heard = std::chrono::steady_clock::now();
  return S_OK;
}

HRESULT JobQueue::CloseClientRun(const std::string& id, bool succeeded) {
  std::optional<Job> lost;
  {
    const std::lock_guard lock(mutex_);
    const auto found = open_jobs_.find(id);
    if (found != open_jobs_.end() && found->second->in_client) {
      End(*found->second, succeeded);
    } else if (const auto late = lost_in_clients_.find(id); late != lost_in_clients_.end()) {
      lost = std::move(late->second);
      lost_in_clients_.erase(late);
      if (const HRESULT hr = records_.Erase(kLostClientRun, id); FAILED(hr)) {
        kLog.LogErrorInfo("The record of a client's run that was lost cannot be removed.", hr);
      }
    } else {
      return Fail(E_FILENOTFOUND, "No tool runs in a client as the job '{}'.", id);
    }
  }
  CallEndCallbacks();
  if (!lost) return S_OK;
  if (on_every_end_) on_every_end_(*lost, true);
  return Fail(E_FILENOTFOUND, "The client that ran the job '{}' was taken as lost.", id);
}

HRESULT JobQueue::RefuseIfLostInClient(const std::string& id) {
  if (!IsLostInClient(id)) return S_OK;
  return Fail(E_FILENOTFOUND, "The client that runs the job '{}' was taken as lost: what it makes now is nobody's.",
              id);
}

bool JobQueue::IsLostInClient(const std::string& id) {
  const std::lock_guard lock(mutex_);
  return lost_in_clients_.contains(id);
}

bool JobQueue::MayLiveOnInClient(const std::string& id) {
  const std::lock_guard lock(mutex_);
  if (!lost_in_clients_.contains(id)) return false;
  // A client whose process the server cannot see, as one on another machine, is not waited for: its crash would hold
  // what it marked for ever.
  const auto client = lost_clients_.find(id);
  return client != lost_clients_.end() && ProcessStart(client->second.id) == client->second.start;
}

void JobQueue::KeepLostInClient(const Job& job, const ClientProcess& client) {
  lost_in_clients_.emplace(job.id, job);
  if (client.id > 0) lost_clients_[job.id] = client;
  JsonObject record = job.ToRecord();
  SetClientProcess(record, client.id, client.start);
  if (const HRESULT hr = records_.Put(kLostClientRun, job.id, record); FAILED(hr)) {
    kLog.LogErrorInfo("The loss of a client's run cannot be recorded.", hr);
  }
}

void JobQueue::StartWatchingClientRuns() {
  if (!client_watch_.joinable()) client_watch_ = std::jthread([this] { WatchClientRuns(); });
}

// A client that has ended writes nothing more, so what its lost run made can be settled for good, and the run
// forgotten, without waiting for a close that never comes.
std::vector<Job> JobQueue::ForgetRunsOfEndedClients() {
  std::vector<Job> ended;
  for (auto client = lost_clients_.begin(); client != lost_clients_.end();) {
    if (ProcessStart(client->second.id) == client->second.start) {
      ++client;
      continue;
    }
    const std::string id = client->first;
    client = lost_clients_.erase(client);
    const auto lost = lost_in_clients_.find(id);
    if (lost == lost_in_clients_.end()) continue;
    ended.push_back(std::move(lost->second));
    lost_in_clients_.erase(lost);
    if (const HRESULT hr = records_.Erase(kLostClientRun, id); FAILED(hr)) {
      kLog.LogErrorInfo("The record of a client's run that was lost cannot be removed.", hr);
    }
  }
  return ended;
}

void JobQueue::WatchClientRuns() {
  std::unique_lock lock(mutex_);
  auto last_look = std::chrono::steady_clock::now();
  while (!stopping_) {
    client_runs_watched_.wait_for(lock, kReapingInterval, [&] { return stopping_; });
    if (stopping_) return;
    const std::chrono::seconds beat(site_.settings.worker_heartbeat_seconds);
    const std::chrono::seconds silence = beat * kSilentBeats;
    const auto now = std::chrono::steady_clock::now();
    // A server that did not run for a while, as one that was suspended, has not read the beats sent meanwhile: the
    // silence was its own, and its clients are heard from now on.
    if (now - last_look > kReapingInterval + beat) {
      for (const auto& [id, open] : open_jobs_) open->heard = std::max(open->heard, now);
    }
    last_look = now;
    std::vector<std::shared_ptr<OpenJob>> silent;
    for (const auto& [id, open] : open_jobs_) {
      if (open->in_client && now - open->heard > silence) silent.push_back(open);
    }
    const std::vector<Job> settled = ForgetRunsOfEndedClients();
    if (silent.empty() && settled.empty()) continue;
    for (const std::shared_ptr<OpenJob>& open : silent) {
      kLog.Warning("The client that ran {} as the job {} went silent.", open->job.title, open->job.id);
      open->job.AddError(fmt::format(kClientRunLost, silence.count()));
      open->lost = true;
      End(*open, false);
      KeepLostInClient(open->job, open->client);
    }
    lock.unlock();
    CallEndCallbacks();
    // Told once the settling has run, so that whoever reads it may count on what the run made being settled.
    for (const Job& job : settled) {
      if (on_every_end_) on_every_end_(job, true);
      kLog.Log(LogLevel::kProgress, LogCode::kStep,
               "The client of the job {}, which was taken as lost, has ended: what it made is settled.", job.id);
    }
    lock.lock();
    last_look = std::chrono::steady_clock::now();
  }
}

}  // namespace zandrel::server
