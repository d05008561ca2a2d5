/*
 * Runs jobs from an enumerator on a fixed number of threads and hands each result to a handler.
 * Each thread takes a job, executes it outside the lock and delivers its result, until no job is
 * left, the run is cancelled or some thread fails. One mutex guards the enumerator, the handler,
 * the progress and the first failure. The caller's thread waits for all the others and then
 * reports that failure.
 */
#include "platform/client/jobs/threaded_jobs.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/error_info.h"

namespace zandrel {
namespace {

constexpr int kPercent = 100;
// Far more than any machine runs jobs on at once. A host that asks for more would have threads made until the system
// refused, and the machine with them.
constexpr int kMostThreads = 1024;

class ThreadedJobHost {
 public:
  ThreadedJobHost(IEnumThreadedJobs& jobs, IThreadedJobResultHandler& handler, const ThreadedJobRun& run)
      : jobs_(jobs), handler_(handler), run_(run), progressor_(QueryAs<IStepProgressor>(run.cancel)) {}

  HRESULT Run() {
    if (progressor_) progressor_->Show(0, kPercent);
    std::vector<std::jthread> threads;
    // Starting a thread can throw. The failure is then noted like any other, and the threads
    // already running stop at their next Take.
    NoteFailure(CatchExceptions([&] {
      for (int index = 0; index < run_.thread_count; ++index) {
        threads.emplace_back([this, index] { NoteFailure(CatchExceptions([&] { return RunJobs(index); })); });
      }
      return S_OK;
    }));
    // Destroying a jthread joins it. This must come before first_failure_ is read, since that read
    // takes no lock.
    threads.clear();
    return FAILED(first_failure_) ? Fail(first_failure_, "{}", description_) : S_OK;
  }

 private:
  HRESULT RunJobs(int thread_index) {
    for (;;) {
      ComPtr<IThreadedJob> job;
      RETURN_IF_FAILED(Take(job));
      if (!job) return S_OK;
      job->put_ThreadIndex(thread_index);
      RETURN_IF_FAILED(job->Execute(run_.cancel));
      if (const auto connected = QueryAs<IServerThreadedJob>(job.Get())) connected->ReleaseConnection();
      RETURN_IF_FAILED(Deliver(job->get_Result()));
    }
  }

  // Gives no job when there is no more to do.
  HRESULT Take(ComPtr<IThreadedJob>& job) {
    const std::lock_guard lock(mutex_);
    if (IsCancelled(run_.cancel)) return Fail(E_ABORT, "The jobs were cancelled.");
    // The failure is already noted, so the other threads end quietly, as if no jobs were left.
    if (FAILED(first_failure_)) return S_OK;
    const HRESULT hr = jobs_.Next(job);
    // E_FAIL from the enumerator marks its end; other failures stop the run.
    return hr == E_FAIL ? S_OK : hr;
  }

  HRESULT Deliver(const ThreadedJobResult& result) {
    // Held during ProcessResult as well, so results arrive one at a time, and a slow handler keeps
    // other threads from taking jobs.
    const std::lock_guard lock(mutex_);
    work_done_ += result.work_count;
    if (progressor_ && run_.total_work > 0) {
      // With a total of 200, work of 50 shows 25 percent; work of 250 is capped at 100.
      progressor_->SetPosition(static_cast<int>(std::min(work_done_, run_.total_work) * kPercent / run_.total_work));
    }
    return handler_.ProcessResult(&result);
  }

  void NoteFailure(HRESULT hr) {
    const std::lock_guard lock(mutex_);
    // Only the first failure is kept, as later ones often just follow from it. Its text is taken
    // on the failing thread, and Run raises it again on the caller's.
    if (SUCCEEDED(hr) || FAILED(first_failure_)) return;
    first_failure_ = hr;
    description_ = DescribeFailure(hr);
  }

  IEnumThreadedJobs& jobs_;
  IThreadedJobResultHandler& handler_;
  const ThreadedJobRun& run_;
  const ComPtr<IStepProgressor> progressor_;

  std::mutex mutex_;
  int64_t work_done_ = 0;
  HRESULT first_failure_ = S_OK;
  std::string description_;
};

}  // namespace

HRESULT RunThreadedJobs(IEnumThreadedJobs& jobs, IThreadedJobResultHandler& handler, const ThreadedJobRun& run) {
  if (run.thread_count < 1) return Fail(E_INVALIDARG, "Jobs need at least one thread.");
  if (run.thread_count > kMostThreads) {
    return Fail(E_INVALIDARG, "Jobs run on at most {} threads, not {}.", kMostThreads, run.thread_count);
  }
  return ThreadedJobHost(jobs, handler, run).Run();
}

}  // namespace zandrel
