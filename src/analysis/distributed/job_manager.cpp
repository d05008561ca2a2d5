/*
 * Spreads work over the machines of a server by submitting LaunchWorker jobs and gathering what
 * they give back. Connecting settles the service, the count of started machines and the shared
 * folder, and the job calls fail until a service is there. A caller can then submit jobs, wait for
 * all of them and read the results in the order of the ids, or take them from an enumerator as
 * they finish. Both ways poll the job status between sleeps and stop at the first job that failed.
 */
#include "analysis/distributed/job_manager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "module/hosting/admin_connection.h"
#include "platform/com/com_object.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr LogCode kMachineMessage{20025};
// The state of a machine that takes jobs; only those count.
constexpr int kStartedMachine = 0;

enum class Outcome { kPending, kFinished, kFailed };

// A cancelled or deleted job will never finish, so it counts as failed rather than pending.
Outcome OutcomeOf(JobStatus status) {
  switch (status) {
    case JobStatus::kSucceeded:
      return Outcome::kFinished;
    case JobStatus::kFailed:
    case JobStatus::kTimedOut:
    case JobStatus::kCancelled:
    case JobStatus::kDeleted:
      return Outcome::kFailed;
    // Every status not named above, including kNew, means that the job is polled again.
    default:
      return Outcome::kPending;
  }
}

// With the job's first error, which says why: the worker's own, or that its machine went.
HRESULT JobFailed(IGPServerProxyHelper& service, std::string_view job_id, JobStatus status) {
  std::string reason;
  ComPtr<IGPMessages> messages;
  if (SUCCEEDED(service.GetJobMessages(job_id, messages)) && messages) {
    for (const GPMessage& message : messages->All()) {
      if (message.type == GPMessageType::kError) {
        reason = ": " + message.text;
        // Only the first error is quoted; the ones after it are not looked at.
        break;
      }
    }
  }
  // Drops what a failed fetch of the messages may have left, so that the error reported is the
  // job's.
  ClearErrorInfo();
  return Fail(E_FAIL, "The worker job '{}' ended without a result (status {}){}", job_id, static_cast<int>(status),
              reason.empty() ? "." : reason);
}

// Negative waits count as zero, since SetWaitTimes stores its values unchecked.
void SleepSeconds(int seconds) { Sleep(std::chrono::seconds(std::max(seconds, 0))); }

std::string JoinPath(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

bool HasErrors(const IGPMessages& messages) { return messages.HasError(); }

}  // namespace

GPDistributedGPJobManager::GPDistributedGPJobManager(IUnknown* outer)
    : Object(outer, kClass), computer_name_(MachineName()) {}

void GPDistributedGPJobManager::UseService(ComPtr<IGPServerProxyHelper> service, int machine_count,
                                           std::string shared_folder) {
  service_ = std::move(service);
  machine_count_ = machine_count;
  shared_folder_ = std::move(shared_folder);
}

// Each job method gets the service through here, so a call before Connect fails with a clear error
// instead of using a null pointer.
HRESULT GPDistributedGPJobManager::Service(ComPtr<IGPServerProxyHelper>& service) const {
  if (!service_) return Fail(E_UNEXPECTED, "The job manager is not connected to a server.");
  service = service_;
  return S_OK;
}

// With a folder, the file is placed there and the shared path is its UNC name; without one, both
// paths are the same file under the server's shared jobs folder. Only names are made here, no
// files.
HRESULT GPDistributedGPJobManager::CreateJobPaths(std::string_view folder, std::string_view prefix,
                                                  std::string_view suffix, std::string& local_path,
                                                  std::string& shared_path) {
  // The new GUID and the process id keep names apart between calls and processes. With prefix
  // "part_", suffix ".tif" and process 4120, the name is "part_", the GUID, then "4120.tif".
  const std::string name = fmt::format("{}{}{}{}", prefix, ToString(NewGuid()), getpid(), suffix);
  if (!folder.empty()) {
    const std::string local = JoinPath(folder, name);
    // Built in locals first, so a failed UNC lookup leaves both of the caller's strings as they
    // were.
    std::string shared;
    RETURN_IF_FAILED(GetUNCName(local, shared_folder_.empty() ? folder : shared_folder_, shared));
    local_path = local;
    shared_path = shared;
    return S_OK;
  }
  if (shared_folder_.empty()) return Fail(E_FAIL, "The server names no shared jobs folder for the parts of a job.");
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  local_path = shared_path = JoinPath(JobPartsFolder(shared_folder_, server ? server->job_id : ""), name);
  return S_OK;
}

