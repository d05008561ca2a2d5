#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/array.h"
#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geoprocessing/gp_value.h"

// Work spread over the machines of a server: the job manager that the library creates by its class ID, and the values
// that its worker jobs carry.
namespace zandrel {

inline constexpr GUID kDistributedJobManagerClass = "{FD4ECC80-CDB7-478D-A31C-A9328A4C69B3}"_guid;

// What a worker job is given, or gives back: the worker's class and a JSON document that only that class reads. A job
// carries it as the text of one value, so that it reaches the worker unchanged.
struct WorkerValue {
  GUID worker_class = {};
  JsonObject document;

  // {"workerClassId": "{...}", "document": {...}}
  std::string DataToJson() const;
  static HRESULT FromJson(std::string_view text, WorkerValue& value);
  ComPtr<IGPValue> ToGPValue() const;
};

inline constexpr std::string_view kDistributedWorkerService = "System/DistributedWorker";
inline constexpr std::string_view kLaunchWorkerTask = "LaunchWorker";

// Which of how many parts a process computes.
struct PartDescriptor {
  int count = 1;
  int index = 0;  // From 0.
};

// The extent and grid that a part of an analysis covers.
struct AnalysisExtent {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};
struct AnalysisEnvironment {
  int rows_per_block = 256;
  double cell_size = 1;
  AnalysisExtent extent;
};

// A path below `shared_folder` is the same on every machine, so it is its own shared name; any other path has none.
HRESULT GetUNCName(std::string_view path, std::string_view shared_folder, std::string& unc_name);

// The files of the parts of a job's spread work lie in a folder of their own in the shared jobs folder, named after
// the job that spreads it: whatever its parts leave there, also those of a part, a task or a server that was killed,
// goes with that job. Outside a job, the process ID names the folder.
inline constexpr std::string_view kJobPartsFolder = "parts";
std::string JobPartsFolder(std::string_view jobs_folder, std::string_view job_id);

struct IEnumJobResult : IUnknown {
  static constexpr GUID kIid = "{D48D41F7-22C2-4368-A26E-F425B678072A}"_guid;

  // One job's first output and its messages, in the order in which the jobs were seen finished. S_FALSE when none is
  // left; E_FAIL while a job has failed.
  virtual HRESULT Next(ITrackCancel* cancel, ComPtr<IGPValue>& result, ComPtr<IGPMessages>& messages,
                       bool& has_errors) = 0;
};

// Spreads one piece of work over the server's machines: one LaunchWorker job for each worker's arguments.
struct IDistributedGPJobManager : IUnknown {
  static constexpr GUID kIid = "{F299AE8B-F8AC-4B99-8571-C57B90AF39BA}"_guid;

  // A unique file name in `folder`, or without one in the parts folder of the running job (`JobPartsFolder`).
  virtual HRESULT CreateJobPaths(std::string_view folder, std::string_view prefix, std::string_view suffix,
                                 std::string& local_path, std::string& shared_path) = 0;
  virtual HRESULT LogMachineMessage(std::string_view tag, std::string_view message) = 0;
  // S_FALSE outside a server.
  virtual HRESULT Connect() = 0;
  // Leaves in `environment` the band of rows that `part` covers.
  virtual HRESULT SplitExtent(const PartDescriptor& part, AnalysisEnvironment& environment) = 0;
  virtual HRESULT get_MachineCount(int& count) = 0;
  virtual HRESULT SetWaitTimes(int first, int maximum, int step) = 0;
  virtual HRESULT GetWaitTimes(int& first, int& maximum, int& step) = 0;
  // `arguments` holds one value for each job.
  virtual HRESULT SubmitJobs(IArray& arguments, std::vector<std::string>& job_ids) = 0;
  virtual HRESULT CancelJobs(const std::vector<std::string>& job_ids) = 0;
  // E_FAIL when a job failed or was cancelled or deleted; E_ABORT when `cancel` stops the wait.
  virtual HRESULT WaitForJobs(ITrackCancel* cancel, const std::vector<std::string>& job_ids) = 0;
  virtual HRESULT GetJobResults(const std::vector<std::string>& job_ids, bool& has_errors, ComPtr<IArray>& results,
                                std::vector<ComPtr<IGPMessages>>& messages) = 0;
  virtual HRESULT GetJobResultEnumerator(const std::vector<std::string>& job_ids,
                                         ComPtr<IEnumJobResult>& enumerator) = 0;
};

}  // namespace zandrel
