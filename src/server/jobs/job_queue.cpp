#include "server/jobs/job_queue.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geoprocessing/distributed_jobs.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("JobQueue");
constexpr std::string_view kOpenJob = "open job";
constexpr std::string_view kEndedJob = "job";
// Kept apart from the job's record, which every status request reads.
constexpr std::string_view kEndedJobResults = "job's results";
// A run in a client that the server took as lost, until its client closes it: kept over a restart, since the client
// may outlive the server, and go on with its work under the next one.
constexpr std::string_view kLostClientRun = "client run taken as lost";
constexpr std::string_view kInClient = "inClient";
constexpr Duration kRetention = std::chrono::days(7);
constexpr std::string_view kServerStopped = "The server stopped before the job had ended.";
constexpr auto kReapingInterval = std::chrono::seconds(1);
constexpr std::string_view kClientRunLost =
    "The client that ran the tool stopped answering: the server heard nothing from it for {} seconds, and took it as "
    "lost.";

// The other lanes mostly wait, so few instances are no reason to run them one at a time.
constexpr int kLeastCapacityOfOtherLanes = 4;

// Only the parts of a spread piece of work go to the other machines.
bool IsSpread(const JobOrder& order) { return order.toolbox.empty() && order.task.lane == Lane::kParts; }

HRESULT DeleteJobFoldersOlderThan(const FileSystemPath& jobs_directory, int64_t limit) {
  std::vector<FileSystemPath> services;
  RETURN_IF_FAILED(jobs_directory.List(services, "*_gpserver"));
  for (const FileSystemPath& service : services) {
    std::vector<FileSystemPath> jobs;
    RETURN_IF_FAILED(service.List(jobs));
    for (const FileSystemPath& job : jobs) {
      if (job.ModifiedTime() < limit) RETURN_IF_FAILED(job.DeleteTree());
    }
  }
  return S_OK;
}

// The folder of a job that was open when the server stopped: what its run left, however large, is of no more use.
HRESULT DeleteJobFolder(const FileSystemPath& jobs_directory, std::string_view id) {
  std::vector<FileSystemPath> services;
  RETURN_IF_FAILED(jobs_directory.List(services, "*_gpserver"));
  for (const FileSystemPath& service : services) {
    FileSystemPath job;
    RETURN_IF_FAILED(service.Child(id, job));
    if (job.Exists()) RETURN_IF_FAILED(job.DeleteTree());
  }
  return S_OK;
}

// No job is open when the server starts, so no part is needed. Parts used to lie in the jobs directory itself, where
// those of a killed part, task or server stayed for good.
void DeleteAllParts(const FileSystemPath& jobs_directory) {
  IgnoreFailure((jobs_directory / kJobPartsFolder).DeleteTree());
  std::vector<FileSystemPath> strays;
  if (FAILED(jobs_directory.List(strays, "part{*.tif"))) return;
  for (const FileSystemPath& stray : strays) IgnoreFailure(stray.Delete());
}

constexpr std::string_view kClientProcess = "clientProcess";
constexpr std::string_view kClientProcessStart = "clientProcessStart";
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

void SetClientProcess(JsonObject& record, int id, int64_t start) {
  if (id <= 0) return;
  record.Set(kClientProcess, id);
  record.Set(kClientProcessStart, std::to_string(start));
}

std::string LossOf(const MachineLink& machine) {
  if (!machine.WentSilent()) {
    return fmt::format("The machine {} lost its connection to the server while it ran the job.", machine.Name());
  }
  return fmt::format(
      "The machine {} stopped answering while it ran the job: the server heard nothing from it for {} "
      "seconds, and took it as lost.",
      machine.Name(), machine.SilenceLimit().count());
}

}  // namespace