HRESULT GPDistributedGPJobManager::LogMachineMessage(std::string_view tag, std::string_view message) {
  const ServerLogger log(tag);
  log.Log(LogLevel::kProgress, kMachineMessage, "Machine {}: {}", computer_name_, message);
  return S_OK;
}

HRESULT GPDistributedGPJobManager::Connect() {
  return CatchExceptions([&]() -> HRESULT {
    // Clears an earlier connection first, so that a reconnect that ends early does not leave the
    // old service and machine count in use.
    UseService(nullptr, 0, "");
    ServerAdmin admin;
    // S_FALSE passes SUCCEEDED although no service was set, so callers must compare the result
    // with S_OK before they submit jobs.
    if (FAILED(ZandrelHelper::GetInServerObjectManager(admin))) return S_FALSE;
    const ComPtr<IGPServerProxyHelper> service = MakeComObject<GPServerProxyHelper>(nullptr);
    RETURN_IF_FAILED(service->Connect(kDistributedWorkerService));
    std::vector<std::string> machines;
    if (FAILED(admin.GetClusterMachines("default", machines))) return S_FALSE;
    int started = 0;
    for (const std::string& machine : machines) {
      // Starts at a value other than kStartedMachine, so a state that was not filled in is not
      // counted.
      int state = 1;
      RETURN_IF_FAILED(admin.GetMachineState(machine, state));
      if (state == kStartedMachine) ++started;
    }
    ServerDirectory jobs;
    std::string shared_folder;
    // A failure here is tolerated: the shared folder stays empty, and CreateJobPaths then fails
    // only when it is given no folder either.
    if (SUCCEEDED(admin.GetServerDirectory(ServerDirectoryType::kJobs, jobs))) shared_folder = jobs.physical_path;
    UseService(service, started, shared_folder);
    return S_OK;
  });
}

// Cuts the extent into horizontal bands from the top down, in whole blocks of rows. With ymin 0,
// ymax 1000, cells of 1, 100 rows per block and 3 parts, there are 10 blocks and 3 per part: part
// 0 covers 1000 to 700, part 1 700 to 400, and the last part takes the remaining four blocks, 400
// to 0.
HRESULT GPDistributedGPJobManager::SplitExtent(const PartDescriptor& part, AnalysisEnvironment& environment) {
  const int rows = std::max(environment.rows_per_block, 1);
  const double cell = environment.cell_size;
  AnalysisExtent& extent = environment.extent;
  // Rounds rather than truncates, so a quotient such as 9.9999999 from floating-point division
  // still counts as 10 blocks.
  const int blocks = static_cast<int>(std::lround((extent.ymax - extent.ymin) / (rows * cell)));
  const int per_part = blocks / std::max(part.count, 1);
  // A part's top uses the same formula as the bottom of the part before it, so the two edges are
  // equal and no gap or overlap arises between them.
  const double top = extent.ymax - (part.index * per_part * rows) * cell;
  const double bottom =
      part.index >= part.count - 1 ? extent.ymin : extent.ymax - ((part.index + 1) * per_part * rows) * cell;
  extent.ymin = bottom;
  extent.ymax = top;
  return S_OK;
}

HRESULT GPDistributedGPJobManager::get_MachineCount(int& count) {
  count = machine_count_;
  return S_OK;
}

// All three are in seconds. An enumerator made earlier keeps the interval that it was given.
HRESULT GPDistributedGPJobManager::SetWaitTimes(int first, int maximum, int step) {
  first_wait_ = first;
  maximum_wait_ = maximum;
  wait_step_ = step;
  return S_OK;
}

