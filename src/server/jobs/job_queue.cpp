#include "server/jobs/job_queue.h"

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
#include "server/jobs/job_queue_records.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("JobQueue");

// The other lanes mostly wait, so few instances are no reason to run them one at a time.
constexpr int kLeastCapacityOfOtherLanes = 4;

// Only the parts of a spread piece of work go to the other machines.
bool IsSpread(const JobOrder& order) { return order.toolbox.empty() && order.task.lane == Lane::kParts; }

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
          {"toolboxDefaults", order.toolbox_defaults},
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
    ClearJobFolder(*open, succeeded);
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
  // A cancel that came after the tool's last look at it changed nothing: what the tool made stands, and so the job
  // succeeded. Only a job that did not is cancelled.
  if (succeeded) {
    job.state = JobState::kSucceeded;
    RecordTakenUpRuns(job);
  } else if (job.state == JobState::kCancelling) {
    job.state = JobState::kCancelled;
    job.results = JsonArray();
  } else {
    job.MarkFailed();
  }
  if (const HRESULT hr = StoreEnded(job); FAILED(hr)) {
    kLog.LogErrorInfo("Cannot record the end of a job.", hr);
    unrecorded_jobs_[job.id] = job;
  }
  // What the job left is settled before its own callback tells anyone of its end: a portal item that says "failed"
  // would invite a rerun that meets the half-made service of the lost one.
  if (on_every_end_) {
    ended_.emplace_back([callback = on_every_end_, lost = open.lost](const Job& ended) { callback(ended, lost); }, job);
  }
  if (open.order.on_end) ended_.emplace_back(std::exchange(open.order.on_end, nullptr), job);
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

}  // namespace zandrel::server