HRESULT JobQueue::Recover() {
  std::vector<JsonObject> interrupted;
  RETURN_IF_FAILED(records_.List(kOpenJob, interrupted));
  for (const JsonObject& record : interrupted) {
    Job job = Job::FromJson(record);
    job.AddError(std::string(kServerStopped));
    job.MarkFailed();
    RETURN_IF_FAILED(StoreEnded(job));
    if (record[kInClient].AsBool().value_or(false)) {
      JsonObject lost = job.ToRecord();
      SetClientProcess(lost, static_cast<int>(record[kClientProcess].AsInt().value_or(0)),
                       ParseInteger(record[kClientProcessStart].Text()).value_or(0));
      RETURN_IF_FAILED(records_.Put(kLostClientRun, job.id, lost));
    } else {
      IgnoreFailure(DeleteJobFolder(site_.Folder(kJobsDirectory), job.id));
    }
  }
  const int64_t limit = UtcNow() - kRetention.count();
  RETURN_IF_FAILED(records_.EraseBelow(kLostClientRun, "submitted", limit));
  std::vector<JsonObject> lost;
  RETURN_IF_FAILED(records_.List(kLostClientRun, lost));
  {
    const std::lock_guard lock(mutex_);
    for (const JsonObject& record : lost) {
      const Job job = Job::FromJson(record);
      lost_in_clients_.emplace(job.id, job);
      if (const int process = static_cast<int>(record[kClientProcess].AsInt().value_or(0)); process > 0) {
        lost_clients_[job.id] = {process, ParseInteger(record[kClientProcessStart].Text()).value_or(0)};
      }
    }
    if (!lost_clients_.empty()) StartWatchingClientRuns();
  }
  RETURN_IF_FAILED(records_.EraseBelow(kEndedJob, "submitted", limit));
  RETURN_IF_FAILED(records_.EraseBelow(kEndedJobResults, "submitted", limit));
  DeleteAllParts(site_.Folder(kJobsDirectory));
  return DeleteJobFoldersOlderThan(site_.Folder(kJobsDirectory), limit);
}

void JobQueue::DeletePartsOf(const std::string& job_id) const {
  if (job_id.empty()) return;
  IgnoreFailure(FileSystemPath(JobPartsFolder(site_.Folder(kJobsDirectory).Text(), job_id)).DeleteTree());
}

void JobQueue::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, open] : open_jobs_) {
      if (open->worker) open->worker->Channel().ShutDown();
      if (open->reports) open->reports->Close();
    }
    for (LaneState& lane : lanes_) {
      for (const std::shared_ptr<OpenJob>& open : std::exchange(lane.waiting, {})) {
        open->job.AddError(std::string(kServerStopped));
        End(*open, false);
      }
      lane.job_waiting.notify_all();
    }
    std::vector<std::shared_ptr<OpenJob>> in_clients;
    for (const auto& [id, open] : open_jobs_) {
      if (open->in_client) in_clients.push_back(open);
    }
    for (const std::shared_ptr<OpenJob>& open : in_clients) {
      open->job.AddError(std::string(kServerStopped));
      open->lost = true;
      End(*open, false);
      KeepLostInClient(open->job, open->client);
    }
    client_runs_watched_.notify_all();
  }
  if (client_watch_.joinable()) client_watch_.join();
  // Which also wakes the parts that wait for a machine.
  machines_.Stop();
  CallEndCallbacks();
  for (LaneState& lane : lanes_) {
    lane.threads.clear();
    lane.idle_workers.clear();
  }
  // Those of the jobs that the lanes ended while they stopped.
  CallEndCallbacks();
}

HRESULT JobQueue::Submit(JobOrder order, std::string& id) {
  id = "j" + NewRecordId();
  const std::string title = order.toolbox.empty() ? std::string(order.task.title) : order.toolbox_task;
  const Job job{.id = id, .title = title, .subject = order.subject, .owner = order.caller.name, .submitted = UtcNow()};
  const int capacity = Capacity(order.task.lane);
  LaneState& lane = StateOf(order.task.lane);

  const std::lock_guard lock(mutex_);
  if (stopping_) return Fail(kServiceStopped, "The server is stopping.");
  RETURN_IF_FAILED(records_.Put(kOpenJob, id, job.ToRecord()));
  lane.waiting.push_back(open_jobs_[id] = std::make_shared<OpenJob>(OpenJob{std::move(order), job}));
  const int wanted = std::min(capacity, lane.busy + static_cast<int>(lane.waiting.size()));
  if (std::ssize(lane.threads) < wanted) lane.threads.emplace_back([this, &lane] { ServeLane(lane); });
  lane.job_waiting.notify_one();
  return S_OK;
}