HRESULT GPDistributedGPJobManager::GetWaitTimes(int& first, int& maximum, int& step) {
  first = first_wait_;
  maximum = maximum_wait_;
  step = wait_step_;
  return S_OK;
}

// All or nothing: job_ids is written only when each job was submitted, and then has one id per
// argument in the same order.
HRESULT GPDistributedGPJobManager::SubmitJobs(IArray& arguments, std::vector<std::string>& job_ids) {
  ComPtr<IGPServerProxyHelper> service;
  RETURN_IF_FAILED(Service(service));
  std::vector<std::string> submitted;
  for (int i = 0; i < arguments.Count(); ++i) {
    const ComPtr<IArray> inputs = NewArray();
    // An element that is no IGPValue still gets a job, with no inputs, so the ids stay in step
    // with the arguments.
    if (const ComPtr<IGPValue> value = QueryAs<IGPValue>(arguments.Element(i))) inputs->Add(value.Get());
    std::string job_id;
    if (const HRESULT hr = service->SubmitJob(kLaunchWorkerTask, *inputs, job_id); FAILED(hr)) {
      // Keeps the submission's error while the cancel calls below run, as they may set errors of
      // their own.
      const PreservedErrorInfo failure;
      // The caller never learns these ids when the call fails, so the jobs already submitted are
      // cancelled here.
      IgnoreFailure(CancelJobs(submitted));
      return hr;
    }
    submitted.push_back(job_id);
  }
  job_ids = std::move(submitted);
  return S_OK;
}

// Fails only without a service. A job that cannot be cancelled, perhaps because it has already
// ended, does not keep the rest from being tried.
HRESULT GPDistributedGPJobManager::CancelJobs(const std::vector<std::string>& job_ids) {
  ComPtr<IGPServerProxyHelper> service;
  RETURN_IF_FAILED(Service(service));
  for (const std::string& job_id : job_ids) IgnoreFailure(service->CancelJob(job_id));
  return S_OK;
}

// Waits until all jobs have succeeded, sleeping longer each round up to the maximum. With the
// default times the sleeps are 8, 12, 16, 20 and then 20 seconds again and again.
HRESULT GPDistributedGPJobManager::WaitForJobs(ITrackCancel* cancel, const std::vector<std::string>& job_ids) {
  ComPtr<IGPServerProxyHelper> service;
  RETURN_IF_FAILED(Service(service));
  std::vector<std::string> pending = job_ids;
  int wait = first_wait_;
  bool go_on = !cancel || cancel->Continue();
  while (go_on) {
    // The sleep comes before the first poll, and cancellation is looked at only between rounds, so
    // a cancel can take one whole wait to be noticed.
    SleepSeconds(wait);
    for (auto job = pending.begin(); job != pending.end();) {
      JobStatus status = JobStatus::kNew;
      RETURN_IF_FAILED(service->GetJobStatus(*job, status));
      const Outcome outcome = OutcomeOf(status);
      // One failed job ends the wait at once; the jobs still pending are left to the caller.
      if (outcome == Outcome::kFailed) return JobFailed(*service, *job, status);
      // Erasing returns the next job's iterator, so the loop must not advance again after it.
      job = outcome == Outcome::kFinished ? pending.erase(job) : job + 1;
    }
    if (pending.empty()) return S_OK;
    wait = std::min(wait + wait_step_, maximum_wait_);
    go_on = !cancel || cancel->Continue();
  }
  IgnoreFailure(CancelJobs(pending));
  return Fail(E_ABORT, "The wait for the worker jobs was cancelled.");
}

