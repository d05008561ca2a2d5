#include "server/jobs/job_queue_records.h"

#include <string>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/distributed_jobs.h"
#include "server/jobs/job_queue.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("JobQueue");
constexpr Duration kRetention = std::chrono::days(7);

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

}  // namespace

void SetClientProcess(JsonObject& record, int id, int64_t start) {
  if (id <= 0) return;
  record.Set(kClientProcess, id);
  record.Set(kClientProcessStart, std::to_string(start));
}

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