bool JobQueue::IsOpen(const std::string& id) {
  const std::lock_guard lock(mutex_);
  return open_jobs_.contains(id);
}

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
    kLog.Log(LogLevel::kProgress, LogCode::kStep,
             "The client of the job {}, which was taken as lost, has ended: what it made is settled.", id);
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
    if (on_every_end_) {
      for (const Job& job : settled) on_every_end_(job, true);
    }
    lock.lock();
    last_look = std::chrono::steady_clock::now();
  }
}

HRESULT JobQueue::GetState(const std::string& id, JobState& state) {
  if (const std::lock_guard lock(mutex_); open_jobs_.contains(id)) {
    state = open_jobs_[id]->job.state;
    return S_OK;
  }
  Job job;
  RETURN_IF_FAILED(GetWithoutResults(id, job));
  state = job.state;
  return S_OK;
}

HRESULT JobQueue::Get(const std::string& id, Job& job) { return Read(id, job, /*with_results=*/true); }

HRESULT JobQueue::GetWithoutResults(const std::string& id, Job& job) { return Read(id, job, /*with_results=*/false); }

HRESULT JobQueue::GetWithResultsText(const std::string& id, Job& job, std::string& results) {
  results.clear();
  RETURN_IF_FAILED(Read(id, job, /*with_results=*/true, &results));
  if (results.empty()) results = job.results.ToString();
  return S_OK;
}

HRESULT JobQueue::Read(const std::string& id, Job& job, bool with_results, std::string* results_text) {
  if (const std::lock_guard lock(mutex_); open_jobs_.contains(id)) {
    job = open_jobs_[id]->job;
    if (!with_results) job.results = JsonArray();
    return S_OK;
  } else if (const auto unrecorded = unrecorded_jobs_.find(id); unrecorded != unrecorded_jobs_.end()) {
    // A job that is not in the records is not known to have ended, so no caller learns how it did before it is.
    if (const HRESULT hr = StoreEnded(unrecorded->second); FAILED(hr)) {
      return Fail(E_DISKFULL, "The end of the job '{}' cannot be recorded: {}", id, DescribeFailure(hr));
    }
    unrecorded_jobs_.erase(unrecorded);
  }
  return ReadRecorded(id, job, with_results, results_text);
}

HRESULT JobQueue::ReadRecorded(const std::string& id, Job& job, bool with_results, std::string* results_text) {
  JsonObject record;
  RETURN_IF_FAILED(records_.Get(kEndedJob, id, record));
  job = Job::FromJson(record);
  // A record that a server kept before the results were kept apart holds them itself.
  if (!with_results || job.OpenResults(record)) return S_OK;
  JsonObject sealed;
  if (const HRESULT hr = records_.Get(kEndedJobResults, id, sealed); FAILED(hr)) {
    // Those that could not be encrypted were not kept.
    if (hr != E_FILENOTFOUND) return hr;
    ClearErrorInfo();
    return S_OK;
  }
  if (results_text) {
    Job::OpenResultsText(sealed, *results_text);
  } else {
    job.OpenResults(sealed);
  }
  return S_OK;
}

HRESULT JobQueue::WaitFor(const std::string& id, Job& job) {
  std::unique_lock lock(mutex_);
  job_ended_.wait(lock, [&] { return !open_jobs_.contains(id); });
  lock.unlock();
  return Get(id, job);
}

HRESULT JobQueue::WaitFor(const std::string& id, Job& job, const std::function<bool()>& should_cancel) {
  constexpr auto kAskingInterval = std::chrono::seconds(1);
  bool cancelled = false;
  std::unique_lock lock(mutex_);
  while (!job_ended_.wait_for(lock, kAskingInterval, [&] { return !open_jobs_.contains(id); })) {
    if (cancelled || !should_cancel()) continue;
    cancelled = true;
    lock.unlock();
    IgnoreFailure(Cancel(id));
    lock.lock();
  }
  lock.unlock();
  return Get(id, job);
}