// Reads without checking the status, so it belongs after a WaitForJobs that returned S_OK. Outputs
// other than has_errors are written only when every job could be read.
HRESULT GPDistributedGPJobManager::GetJobResults(const std::vector<std::string>& job_ids, bool& has_errors,
                                                 ComPtr<IArray>& results, std::vector<ComPtr<IGPMessages>>& messages) {
  ComPtr<IGPServerProxyHelper> service;
  RETURN_IF_FAILED(Service(service));
  has_errors = false;
  const ComPtr<IArray> values = NewArray();
  std::vector<ComPtr<IGPMessages>> written;
  for (const std::string& job_id : job_ids) {
    ComPtr<IArray> outputs;
    RETURN_IF_FAILED(service->GetJobResults(job_id, {}, outputs));
    // A job without outputs adds a null element, which keeps results, messages and job_ids at
    // matching positions.
    values->Add(outputs && outputs->Count() > 0 ? outputs->Element(0) : nullptr);
    ComPtr<IGPMessages> job_messages;
    RETURN_IF_FAILED(service->GetJobMessages(job_id, job_messages));
    // Error messages only raise the flag; the call still succeeds, and the caller decides what
    // they mean.
    if (HasErrors(*job_messages)) has_errors = true;
    written.push_back(job_messages);
  }
  results = values;
  messages = std::move(written);
  return S_OK;
}

HRESULT GPDistributedGPJobManager::GetJobResultEnumerator(const std::vector<std::string>& job_ids,
                                                          ComPtr<IEnumJobResult>& enumerator) {
  ComPtr<IGPServerProxyHelper> service;
  RETURN_IF_FAILED(Service(service));
  // The enumerator polls at the first wait time throughout; its interval does not grow as in
  // WaitForJobs.
  enumerator =
      MakeComObject<EnumJobResult>(nullptr, ComPtr<IDistributedGPJobManager>(this), service, job_ids, first_wait_);
  return S_OK;
}

EnumJobResult::EnumJobResult(IUnknown* outer, ComPtr<IDistributedGPJobManager> manager,
                             ComPtr<IGPServerProxyHelper> service, std::vector<std::string> job_ids, int poll_interval)
    : Object(outer, kClass),
      manager_(std::move(manager)),
      service_(std::move(service)),
      pending_(job_ids.begin(), job_ids.end()),
      poll_interval_(poll_interval) {}

// Returns S_OK once a finished job is queued, at once if one is left from an earlier round, and
// S_FALSE when no jobs remain. A round polls all pending jobs, so it may queue several.
HRESULT EnumJobResult::PollPending(ITrackCancel* cancel) {
  while (finished_.empty()) {
    if (pending_.empty()) return S_FALSE;
    // Unlike WaitForJobs, this leaves the jobs running, and the queues keep their state.
    if (cancel && !cancel->Continue()) return Fail(E_ABORT, "The wait for the worker jobs was cancelled.");
    SleepSeconds(poll_interval_);
    for (auto job = pending_.begin(); job != pending_.end();) {
      JobStatus status = JobStatus::kNew;
      RETURN_IF_FAILED(service_->GetJobStatus(*job, status));
      const Outcome outcome = OutcomeOf(status);
      // Jobs queued earlier in this round stay queued and the failed one stays pending, so a
      // further call to Next still hands out the finished ones before it meets the failure again.
      if (outcome == Outcome::kFailed) return JobFailed(*service_, *job, status);
      if (outcome == Outcome::kFinished) {
        finished_.push_back(*job);
        job = pending_.erase(job);
      } else {
        ++job;
      }
    }
  }
  return S_OK;
}

// Gives one result per call, in the order in which jobs were seen to finish, not the order of
// submission. S_FALSE marks the end and leaves result and messages untouched.
HRESULT EnumJobResult::Next(ITrackCancel* cancel, ComPtr<IGPValue>& result, ComPtr<IGPMessages>& messages,
                            bool& has_errors) {
  has_errors = false;
  const HRESULT polled = PollPending(cancel);
  if (polled != S_OK) return polled;
  const std::string& job_id = finished_.front();
  ComPtr<IArray> outputs;
  RETURN_IF_FAILED(service_->GetJobResults(job_id, {}, outputs));
  ComPtr<IGPMessages> job_messages;
  RETURN_IF_FAILED(service_->GetJobMessages(job_id, job_messages));
  result = outputs && outputs->Count() > 0 ? QueryAs<IGPValue>(outputs->Element(0)) : nullptr;
  messages = job_messages;
  has_errors = HasErrors(*job_messages);
  // Removed only after both reads succeeded, so a failed read can be tried again by the next call.
  // The reference job_id is invalid from here on.
  finished_.pop_front();
  return S_OK;
}

}  // namespace zandrel
