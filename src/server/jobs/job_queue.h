#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "server/http/request.h"
#include "server/jobs/job.h"
#include "server/jobs/machines.h"
#include "server/jobs/system_services.h"
#include "server/jobs/worker_process.h"
#include "server/state/record_store.h"
#include "server/state/server_site.h"

namespace zandrel::server {

struct JobOrder {
  std::string_view service;  // The system service, without its folder.
  SystemTask task;
  JsonArray inputs;
  JsonObject named_inputs;
  Caller caller;
  std::string subject;
  // For a task of a toolbox in place of a system task: the toolbox file, the task and the service that publishes it.
  std::string toolbox;
  std::string toolbox_task;
  std::string toolbox_stock_tool;  // The tool that runs that task.
  JsonObject toolbox_defaults;     // What the task runs with where the inputs give nothing (`ToolboxDefaults`).
  std::string toolbox_service;
  // Called once when the job has ended and its end is recorded, on no lock of the queue, also when the server stops.
  std::function<void(const Job& job)> on_end;
};

// Runs jobs in worker processes, which are started when they are first needed and then kept. LaunchWorker jobs go to
// the started machine with the fewest running jobs; all others run on the server's own. Jobs that have not ended are
// held in memory; the others are read from the records, for a week. Orders, which hold secrets, are never stored.
class JobQueue {
 public:
  JobQueue(const ServerSite& site, RecordStore& records, Machines& machines)
      : site_(site), records_(records), machines_(machines) {}
  ~JobQueue() { Stop(); }

  // Fails the jobs that were under way when the server last ended, and forgets old ones.
  HRESULT Recover();
  // Fails the jobs that have not ended, ends the workers, and takes no more.
  void Stop();

  HRESULT Submit(JobOrder order, std::string& id);
  HRESULT GetState(const std::string& id, JobState& state);
  HRESULT Get(const std::string& id, Job& job);
  // As `Get`, but reads nothing of the results of a job that has ended, and leaves them empty.
  HRESULT GetWithoutResults(const std::string& id, Job& job);
  // As `Get`, with the results as the JSON text of their array, which an answer that only passes them on takes as it
  // is: those of a recorded job are opened but not read, and `job` is left without them.
  HRESULT GetWithResultsText(const std::string& id, Job& job, std::string& results);
  HRESULT WaitFor(const std::string& id, Job& job);
  // The same, cancelling the job once `should_cancel`, which is asked about every second, says so.
  HRESULT WaitFor(const std::string& id, Job& job, const std::function<bool()>& should_cancel);
  // Asks the tool to stop. No failure for a job that has ended.
  HRESULT Cancel(const std::string& id);

  // Whether the job has not ended yet.
  bool IsOpen(const std::string& id);

  // A tool that a client runs against the server in its own process, held as a job so that what it makes is settled
  // as a job's is. The client sends a heartbeat every `worker_heartbeat_seconds`; a run that has sent none for
  // `kSilentBeats` of them is lost, and so is one that is still open when the server stops or starts again.
  // `process` is that of the client, which the server watches once it has taken the run as lost: when it has ended,
  // what the run made is settled for good. 0 when the client does not say.
  HRESULT OpenClientRun(const Caller& caller, std::string title, int process, std::string& id);
  // E_FILENOTFOUND for a run that has ended, or was never opened.
  HRESULT BeatClientRun(const std::string& id);
  // E_FILENOTFOUND too for a run that was lost. Its client, which lived on, has then stopped the tool, and what the
  // run made since it was lost is settled again as the end callbacks settle a lost job's.
  HRESULT CloseClientRun(const std::string& id, bool succeeded);
  // Whether the job is a run in a client that went silent, whose client may yet go on with its work until it closes
  // the run. What the run makes then is nobody's, and is refused with E_FILENOTFOUND.
  bool IsLostInClient(const std::string& id);
  // Lost in its client, whose process the server knows and has not seen end.
  bool MayLiveOnInClient(const std::string& id);
  HRESULT RefuseIfLostInClient(const std::string& id);
  // Deletes what the parts of the job's spread work wrote (`JobPartsFolder`), which no job needs once it has ended.
  void DeletePartsOf(const std::string& job_id) const;
  // Called, on no lock of the queue, after each job's own end callback. `lost` when the job's worker or machine went
  // before the job had ended, or the server stopped under it. Set before the first job.
  void OnEveryEnd(std::function<void(const Job& job, bool lost)> callback) { on_every_end_ = std::move(callback); }