HRESULT JobQueue::Cancel(const std::string& id) {
  std::unique_lock lock(mutex_);
  if (!open_jobs_.contains(id)) {
    JsonObject record;
    return records_.Get(kEndedJob, id, record);
  }
  const std::shared_ptr<OpenJob> open = open_jobs_[id];
  if (std::exchange(open->job.state, JobState::kCancelling) == JobState::kCancelling) return S_OK;
  if (std::erase(StateOf(open->order.task.lane).waiting, open) > 0) End(*open, false);
  if (open->worker) open->worker->Channel().Send({{"cancel", id}});
  if (open->machine) open->machine->Cancel(id);
  lock.unlock();
  CallEndCallbacks();
  return S_OK;
}

// Each machine runs as many parts at once as the server's own runs worker jobs, also one that an administrator
// registered.
int JobQueue::Capacity(Lane lane) const {
  const int instances = site_.settings.instances;
  switch (lane) {
    case Lane::kWorkers:
      return instances;
    case Lane::kParts:
      return instances * machines_.Count();
    default:
      return std::max(instances, kLeastCapacityOfOtherLanes);
  }
}

int JobQueue::Busy(Lane lane) {
  const std::lock_guard lock(mutex_);
  return StateOf(lane).busy;
}

FileSystemPath JobQueue::ScratchFolder(const OpenJob& open) const {
  const std::string service =
      open.order.toolbox.empty() ? std::string(open.order.service) : ReplaceAll(open.order.toolbox_service, "/", "_");
  const std::string service_folder = ToLower(service) + "_gpserver";
  return site_.Folder(kJobsDirectory).CaseSensitive() / service_folder / open.job.id / "scratch";
}

// A result that names a file in the job's folder is given as the file's URL in the server's jobs directory, from
// which the job's owner downloads it; also when a failed run wrote no file there, so that no answer shows where the
// server keeps its folders.
JsonArray JobQueue::WithFileUrls(const OpenJob& open, const JsonArray& results) const {
  const FileSystemPath jobs = site_.Folder(kJobsDirectory).CaseSensitive();
  const FileSystemPath job_folder = ScratchFolder(open).Parent();
  JsonArray converted;
  for (const JsonValue& result : results) {
    JsonObject entry = result.Members();
    const std::string value = entry["value"].Text();
    const FileSystemPath path(value);
    if (!value.empty() && entry["dataType"].Text() == DataTypeName(GPDataType::kFile) && path.IsAbsolute() &&
        !path.IsDirectory() && path.IsWithin(job_folder)) {
      std::string url = site_.Url(kServerPath) + kJobsDirectory.VirtualPath();
      const std::string relative = path.Text().substr(jobs.Text().size());
      for (const std::string& name : Split(relative, '/')) {
        if (!name.empty()) url += '/' + PercentEncode(name);
      }
      entry.Set("value", url);
    }
    converted.Add(entry);
  }
  return converted;
}

JsonObject JobQueue::WorkerOrder(const OpenJob& open) const {
  const JobOrder& order = open.order;
  return {{"jobId", open.job.id},
          {"tool", order.toolbox.empty() ? std::string(order.task.name) : order.toolbox_task},
          {"toolbox", order.toolbox},
          {"inputs", order.inputs},
          {"namedInputs", order.named_inputs},
          {"scratch", ScratchFolder(open).Text()},
          {"user", order.caller.name},
          {"token", order.caller.token},
          {"referer", order.caller.referer},
          {"heartbeatSeconds", site_.settings.worker_heartbeat_seconds}};
}

void JobQueue::ServeLane(LaneState& lane) {
  std::unique_lock lock(mutex_);
  while (true) {
    // A worker that dies while it waits for a job is reaped within a second, not when the next job comes.
    while (!lane.job_waiting.wait_for(lock, kReapingInterval, [&] { return stopping_ || !lane.waiting.empty(); })) {
      std::erase_if(lane.idle_workers, [](const std::shared_ptr<WorkerProcess>& worker) { return worker->HasEnded(); });
    }
    if (stopping_) return;
    const std::shared_ptr<OpenJob> open = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    open->job.state = JobState::kExecuting;
    ++lane.busy;
    std::shared_ptr<WorkerProcess> worker;
    if (!lane.idle_workers.empty()) {
      worker = std::move(lane.idle_workers.back());
      lane.idle_workers.pop_back();
    }

    lock.unlock();
    bool succeeded = false;
    const HRESULT hr = CatchExceptions([&] { return Run(*open, worker, succeeded); });
    const std::string failure = FAILED(hr) ? DescribeFailure(hr) : "";
    lock.lock();
    const bool keeps_results = succeeded && open->job.state != JobState::kCancelling;
    lock.unlock();
    ClearJobFolder(*open, keeps_results);
    lock.lock();

    --lane.busy;
    if (SUCCEEDED(hr) && worker) {
      lane.idle_workers.push_back(worker);
    } else {
      open->job.AddError(stopping_ ? std::string(kServerStopped) : failure);
    }
    open->lost = open->lost || FAILED(hr);
    End(*open, succeeded);
    lock.unlock();
    CallEndCallbacks();
    lock.lock();
  }
}

