#pragma once

#include <list>
#include <string>
#include <vector>

#include "caching/jobs/master/progress_lines.h"
#include "caching/jobs/master/unit_cutter.h"
#include "platform/client/admin/server_connection.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/framework/diagnostics/track_cancel.h"

namespace zandrel {

// As a thread count: as many jobs at once as the caching service has instances.
inline constexpr int kAllInstances = -1;

// How many worker jobs to keep in flight for a tool's thread count. Never less than 1.
HRESULT ResolveConcurrency(const ServerConnection& server, int thread_count, int& concurrency);

// One worker job, from the moment its unit is cut until it is seen to have ended.
struct JobRecord {
  CacheUnit unit;
  std::vector<GPData> inputs;  // The worker's parameters, in its order.
  std::string job_id;          // Empty until the job is submitted.
  Duration submitted_at{};     // By `SteadyNow`.
};

// Runs one worker job for each unit of a cache, a bounded number at a time:
//
//   first batch   submits as many jobs as the concurrency allows, and shows the progress lines;
//   cycles        while units remain: waits, looks for a cancel, tops up, and replaces each ended job by a new one;
//   final wait    polls the last jobs until all have ended, and looks for a cancel after each wait.
//
// A master derives from this, supplies `Next` and `OnEnded`, and overrides what else its tool does differently. A
// failure from any of those operations ends `Run` with it and leaves the jobs in flight running; a worker job that
// fails does not.
class JobLoop {
 public:
  struct Rules {
    std::string worker_tool;
    Duration poll_interval;
    int thread_count = 1;  // With `kAllInstances`, each cycle asks whether the service has grown.
    int concurrency = 1;   // From `ResolveConcurrency`.
    // Whether a submission that was given up is reported here too, after the retrying call has reported it.
    bool repeats_submit_error = true;
    // Whether a replacement job is asked for its status in the pass that submitted it.
    bool polls_replacements_at_once = false;
  };

  // What a loop works with. All of it must outlive the loop.
  struct Setting {
    const ServerConnection& server;
    const GPServer& workers;
    ProgressLines& progress;
    IGPMessages& messages;
    ITrackCancel* cancel;
  };

  enum class Phase { kFirstBatch, kCycle, kFinalWait, kCancelled };

  JobLoop(const Setting& setting, Rules rules) : setting_(setting), rules_(std::move(rules)) {}
  JobLoop(const JobLoop&) = delete;
  JobLoop& operator=(const JobLoop&) = delete;
  virtual ~JobLoop() = default;

  // S_OK once every unit's job has ended, however it ended. May be run again, when `Next` has more to give.
  HRESULT Run();

 protected:
  // Fills the unit and the inputs of the next job. S_FALSE when no unit is left.
  virtual HRESULT Next(JobRecord& job) = 0;
  // The job is off the list and its tiles are counted. A job whose status could not be read has `JobStatus::kFailed`.
  virtual HRESULT OnEnded(const JobRecord& job, JobStatus status) = 0;

  virtual HRESULT BeforeSubmit(const JobRecord&) { return S_OK; }
  virtual HRESULT AfterSubmit(const JobRecord&) { return S_OK; }
  // Runs in each cycle, right after its wait.
  virtual HRESULT OnCycle() { return S_OK; }
  // Asked in each cycle when the thread count is `kAllInstances`.
  virtual HRESULT ReadInstanceMaximum(int& maximum);
  // The service has more instances than at the start, and jobs for them are about to be submitted.
  virtual void OnGrowth() {}
  // A pass has met a job that has not ended. False leaves the jobs after it for the next pass.
  virtual bool OnRunning(const JobRecord&) { return true; }
  // Runs after the first batch and after each pass.
  virtual void ShowProgress() { setting_.progress.Show(); }
  virtual Duration FinalWaitInterval() const { return NextWait(); }
  // The user has cancelled; the result ends the run. Unless overridden: `CancelJobs`, then E_ABORT.
  virtual HRESULT OnCancel();

  // Submits up to `count` further units.
  HRESULT SubmitUnits(int count);
  // Asks each job in flight for its status once, and hands those that have ended to `OnEnded`.
  HRESULT PollJobs();
  // Cancels the jobs in flight, in order, and stops at the first refusal.
  HRESULT CancelJobs();
  // As long as the youngest job in flight has run, but at least half a second and at most the poll interval: jobs that
  // end within a second are seen to have ended within a second, and long ones are asked once per interval.
  Duration NextWait() const;

  Phase CurrentPhase() const { return phase_; }
  const std::list<JobRecord>& JobsInFlight() const { return jobs_; }

  const Setting setting_;
  const Rules rules_;

 private:
  HRESULT SubmitUnit();
  HRESULT RunCycle();
  HRESULT WaitForLastJobs();
  HRESULT EndByCancel();

  std::list<JobRecord> jobs_;
  Phase phase_ = Phase::kFirstBatch;
  bool units_remain_ = true;
};

}  // namespace zandrel