  // How many jobs of a lane may run at once, and how many do.
  int Capacity(Lane lane) const;
  int Busy(Lane lane);

 private:
  // The process of a run in a client, by its ID and its start in the system's clock ticks, which tell it from a later
  // process with the same ID. An ID of 0 when the client did not name it or it cannot be seen from here.
  struct ClientProcess {
    int id = 0;
    int64_t start = 0;
  };

  struct OpenJob {
    JobOrder order;
    Job job;
    std::shared_ptr<WorkerProcess> worker;  // Once it has the order.
    std::shared_ptr<MachineLink> machine;   // Once a joined machine has it.
    std::shared_ptr<MachineJob> reports;    // From that machine.
    bool lost = false;
    bool in_client = false;
    std::chrono::steady_clock::time_point heard;  // The last heartbeat of a run in a client.
    ClientProcess client;                         // Of a run in a client.
  };

  struct LaneState {
    std::deque<std::shared_ptr<OpenJob>> waiting;
    std::vector<std::shared_ptr<WorkerProcess>> idle_workers;
    std::vector<std::jthread> threads;
    std::condition_variable job_waiting;
    int busy = 0;
  };

  LaneState& StateOf(Lane lane) { return lanes_.at(static_cast<size_t>(lane)); }
  FileSystemPath ScratchFolder(const OpenJob& open) const;
  void ClearJobFolder(const OpenJob& open, bool keeps_results) const;
  JsonObject WorkerOrder(const OpenJob& open) const;
  JsonArray WithFileUrls(const OpenJob& open, const JsonArray& results) const;

  void ServeLane(LaneState& lane);
  HRESULT Run(OpenJob& open, std::shared_ptr<WorkerProcess>& worker, bool& succeeded);
  HRESULT RunHere(OpenJob& open, std::shared_ptr<WorkerProcess>& worker, bool& succeeded);
  HRESULT RunOn(const std::shared_ptr<MachineLink>& machine, OpenJob& open, bool& succeeded);
  // Takes a worker's reports until its last one.
  HRESULT Follow(OpenJob& open, const std::function<std::optional<JsonObject>()>& receive, bool& succeeded);
  HRESULT HandOver(OpenJob& open, const std::shared_ptr<WorkerProcess>& worker);
  // With the mutex held. The job's end callback waits in `ended_` for `CallEndCallbacks`.
  void End(OpenJob& open, bool succeeded);
  // Without the mutex held.
  void CallEndCallbacks();
  // With `results_text`, the sealed results of a recorded job go there as text, unread.
  HRESULT Read(const std::string& id, Job& job, bool with_results, std::string* results_text = nullptr);
  // From the records alone, on no lock of the queue's.
  HRESULT ReadRecorded(const std::string& id, Job& job, bool with_results, std::string* results_text = nullptr);
  HRESULT StoreEnded(const Job& job);
  // The job's record and that of its results.
  HRESULT StoreRecords(const Job& job);
  void RecordTakenUpRuns(const Job& job);
  // Remembers, also over a restart, a run in a client that was lost while the client may live on. On the queue's lock.
  void KeepLostInClient(const Job& job, const ClientProcess& client);
  // Ends the runs in clients that have gone silent, and settles those that were lost once their clients have ended,
  // until the queue stops.
  void WatchClientRuns();
  // On the queue's lock: the lost runs whose clients have ended, which are forgotten, for `on_every_end_`.
  std::vector<Job> ForgetRunsOfEndedClients();
  void StartWatchingClientRuns();

  const ServerSite& site_;
  RecordStore& records_;
  Machines& machines_;

  std::mutex mutex_;
  std::condition_variable job_ended_;
  std::map<std::string, std::shared_ptr<OpenJob>> open_jobs_;
  // Jobs that have ended, but whose end could not be recorded yet. Each request for one tries again.
  std::map<std::string, Job> unrecorded_jobs_;
  std::array<LaneState, kLaneCount> lanes_;
  std::vector<std::pair<std::function<void(const Job&)>, Job>> ended_;
  std::function<void(const Job&, bool)> on_every_end_;
  bool stopping_ = false;
  // The runs in clients that went silent, or that a stop or restart of the server ended, until their clients close
  // them or the week's cleanup erases them.
  std::map<std::string, Job> lost_in_clients_;
  std::map<std::string, ClientProcess> lost_clients_;  // Of those, the runs whose client process is known.
  std::condition_variable client_runs_watched_;
  std::jthread client_watch_;  // Started with the first run in a client, or for those lost under an earlier server.
};

}  // namespace zandrel::server