// Most jobs leave nothing behind. The folder of one that succeeded stays when it holds files, its results; that of one
// that failed or was cancelled goes, with all that its run left in it, before the job is seen to end.
void JobQueue::ClearJobFolder(const OpenJob& open, bool keeps_results) const {
  if (keeps_results) {
    IgnoreFailure(ScratchFolder(open).Delete());
    IgnoreFailure(ScratchFolder(open).Parent().Delete());
  } else {
    IgnoreFailure(ScratchFolder(open).Parent().DeleteTree());
  }
}

// A failure means that the worker is of no more use.
HRESULT JobQueue::Run(OpenJob& open, std::shared_ptr<WorkerProcess>& worker, bool& succeeded) {
  RETURN_IF_FAILED(ScratchFolder(open).CreateDirectories());
  if (!IsSpread(open.order)) return RunHere(open, worker, succeeded);
  std::shared_ptr<MachineLink> machine;
  RETURN_IF_FAILED(machines_.Take(machine));
  kLog.Log(LogLevel::kProgress, LogCode::kStep, "The job {} runs on the machine {}.", open.job.id,
           machine ? machine->Name() : machines_.FirstName());
  const HRESULT hr = machine ? RunOn(machine, open, succeeded) : RunHere(open, worker, succeeded);
  machines_.Release(machine);
  return hr;
}

HRESULT JobQueue::RunHere(OpenJob& open, std::shared_ptr<WorkerProcess>& worker, bool& succeeded) {
  if (!worker || worker->HasEnded()) RETURN_IF_FAILED(WorkerProcess::Start(site_.root, worker));
  const std::chrono::seconds silence(site_.settings.worker_heartbeat_seconds * kSilentBeats);
  worker->Channel().SetSilenceLimit(silence);
  RETURN_IF_FAILED(HandOver(open, worker));
  if (FAILED(Follow(
          open, [&] { return worker->Channel().Receive(); }, succeeded))) {
    if (!worker->Channel().WentSilent()) return Fail(E_FAIL, "The worker process ended unexpectedly.");
    return Fail(E_FAIL, "The worker process stopped answering: it had sent nothing for {} seconds, and was ended.",
                silence.count());
  }
  return S_OK;
}

// The machine's worker is its own: a machine that goes fails the job, and leaves the server's workers as they are.
HRESULT JobQueue::RunOn(const std::shared_ptr<MachineLink>& machine, OpenJob& open, bool& succeeded) {
  const std::shared_ptr<MachineJob> reports = machine->Start(WorkerOrder(open));
  {
    const std::lock_guard lock(mutex_);
    open.machine = machine;
    open.reports = reports;
    if (stopping_) reports->Close();
    if (open.job.state == JobState::kCancelling) machine->Cancel(open.job.id);
  }
  const HRESULT hr = Follow(
      open, [&] { return reports->Receive(); }, succeeded);
  machine->Forget(open.job.id);
  const std::lock_guard lock(mutex_);
  open.machine.reset();
  open.reports.reset();
  if (FAILED(hr)) {
    succeeded = false;
    open.lost = true;
    open.job.AddError(stopping_ ? std::string(kServerStopped) : LossOf(*machine));
  }
  return S_OK;
}

HRESULT JobQueue::Follow(OpenJob& open, const std::function<std::optional<JsonObject>()>& receive, bool& succeeded) {
  while (const std::optional<JsonObject> report = receive()) {
    if (report->Has("heartbeat")) continue;
    const std::lock_guard lock(mutex_);
    if (report->Has("error")) open.job.AddError((*report)["error"].Text());
    if (report->Has("succeeded")) {
      succeeded = (*report)["succeeded"].AsBool().value_or(false);
      open.job.results = WithFileUrls(open, (*report)["results"].Elements());
      return S_OK;
    }
    std::vector<JsonObject>& messages = open.job.messages;
    const auto index = static_cast<size_t>((*report)["index"].AsInt().value_or(0));
    (index < messages.size() ? messages[index] : messages.emplace_back()) = (*report)["message"].Members();
  }
  return E_FAIL;
}

HRESULT JobQueue::HandOver(OpenJob& open, const std::shared_ptr<WorkerProcess>& worker) {
  worker->Channel().Send(WorkerOrder(open));
  const std::lock_guard lock(mutex_);
  if (stopping_) return E_ABORT;
  open.worker = worker;
  if (open.job.state == JobState::kCancelling) worker->Channel().Send({{"cancel", open.job.id}});
  return S_OK;
}

void JobQueue::End(OpenJob& open, bool succeeded) {
  Job& job = open.job;
  if (job.state == JobState::kCancelling) {
    job.state = JobState::kCancelled;
    job.results = JsonArray();
  } else if (succeeded) {
    job.state = JobState::kSucceeded;
    RecordTakenUpRuns(job);
  } else {
    job.MarkFailed();
  }
  if (const HRESULT hr = StoreEnded(job); FAILED(hr)) {
    kLog.LogErrorInfo("Cannot record the end of a job.", hr);
    unrecorded_jobs_[job.id] = job;
  }
  if (open.order.on_end) ended_.emplace_back(std::exchange(open.order.on_end, nullptr), job);
  if (on_every_end_) {
    ended_.emplace_back([callback = on_every_end_, lost = open.lost](const Job& ended) { callback(ended, lost); }, job);
  }
  open.worker.reset();
  open_jobs_.erase(job.id);
  job_ended_.notify_all();
}

void JobQueue::CallEndCallbacks() {
  std::vector<std::pair<std::function<void(const Job&)>, Job>> ended;
  {
    const std::lock_guard lock(mutex_);
    ended.swap(ended_);
  }
  for (const auto& [callback, job] : ended) callback(job);
}

// A job that takes up an earlier job's run, and succeeds, has done that job's work too, so the earlier job's record
// says that it succeeded, and by which job.
void JobQueue::RecordTakenUpRuns(const Job& job) {
  for (const JsonObject& message : job.messages) {
    if (message["code"].AsInt() != static_cast<int>(Message::kTakesUpJob)) continue;
    const std::string text = message["description"].Text();
    const size_t open = text.find('\'');
    const size_t close = text.rfind('\'');
    Job earlier;
    if (close <= open + 1 || close == std::string::npos ||
        FAILED(ReadRecorded(text.substr(open + 1, close - open - 1), earlier, /*with_results=*/true))) {
      continue;
    }
    if (earlier.state == JobState::kSucceeded) continue;
    earlier.state = JobState::kSucceeded;
    earlier.messages.push_back(
        DescribeMessage({GPMessageType::kInformative, 0, fmt::format("The job '{}' has finished this run.", job.id)}));
    if (const HRESULT hr = records_.Transaction([&] { return StoreRecords(earlier); }); FAILED(hr)) {
      kLog.LogErrorInfo("Cannot record that a job's run was finished by another.", hr);
    }
  }
}

HRESULT JobQueue::StoreEnded(const Job& job) {
  return records_.Transaction([&] {
    RETURN_IF_FAILED(records_.Erase(kOpenJob, job.id));
    return StoreRecords(job);
  });
}

HRESULT JobQueue::StoreRecords(const Job& job) {
  RETURN_IF_FAILED(records_.Put(kEndedJob, job.id, job.ToRecord()));
  const std::optional<JsonObject> sealed = job.SealResults();
  return sealed ? records_.Put(kEndedJobResults, job.id, *sealed) : records_.Erase(kEndedJobResults, job.id);
}

}  // namespace zandrel::server
